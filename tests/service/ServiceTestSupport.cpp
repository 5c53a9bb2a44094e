/*
 * Runs the service program as a child process inside a private folder tree and reads back what it
 * leaves there. A ServiceInstall lays out the folders, writes settings and the account into them,
 * and starts programs with an environment that points into that tree. Each ChildProcess sends its
 * output to files and records its exit status once it has been reaped, and later calls rely on
 * that record. The free functions judge progress from outside the process, by walking a synced
 * folder or searching the test server's request log.
 */
#include "service/ServiceTestSupport.h"

#include <Poco/URI.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/Registry.h"
#include "synccore/VariantRow.h"
#include "synccore/wxSQLite3.h"

extern char** environ;

namespace dunmere::test {

namespace {

// Resolves symbolic links, and throws if the path does not exist. Later comparisons with paths the
// service prints need the resolved form.
std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) throw std::runtime_error("realpath failed for " + path);
    return buffer;
}

}  // namespace

// The program is started directly, without a shell, so arguments need no quoting. A failed start
// throws.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment,
                           const std::string& outputFolder) {
    static int counter = 0;
    // The process id keeps test programs that share a folder apart, and the counter keeps the
    // children of one test program apart.
    const std::string stem =
        outputFolder + "/child-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    out_ = stem + ".out";
    err_ = stem + ".err";

    // The strings are complete before any pointer into them is taken, because a growing vector
    // would move them and leave the pointers dangling. They must also live until posix_spawn has
    // returned. The program path itself becomes argv[0].
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child gets exactly this map as its environment and inherits nothing from the test
    // program.
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading standard input gives end of file at once, so a child cannot wait for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child starts with no signal blocked or ignored, whatever the test program does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn ignores both signal sets prepared above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and takes the program as a
    // path without searching PATH.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::to_string(rc));
    pid_ = pid;
}

// Kills the child only while its status is unknown: once it is reaped, the system may give its
// number to another process. SIGKILL also ends a stopped child, and the blocking wait leaves no
// zombie behind.
ChildProcess::~ChildProcess() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Polls every 10 ms until the child ends or the time is up, and returns empty on a timeout. The
// status is checked before the clock, so 0 ms still makes one real check. A child can be reaped
// only once, so the result is kept in status_ and repeated calls return it immediately.
std::optional<int> ChildProcess::waitExit(int milliseconds) {
    const auto end = deadlineIn(std::chrono::milliseconds(milliseconds));
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // An exit code stays as it is, while death by a signal maps below -1000 so the two
            // cannot collide: exit 3 gives 3, and SIGKILL (9) gives -1009.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

// Also reaps a child that has just ended, as waitExit() does.
bool ChildProcess::running() { return !waitExit(0); }

// The process name in this file stands in parentheses and may itself contain spaces or a closing
// parenthesis, so the last one marks its end. The state letter follows after one space: in "42 (a)
// b) T 1" the T is found. An unreadable file counts as not stopped.
bool ChildProcess::stopped() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

// An ended child that has not been reaped still holds its process id, so the signal cannot reach a
// stranger. After reaping that protection is gone, hence the check.
void ChildProcess::signal(int number) {
    if (!status_) ::kill(pid_, number);
}

// May be called while the child still runs, and then gives what it has written so far.
std::string ChildProcess::output() const { return fileExists(out_) ? readFile(out_) : ""; }
std::string ChildProcess::errors() const { return fileExists(err_) ? readFile(err_) : ""; }

ServiceInstall::ServiceInstall() {
    // Resolved first, because all other folders derive from it. The data folder is only named
    // here, not created.
    const std::string root = realPath(root_.path());
    program_ = root + "/program";
    data_ = root + "/data";
    home_ = root + "/home";
    tmp_ = root + "/tmp";
    run_ = root + "/run";
    for (const auto& folder :
         {program_, home_ + "/.config", home_ + "/.local/share", home_ + "/.cache", tmp_, run_})
        makeDirs(folder);
    ::chmod(run_.c_str(), 0700);
    // The worker counts its intervals (between passes, between idle scans) in quarter seconds: a
    // test's waits for the next passes and scans end sooner. A test that needs whole seconds
    // erases it from overrides().
    overrides_["DUNMERE_TEST_WORKER_SECOND_MS"] = "250";
    // A link where the file system allows it (the program is large), else a copy.
    const std::string copy = program_ + "/kwsyncservice";
    // A hard link has its own path in the program folder, so a process that resolves its own
    // executable lands here and not in the build folder.
    if (::link(DUNMERE_KWSYNCSERVICE, copy.c_str()) != 0)
        std::filesystem::copy_file(DUNMERE_KWSYNCSERVICE, copy);
}

void ServiceInstall::writeSettings(const std::map<std::string, Brisel::Data::Variant>& entries) const {
    Brisel::Data::VariantRow row;
    for (const auto& [key, value] : entries) row[key] = value;
    if (!row.writeXmlFile(settingsFile())) throw std::runtime_error("cannot write " + settingsFile());
}

std::map<std::string, Brisel::Data::Variant> ServiceInstall::readSettings() const {
    Brisel::Data::VariantRow row;
    if (!row.readXmlFile(settingsFile())) throw std::runtime_error("cannot read " + settingsFile());
    return {row.entries().begin(), row.entries().end()};
}

// emplace leaves existing keys alone, so a test can pass its own port or data location in extra.
// The map is taken by value and the caller's copy stays unchanged.
void ServiceInstall::writeRunnableSettings(std::map<std::string, Brisel::Data::Variant> extra) const {
    extra.emplace("syncclientlocation", Brisel::Data::Variant(data_));
    extra.emplace("ipcport", Brisel::Data::Variant("0"));
    writeSettings(extra);
}

void ServiceInstall::trustServer(const TestServer& server) const {
    writeFile(program_ + "/clientca.pem", readFile(server.caFile()));
}

// Starts from an empty map and lets through only PATH and the sanitizer options. Home, XDG and
// temporary folders all point into the install, which keeps the tests away from the user's real
// settings.
std::map<std::string, std::string> ServiceInstall::environment() const {
    std::map<std::string, std::string> env;
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (value) env[name] = value;
    }
    env["HOME"] = home_;
    env["XDG_CONFIG_HOME"] = home_ + "/.config";
    env["XDG_DATA_HOME"] = home_ + "/.local/share";
    env["XDG_CACHE_HOME"] = home_ + "/.cache";
    env["XDG_RUNTIME_DIR"] = run_;
    env["TMPDIR"] = tmp_;
    env["DUNMERE_DEFAULTS_FILE"] = root_.path() + "/machine-defaults.xml";
    // Applied last, so an override wins over any value set above.
    for (const auto& [name, value] : overrides_) env[name] = value;
    return env;
}

// Returns without waiting. The caller owns the process, and destroying the pointer kills a child
// that still runs.
std::unique_ptr<ChildProcess> ServiceInstall::start(const std::vector<std::string>& args) const {
    return std::make_unique<ChildProcess>(program_ + "/kwsyncservice", args, environment(), root_.path());
}

// The output is copied before the timeout check, so the caller has it even when this throws. The
// throw also destroys the process object, which kills the hanging child.
int ServiceInstall::runToEnd(const std::vector<std::string>& args, std::string* output) const {
    auto process = start(args);
    const std::optional<int> code = process->waitExit();
    if (output) *output = process->output();
    if (!code) throw std::runtime_error("kwsyncservice did not end; it wrote: " + process->errors());
    return *code;
}

// Returns the tool's exit code, and a non-zero one is not an exception here. An empty serverFolder
// leaves out both folder options, so localFolder is then ignored.
int ServiceInstall::accountTool(const std::string& url, const std::string& user, const std::string& password,
                                const std::string& serverFolder, const std::string& localFolder,
                                std::string* printed) const {
    const std::string passwordFile = root_.path() + "/password";
    // The password travels in a file, which keeps it off the command line where other processes
    // could read it.
    writeFile(passwordFile, password + "\n");
    ::chmod(passwordFile.c_str(), 0600);
    std::vector<std::string> args{"--program-folder", program_, "--url",           url,
                                  "--user",           user,     "--password-file", passwordFile};
    if (!serverFolder.empty())
        args.insert(args.end(), {"--server-folder", serverFolder, "--local-folder", localFolder});
    ChildProcess tool(DUNMERE_KWSYNCSERVICE_ACCOUNT, args, environment(), root_.path());
    const std::optional<int> code = tool.waitExit();
    // Removed before the timeout check, so that the throw below does not leave the password
    // behind.
    std::remove(passwordFile.c_str());
    if (printed) *printed = tool.output() + tool.errors();
    if (!code) throw std::runtime_error("kwsyncservice-account did not end");
    return *code;
}

int ServiceInstall::confirmReplacedFolder(const std::string& folder, std::string* printed) const {
    ChildProcess tool(DUNMERE_KWSYNCSERVICE_ACCOUNT,
                      {"--program-folder", program_, "--confirm-replaced-folder", folder}, environment(),
                      root_.path());
    const std::optional<int> code = tool.waitExit();
    if (printed) *printed = tool.output() + tool.errors();
    if (!code) throw std::runtime_error("kwsyncservice-account did not end");
    return *code;
}

// Turns a non-zero exit code of accountTool() into an exception carrying what the tool printed,
// for tests that need the account only as a precondition.
void ServiceInstall::storeAccount(const std::string& url, const std::string& user,
                                  const std::string& password, const std::string& serverFolder,
                                  const std::string& localFolder) const {
    std::string printed;
    if (accountTool(url, user, password, serverFolder, localFolder, &printed) != 0)
        throw std::runtime_error("kwsyncservice-account failed: " + printed);
}

namespace {
// Divides the sync log into runner starts. It must match the logged text exactly, or
// runnerStarts() stays at 0 and the functions that cut the log find no start.
const char* const kLogBanner = "===== FILESERVER FOLDER SYNC CLIENT LOG STARTUP =====";
}

int ServiceInstall::runnerStarts() const {
    return fileExists(syncLog()) ? occurrences(readFile(syncLog()), kLogBanner) : 0;
}

// Counts the rows of one sync folder that are not marked deleted. Returns -1 when the database
// cannot be opened or queried, so a polling test can tell that from a real count of 0.
long long ServiceInstall::storedFiles(const std::string& serverFolder) const {
    try {
        wxSQLite3Database db;
        db.Open(data() + "/dunmere.db");
        wxSQLite3Statement count = db.PrepareStatement(
            "select count(*) from OBJECT where SYNCFOLDER = ? and ISDELETED = 0 and TYPE = 1;");
        // Parameters are numbered from 1, result columns from 0.
        count.Bind(1, serverFolder);
        wxSQLite3ResultSet rows = count.ExecuteQuery();
        return rows.NextRow() ? rows.GetInt64(0) : 0;
    } catch (const wxSQLite3Exception&) {
        return -1;
    }
}

// Without a banner the whole log is returned, and without a log an empty string.
std::string ServiceInstall::syncLogOfLastStart() const {
    if (!fileExists(syncLog())) return "";
    const std::string text = readFile(syncLog());
    const std::size_t at = text.rfind(kLogBanner);
    return at == std::string::npos ? text : text.substr(at);
}

// Takes the number of starts seen earlier and returns the section of the next one. With 2 earlier
// starts the loop stops at the third banner, and the text runs up to the fourth banner or the end
// of the log. Empty as long as that start has not been logged, so it can be polled.
std::string ServiceInstall::syncLogOfStartAfter(int earlierStarts) const {
    if (!fileExists(syncLog())) return "";
    const std::string text = readFile(syncLog());
    std::size_t at = 0;
    for (int n = 0; n <= earlierStarts; ++n) {
        // Searching from one past the last hit keeps the same banner from being found again.
        at = text.find(kLogBanner, n == 0 ? 0 : at + 1);
        if (at == std::string::npos) return "";
    }
    const std::size_t next = text.find(kLogBanner, at + 1);
    return text.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

// Gives 0 while the file or the entry is missing, and also when the value is not a number.
int ServiceInstall::publishedWebPort() const {
    Platform::RegistryFile key(home_ + "/.config/Quenzar/NimbrelSync.xml");
    if (!key.load()) return 0;
    const Platform::RegistryValue* port = key.find("ipcport");
    return port ? std::atoi(port->data.c_str()) : 0;
}

std::vector<std::string> ServiceInstall::startupLog() const {
    std::vector<std::string> lines;
    if (!fileExists(startupLogFile())) return lines;
    std::istringstream in(readFile(startupLogFile()));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The text must match exactly, including the trailing space of the second line and the resolved
// program path.
std::vector<std::string> ServiceInstall::startedLines() const {
    return {"Console Cloud Sync App Starting...: Resource Path: " + program_, "about to init SSL "};
}

namespace {

// Enters each item under its path relative to root, with an empty relative path standing for root
// itself. A folder that cannot be opened contributes nothing below it.
void walkSyncFolder(const std::string& root, const std::string& relative,
                    std::map<std::string, std::string>& out) {
    DIR* dir = ::opendir((root + (relative.empty() ? "" : "/" + relative)).c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The folder id file is skipped at any depth, but trash folders only at the top:
        // ".Trash-1000" is left out, while "a/.Trash-1000" is listed.
        if (name == "." || name == ".." || name == ".dunmere-folder-id" ||
            (relative.empty() && name.compare(0, 7, ".Trash-") == 0))
            continue;
        const std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a folder is never descended into and cannot
        // cause an endless walk. An entry that vanished since readdir is skipped.
        if (::lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Gives folders an entry of their own, so that an empty one shows up in a comparison
            // too.
            out[child] = "<dir>";
            walkSyncFolder(root, child, out);
        } else {
            // A file placed or renamed meanwhile (a download's temporary file) is read at the next look.
            try {
                out[child] = readFile(root + "/" + child);
            } catch (const std::exception&) {
                out[child] = "<gone while read>";
            }
        }
    }
    ::closedir(dir);
}

}  // namespace

std::map<std::string, std::string> syncFolderTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    walkSyncFolder(root, "", tree);
    return tree;
}

// Makes trees comparable when conflict names carry a varying stamp. Two copies that differ only in
// the stamp fall on one key, and the later one in path order remains.
std::map<std::string, std::string> syncFolderTreeUnstamped(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (auto& [path, content] : syncFolderTree(root)) {
        std::string name = path;
        const auto mark = name.find("(Conflict_");
        const auto end = mark == std::string::npos ? mark : name.find(')', mark);
        // The closing parenthesis stays: "a(Conflict_123).txt" becomes "a(Conflict).txt". Only the
        // first mark in the path is changed, and a mark without a closing parenthesis leaves the
        // path as it is.
        if (end != std::string::npos) name.replace(mark, end - mark, "(Conflict");
        tree[name] = std::move(content);
    }
    return tree;
}

std::map<std::string, Brisel::Data::Variant> quickPassSettings(bool centralManagement) {
    using Brisel::Data::Variant;
    return {{"syncfrequency", Variant(0)},
            {"loglevel", Variant("trace")},
            {"skipdeleteapproval", Variant(true)},
            {"totalsecswithoutscan", Variant("2")},
            {"allowcentralmgmt", Variant(centralManagement)}};
}

std::size_t folderRequests(const TestServer& server) {
    return server.requests("/app/sync/getsyncfolderlist").size() +
           server.requests("/app/sync/getsyncfolderstatusset").size();
}

// True once a system status request follows a command request, counted from index from. A status
// request that comes first does not count: status, commands, status succeeds only at the third.
// Passing the log's size before a restart ignores the earlier run.
bool startUpSignedIn(const TestServer& server, std::size_t from) {
    const std::vector<LoggedRequest> requests = server.requests();
    bool looked = false;
    for (std::size_t at = from; at < requests.size(); ++at) {
        if (requests[at].path == "/core/getrmccommands") looked = true;
        if (looked && requests[at].path == "/core/getsystemstatus") return true;
    }
    return false;
}

// Counts without overlap, so "aa" occurs twice in "aaaa". The part must not be empty, since the
// search advances by its length.
int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

void stopInOrder(ChildProcess& service) {
    service.signal(SIGTERM);
    const std::optional<int> code = service.waitExit(120000);
    // A failed ASSERT returns from this function only, which guards the dereference below but lets
    // the calling test continue.
    ASSERT_TRUE(code) << "no orderly stop";
    EXPECT_EQ(*code, 0) << service.errors();
}

void refuseDownloadsOf(TestServer& server, const std::string& serverPath) {
    TestServer::Failure drop("/core/downloadfile", "drop", 0, "", 0, 0, 0);
    // Ties the failure to one file through the same query parameter that downloadsOf() counts by.
    drop.param = "filepath";
    drop.value = serverPath;
    server.scriptFailure(drop);
}

// Poco decodes the query values, so serverPath is given in plain form, with a space and not %20.
std::size_t downloadsOf(const TestServer& server, const std::string& serverPath) {
    std::size_t count = 0;
    for (const LoggedRequest& r : server.requests("/core/downloadfile"))
        for (const auto& [name, value] : Poco::URI(r.uri).getQueryParameters())
            if (name == "filepath" && value == serverPath) ++count;
    return count;
}

// Gathers the process state and logs into one text for a failure message. The check does not wait,
// but it may reap the process.
std::string ServiceInstall::seen(ChildProcess& process) const {
    std::ostringstream out;
    const std::optional<int> code = process.waitExit(0);
    out << (code ? "the process ended with " + std::to_string(*code) : std::string("the process runs"))
        << "\n";
    out << "start-up log:\n";
    for (const auto& line : startupLog()) out << "  " << line << "\n";
    std::string log = syncLogOfLastStart();
    // Keeps the end of a long log, where the latest events stand.
    const std::size_t keep = 6000;
    if (log.size() > keep) log = "...\n" + log.substr(log.size() - keep);
    out << "sync log since the last runner start:\n" << log << "\n";
    out << "standard error:\n" << process.errors();
    return out.str();
}

// Queues a command for the user alice that turns user configuration off and names the folders to
// sync. Entries count from 1: for the name "Docs" and root "/t", the first holds
// "/alice/Docs|/t/Docs|0|0|0". Names are inserted unescaped, so they must not contain XML special
// characters or a vertical bar.
void selectByConfiguration(TestServer& server, const ServiceInstall& install,
                           const std::vector<std::string>& names, const std::string& rid) {
    std::string payload =
        "<xml><dunmere><allowuserconfigforsync>0</allowuserconfigforsync><limit_folder_count>" +
        std::to_string(names.size()) + "</limit_folder_count>";
    for (std::size_t i = 0; i < names.size(); ++i)
        payload += "<limit_folder_" + std::to_string(i + 1) + ">/alice/" + names[i] + "|" + install.root() +
                   "/" + names[i] + "|0|0|0</limit_folder_" + std::to_string(i + 1) + ">";
    payload += "</dunmere></xml>";
    server.queueRmcCommand("alice", rid, "10013", "", payload);
}

}  // namespace dunmere::test
