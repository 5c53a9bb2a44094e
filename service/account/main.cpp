// kwsyncservice-account: stores the account that kwsyncservice signs in with, and selects a
// server folder to sync, in the data folder that the service's settings file names.
//
// The account is stored through the engine runner itself (KwAppRunner::saveAccount, its secret
// sealed with the data folder's key) in a runner that is shut down again before the program
// ends, so run it while the service is stopped. The password is read from a file or from
// standard input, never from the command line, where every local user could read it. Nothing is
// stored unless every check passes: the local folder may be synced (the rule configurations
// follow), the server accepts the account, and the server folder exists there as a folder.
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "connector/BandwidthLimiter.h"
#include "connector/MwConnector.h"
#include "connector/MwDefaultCfg.h"
#include "connector/SAXRecord.h"
#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/ClientDefaults.h"
#include "dunmere/engine/runner/ConfiguredFolder.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"

namespace {

using namespace Brisel::Sync;

// Printed whole both by --help, to standard output with exit code 0, and by usageError, to
// standard error with exit code 2. The exit codes and defaults in the text are promises to
// scripts: 1 comes from fail and 2 from usageError, so a change in either belongs here too.
const char* const kUsage =
    "usage: kwsyncservice-account --url URL --user NAME [--password-file FILE]\n"
    "                             [--server-folder PATH --local-folder DIR [--sync-type TYPE]\n"
    "                              [--sync-permissions on|off] [--sync-disabled yes|no]]\n"
    "                             [--program-folder DIR]\n"
    "       kwsyncservice-account --confirm-replaced-folder DIR [--program-folder DIR]\n"
    "\n"
    "Stores the account kwsyncservice signs in with, in the data folder that \"syncclientlocation\"\n"
    "of syncclientconfig.xml in the program folder names; run it while the service is stopped.\n"
    "\n"
    "  --url URL              the server, e.g. https://files.example.org (http:// only for a\n"
    "                         server on this machine, such as http://127.0.0.1:8080)\n"
    "  --user NAME            the account name\n"
    "  --password-file FILE   a file whose first line is the password (default: read a line\n"
    "                         from standard input); never pass a password as an argument\n"
    "  --server-folder PATH   a server folder to sync, e.g. /alice/Documents; it must exist on\n"
    "                         the server ...\n"
    "  --local-folder DIR     ... with this local folder (created when missing); not the home\n"
    "                         folder or a folder that holds it, not a system folder, and neither\n"
    "                         the data folder, a folder in it nor one that holds it; a server\n"
    "                         folder stored already moves to this local folder\n"
    "  --sync-type TYPE       two-way (the default for a new pair) or one-way (from the server\n"
    "                         to the local folder only)\n"
    "  --sync-permissions on|off  whether the server's permissions are applied to the local\n"
    "                         folder (default for a new pair: off)\n"
    "  --sync-disabled yes|no whether the pair is stored with its sync disabled (default for a\n"
    "                         new pair: no)\n"
    "                         A pair stored already keeps its sync type, permissions and disabled\n"
    "                         state unless these options change them.\n"
    "  --program-folder DIR   where kwsyncservice, syncclientconfig.xml and clientca.pem are\n"
    "                         (default: the folder of this program)\n"
    "  --confirm-replaced-folder DIR\n"
    "                         a sync folder (or a disk's mount point inside one) that the service\n"
    "                         holds because its identity file .dunmere-folder-id is missing,\n"
    "                         unreadable or another's, or because it lies on another disk than\n"
    "                         the one it synced with: confirms that it was truly replaced. Its next check\n"
    "                         writes a new identity file and syncs it by the ordinary rules:\n"
    "                         what is missing in it is deleted on the server. Needs no account\n"
    "\n"
    "Exit codes:\n"
    "  0  the account (and the folder pair, when given) is stored, or the replacement confirmed\n"
    "  1  nothing is stored; the reason is printed: the settings file or the data folder cannot\n"
    "     be used, no password, the local folder may not be synced, the service runs, the server\n"
    "     cannot be reached or refuses the account, or the server folder is not a folder there;\n"
    "     or the folder to confirm is no sync folder nor inside one\n"
    "  2  wrong arguments (including a URL without https:// or http://); the usage is printed\n";

// The command line after parse. An empty string means that the option was not given, so an option
// passed with an empty value counts as absent too. When an option is repeated, the later value
// replaces the earlier one.
struct Arguments {
    std::string url;
    std::string user;
    std::string passwordFile;
    std::string serverFolder;
    std::string localFolder;
    std::string programFolder;
    // Not empty selects the other mode of the program: run then hands over to
    // confirmReplacedFolder and no account is touched.
    std::string confirmReplaced;
    // The three optionals stay without a value unless their option is given. That keeps "not
    // mentioned" apart from a chosen 0 or false, which run needs when it updates a pair that is
    // stored already. Here 0 is two-way and 1 is one-way.
    std::optional<int> syncType;
    // 1 for on, 0 for off.
    std::optional<int> syncPermissions;
    std::optional<bool> syncDisabled;
};

// Ends the process instead of returning, so parse needs no error path after a call. It is meant
// for the time before run, when no lock is held and no runner is open; later failures go through
// fail, which returns and lets the locals be destroyed.
[[noreturn]] void usageError(const std::string& why) {
    std::cerr << "kwsyncservice-account: " << why << "\n\n" << kUsage;
    std::exit(2);
}

// Reads the options from left to right, then checks how they fit together. It returns only a
// usable set: wrong arguments and --help end the process here.
Arguments parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Takes the next argument and moves the loop's own i past it, which is why i is captured
        // by reference. With argc 3 and the option at index 2, 3 >= 3 holds and the value is
        // reported as missing. Whatever follows is taken as the value, even if it looks like an
        // option: "--url --help" makes "--help" the URL.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(name + " needs a value");
            return argv[++i];
        };
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (name == "--url") {
            a.url = value();
        } else if (name == "--user") {
            a.user = value();
        } else if (name == "--password-file") {
            a.passwordFile = value();
        } else if (name == "--server-folder") {
            a.serverFolder = value();
        } else if (name == "--local-folder") {
            a.localFolder = value();
        } else if (name == "--program-folder") {
            a.programFolder = value();
        } else if (name == "--confirm-replaced-folder") {
            a.confirmReplaced = value();
        } else if (name == "--sync-type") {
            const std::string v = value();
            if (v != "two-way" && v != "one-way") usageError("--sync-type is two-way or one-way, not " + v);
            a.syncType = v == "one-way" ? 1 : 0;
        } else if (name == "--sync-permissions") {
            const std::string v = value();
            if (v != "on" && v != "off") usageError("--sync-permissions is on or off, not " + v);
            a.syncPermissions = v == "on" ? 1 : 0;
        } else if (name == "--sync-disabled") {
            const std::string v = value();
            if (v != "yes" && v != "no") usageError("--sync-disabled is yes or no, not " + v);
            a.syncDisabled = v == "yes";
        } else if (name == "--password") {
            // Known only so that it can be refused with its reason, which "unknown argument" would
            // not give. The value that follows is not repeated in the message.
            usageError("a password on the command line can be read by every local user; use --password-file");
        } else {
            usageError("unknown argument " + name);
        }
    }
    // This mode needs neither a server nor an account, so it is settled and returned before the
    // checks below, which would demand --url and --user.
    if (!a.confirmReplaced.empty()) {
        if (!a.url.empty() || !a.user.empty() || !a.serverFolder.empty() || !a.localFolder.empty() ||
            !a.passwordFile.empty())
            usageError("--confirm-replaced-folder goes alone (with --program-folder at most)");
        // Filled in here as well as at the end, because this branch returns before the other place
        // is reached.
        if (a.programFolder.empty()) a.programFolder = Platform::executableFolder();
        return a;
    }
    if (a.url.empty() || a.user.empty()) usageError("--url and --user are needed");
    // The two emptiness tests differ when just one of the folders is given. Both empty is allowed
    // and stores the account alone.
    if (a.serverFolder.empty() != a.localFolder.empty())
        usageError("--server-folder and --local-folder go together");
    // Tests whether the options were given, not what they hold: "--sync-type two-way" without a
    // folder is refused although its value is 0.
    if (a.serverFolder.empty() && (a.syncType || a.syncPermissions || a.syncDisabled))
        usageError("--sync-type, --sync-permissions and --sync-disabled need --server-folder");
    // The server names one folder however its path is spelled: one spelling is stored.
    a.serverFolder = normalServerFolderPath(a.serverFolder);
    // Without a scheme the connector can only say that it cannot connect.
    const std::string scheme = Poco::toLower(a.url.substr(0, a.url.find("://")));
    if (a.url.find("://") == std::string::npos || (scheme != "https" && scheme != "http"))
        usageError("the URL " + a.url +
                   " must start with https:// (or http:// for a server on this machine, such as "
                   "http://127.0.0.1:8080)");
    if (a.programFolder.empty()) a.programFolder = Platform::executableFolder();
    return a;
}

// Prints the reason and returns exit code 1, so that callers can write "return fail(...)" and
// still have their lock and runner destroyed on the way out.
int fail(const std::string& why) {
    std::cerr << "kwsyncservice-account: " << why << std::endl;
    return 1;
}

// "host:port" of the URL, for messages.
std::string serverAddress(const std::string& url) {
    // Poco fills in the usual port of a known scheme when the URL has none, so an https URL
    // without a port is shown with 443. That tells the user which port was really tried. A URL
    // that Poco cannot parse is shown as it was typed.
    try {
        const Poco::URI uri(url);
        return uri.getHost() + ":" + std::to_string(uri.getPort());
    } catch (const Poco::Exception&) {
        return url;
    }
}

// What went wrong with a sign-in, in terms of what the user typed: the connector's error names
// the socket's failure, which points at the port or the scheme of --url.
std::string signInFailure(const std::string& url, const std::string& why) {
    // The cause is recognised by the wording of the error text. If that wording differs, the
    // message falls through to the general one at the end, which still carries the connector's own
    // text.
    if (why.find("Connection refused") != std::string::npos)
        return "the server did not answer at " + serverAddress(url) +
               " (connection refused): check the port (and the host) in --url";
    if (why.find("Connection reset by peer") != std::string::npos)
        return "the server at " + serverAddress(url) +
               " reset the connection: check the scheme of --url; a server that speaks TLS needs https://";
    return "the server did not accept the account" + (why.empty() ? std::string() : ": " + why);
}

// Follows symbolic links, so a link to a folder counts as a folder. False also covers a path that
// is missing or cannot be examined; callers therefore test for existence first when they want to
// report "a file, not a folder".
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes the first line only, from the file or, without one, from standard input. Spaces in it are
// kept as part of the password. False when nothing can be read or the line is empty.
bool readPassword(const std::string& file, std::string& password) {
    std::string line;
    if (file.empty()) {
        if (!std::getline(std::cin, line)) return false;
    } else {
        std::ifstream in(file);
        if (!in || !std::getline(in, line)) return false;
    }
    // A file with Windows line ends leaves a carriage return after getline: "secret\r\n" arrives
    // as "secret\r", and the sign-in would fail with it. Just one is removed, and only at the end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    password = line;
    return !password.empty();
}

// The settings as the service reads them: the program folder's file, by the same rule. False
// with `why` set when they cannot be used.
bool readServiceSettings(const Arguments& a, StartupSettings& settings, std::string& why) {
    const std::string configPath = a.programFolder + "/" + kClientConfigFileName;
    Brisel::Data::VariantRow row;
    // The order matters: a file that fails the check is not parsed at all.
    if (!isTrustedProgramFile(configPath) || !row.readXmlFile(configPath)) {
        why = configPath + " is missing, cannot be read, or other users may change it";
        return false;
    }
    // Only Poco's exceptions are turned into a reason that names the settings file. Others pass on
    // to main, which also ends with exit code 1.
    try {
        Nimbrel::MwDefaultCfg defaults;
        mergeDefaultConfig(row, StartingProgram::service, defaults);
        settings = readStartupSettings(row, StartingProgram::service);
    } catch (const Poco::Exception& e) {
        why = configPath + ": " + e.displayText();
        return false;
    }
    if (!settings.dataFolderNamed()) {
        why = configPath + " names no data folder (\"syncclientlocation\")";
        return false;
    }
    const std::string& dataFolder = settings.syncClientLocation;
    // A data folder that does not exist yet passes; only something that is there and is not a
    // folder is refused.
    if (Poco::File(dataFolder).exists() && !isDirectory(dataFolder)) {
        why = "the data folder " + dataFolder + " (\"syncclientlocation\" of " + configPath +
              ") is a file, not a folder: name a folder, or move the file away";
        return false;
    }
    return true;
}

// Records that the sync folder (or the mount point inside one) at the local path was truly
// replaced; the service's next check of it writes its new identity file (RootGuard.h).
int confirmReplacedFolder(const Arguments& a) {
    applyBranding(serviceBranding(), a.programFolder + "/custom.xml");
    StartupSettings settings;
    std::string why;
    if (!readServiceSettings(a, settings, why)) return fail(why);
    // A relative path is taken from the current folder, and trailing slashes are dropped, because
    // the path is compared as text with the stored ones below. Run in /home/alice, "Docs/" becomes
    // "/home/alice/Docs". Symbolic links are not resolved, so the folder has to be named by the
    // path it was stored under.
    std::string local = Poco::Path(a.confirmReplaced).absolute().toString(Poco::Path::PATH_UNIX);
    while (local.size() > 1 && local.back() == '/') local.pop_back();

    // Declared before the runner so that it is destroyed after it: the lock is still held while
    // the runner closes. With lockMutex off nothing is taken here, and the data folder's own lock,
    // reported through DataFolderLocked, is what remains.
    Platform::InstanceLock lock(kInstanceLockName);
    if (settings.lockMutex) {
        const Platform::InstanceLock::Outcome outcome = lock.tryLock();
        if (outcome == Platform::InstanceLock::Outcome::heldElsewhere)
            return fail("kwsyncservice or the desktop program is running (" + lock.problem() + "); stop it first");
        if (outcome != Platform::InstanceLock::Outcome::acquired)
            return fail("the single-instance lock cannot be taken: " + lock.problem());
    }
    KwAppRunnerOptions options;
    options.programFolder = a.programFolder;
    std::unique_ptr<KwAppRunner> runner;
    try {
        runner.reset(new KwAppRunner(a.programFolder, settings.syncClientLocation, "", settings.logLevel, false,
                                     options));
    } catch (const DataFolderLocked& e) {
        return fail(std::string(e.what()) + (e.heldElsewhere() ? "; stop it first" : ""));
    } catch (...) {
        return fail("the data folder " + settings.syncClientLocation + " cannot be opened");
    }
    KwLimitPathList folders;
    runner->getSyncDB()->getLimitPaths(folders, true);
    std::string serverPath;
    // Finds the pair whose local folder is the given path or holds it, and builds the matching
    // server path. With "/alice/Documents" stored for "/home/alice/Docs" (16 characters),
    // "/home/alice/Docs/usb" has a slash at index 16 and gives "/alice/Documents/usb".
    // "/home/alice/Docs2" has a "2" there and does not match, which a plain prefix test would get
    // wrong. The first match ends the search.
    for (const auto& [remote, folder] : folders) {
        std::string root = folder.localPath;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        if (local == root) {
            serverPath = remote;
        } else if (local.size() > root.size() && local.compare(0, root.size(), root) == 0 &&
                   local[root.size()] == '/') {
            serverPath = remote;
            while (serverPath.size() > 1 && serverPath.back() == '/') serverPath.pop_back();
            serverPath += local.substr(root.size());
        } else {
            continue;
        }
        break;
    }
    if (serverPath.empty()) {
        // The runner is open by now, so this way out shuts it down before it reports, as the
        // successful one does.
        runner->shutdown(true);
        return fail(local + " is no sync folder and lies in none: nothing is confirmed");
    }
    // Written through the runner's database, so it has to come before the runner is destroyed.
    confirmReplacement(*runner->getSyncDB(), serverPath);
    runner->shutdown(true);
    runner.reset();
    std::cout << "Confirmed " << local << " (" << serverPath << ") as replaced: the service's next check of it "
              << "writes its new identity file and syncs it by the ordinary rules" << std::endl;
    return 0;
}

// Goes from the cheapest check to the most costly: settings, local folder, password, locks, data
// folder, sign-in, server folder. The writing starts only after the last of them, so a failed
// check leaves the stored account as it was. Keep new checks above the creation of the local
// folder.
int run(const Arguments& a) {
    if (!a.confirmReplaced.empty()) return confirmReplacedFolder(a);
    applyBranding(serviceBranding(), a.programFolder + "/custom.xml");

    StartupSettings settings;
    std::string settingsProblem;
    if (!readServiceSettings(a, settings, settingsProblem)) return fail(settingsProblem);
    const std::string& dataFolder = settings.syncClientLocation;

    // Stays empty when only an account is stored; further down that decides whether a local folder
    // is created.
    std::string local;
    if (!a.serverFolder.empty()) {
        local = Poco::Path(a.localFolder).absolute().toString(Poco::Path::PATH_UNIX);
        while (local.size() > 1 && local.back() == '/') local.pop_back();
        std::string why;
        if (!isAcceptableSyncFolder(local, dataFolder, a.programFolder, why))
            return fail("the local folder " + local + " cannot be synced (" + why +
                        "): choose a folder of your own, such as one inside your home folder");
        // A folder that is missing is fine here and is created later, once the server has accepted
        // everything.
        if (Poco::File(local).exists() && !isDirectory(local))
            return fail("the local folder " + local + " is a file, not a folder");
    }

    std::string password;
    // Read before the lock is taken, so a program that waits for someone to type does not keep the
    // service from starting.
    if (!readPassword(a.passwordFile, password)) return fail("no password was given");

    // The engine of a running service (or desktop program) must not share its data folder with
    // this one.
    Platform::InstanceLock lock(kInstanceLockName);
    // Declared ahead of the runner, the lock outlives it on each way out of this function.
    if (settings.lockMutex) {
        const Platform::InstanceLock::Outcome outcome = lock.tryLock();
        if (outcome == Platform::InstanceLock::Outcome::heldElsewhere)
            return fail("kwsyncservice or the desktop program is running (" + lock.problem() +
                        "); stop it first");
        if (outcome != Platform::InstanceLock::Outcome::acquired)
            return fail("the single-instance lock cannot be taken: " + lock.problem());
    }

    // Must come before the connector below makes its first connection. Level and verification come
    // from the service's settings file, so the sign-in is tried under the terms set there.
    Nimbrel::MwConnector::initSSL(settings.sslLevel, settings.sslVerify, a.programFolder);

    KwAppRunnerOptions options;
    options.programFolder = a.programFolder;
    std::unique_ptr<KwAppRunner> runner;
    try {
        // Opened before the sign-in because the account record to be filled in comes from the
        // runner. DataFolderLocked has its own handler ahead of the general one, since only there
        // does the advice to stop the other program make sense.
        runner.reset(new KwAppRunner(a.programFolder, settings.syncClientLocation, "", settings.logLevel,
                                     false, options));
    } catch (const DataFolderLocked& e) {
        return fail(std::string(e.what()) + (e.heldElsewhere() ? "; stop it first" : ""));
    } catch (...) {
        const std::string log = dataFolder + "/syncfs.log";
        // The log is mentioned only if it exists; a folder that could not be used at all may have
        // none.
        return fail("the data folder " + dataFolder + " cannot be opened" +
                    (Poco::File(log).exists() ? " (see " + log + ")" : std::string()));
    }

    Nimbrel::SAXRecordList records = runner->getConfigRecords();
    // A handle to the first record, not a copy of it: the values set through it are seen in
    // records, which both the connector and saveAccount receive. They stay in memory until
    // saveAccount, so a refused sign-in changes nothing on disk.
    Nimbrel::SAXRecord account = records[0];
    (*account)["url"] = a.url;
    (*account)["profile"] = a.user;
    (*account)["password"] = password;
    (*account)["loginmode"] = "0";
    (*account)["devauthcode"] = "";
    (*account)["disablesync"] = "0";
    {
        // Lives in a block of its own, so the connector is gone before the account is saved and
        // the runner shut down.
        Nimbrel::MwConnector connector(records, false, "Ostrel");
        if (!connector.Authenticate(true)) {
            // Fetched before the shutdown and used after it, so that the message can carry the
            // connector's reason.
            const std::string why = connector.takeLastError();
            runner->shutdown(true);
            return fail(signInFailure(a.url, why));
        }
        // A server folder that is not there would leave the service with nothing to sync, pass
        // after pass.
        if (!a.serverFolder.empty()) {
            Nimbrel::SAXRecord item = Nimbrel::makeSAXRecord();
            const bool found = connector.getFileInfo(a.serverFolder, item);
            // Two failures share this branch: nothing found at the path, or something found that
            // is not a folder. The message is chosen by found, because the user's remedy differs.
            if (!found || Nimbrel::recordValue(item, "type") != "dir") {
                runner->shutdown(true);
                return fail(found ? "the server folder " + a.serverFolder +
                                        " is a file on the server, not a folder"
                                  : "the server folder " + a.serverFolder +
                                        " does not exist on the server (or this account cannot see it): "
                                        "create it there first, or name another with --server-folder");
            }
        }
    }
    // Creates missing parent folders too and accepts a folder that is there already. If it fails,
    // Poco throws to main before the account has been saved.
    if (!local.empty()) Poco::File(local).createDirectories();
    runner->saveAccount(records);
    // Stops the engine but keeps the runner object, whose database is still used for the folder
    // pair below. Do not move the reset up to this line.
    runner->shutdown(true);

    if (!a.serverFolder.empty()) {
        KwLimitPath selected;
        // Stored again (with the same local folder or another), the pair keeps how it syncs: a
        // one-way setting pushed by the server must not turn two-way behind its back.
        KwLimitPathList stored;
        runner->getSyncDB()->getLimitPaths(stored, true);
        // The row under the stored spelling first; one that an older version stored under
        // another spelling of the same folder only when there is none.
        bool exact = false;
        // Once the exact spelling is found, later rows are skipped. Until then each row that names
        // the same folder replaces the one before, so an exact row wins wherever it stands in the
        // list. If no row matches, selected keeps the values a new KwLimitPath starts with.
        for (const auto& entry : stored) {
            if (exact || normalServerFolderPath(entry.first) != a.serverFolder) continue;
            selected = entry.second;
            exact = entry.first == a.serverFolder;
        }
        // Path and local folder are set in every case; a row taken from another spelling is
        // thereby stored under the normal one.
        selected.path = a.serverFolder;
        selected.localPath = local;
        // Asks whether the option was given, not whether it is 0. "--sync-type two-way" therefore
        // writes 0 over a stored 1, while leaving the option out keeps the 1. The next two lines
        // work the same way.
        if (a.syncType) selected.syncType = *a.syncType;
        if (a.syncPermissions) selected.syncPermissions = *a.syncPermissions;
        if (a.syncDisabled) selected.syncDisabled = *a.syncDisabled;
        // Another local folder for a server folder that synced before starts its sync afresh:
        // its records describe the old folder, and read against the new one they would be
        // deletions on the server.
        std::vector<std::string> reset;
        // The call reports through reset which paths begin their sync afresh; the list serves only
        // the message below. A failure here does not undo the account saved above, which is why
        // the message says so.
        if (!runner->getSyncDB()->storeLimitPaths({{selected.path, selected}}, false, &reset))
            return fail("the account is stored, but the folder pair could not be stored in " + dataFolder);
        if (!reset.empty())
            std::cout << selected.path
                      << " syncs with another local folder now: its next sync is a first sync "
                      << "(nothing is deleted on the server; a file that differs keeps both versions)"
                      << std::endl;
        std::cout << "Selected " << selected.path << " <-> " << selected.localPath << std::endl;
    }
    // Destroys the runner before success is reported, so the last line appears only after it has
    // closed. The single-instance lock is held until the function returns.
    runner.reset();
    std::cout << "Stored the account " << a.user << " at " << a.url << " in " << settings.syncClientLocation
              << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first in main so that its destructor runs last, after run has destroyed its
    // connector and runner.
    const Nimbrel::BandwidthLimiter::InstanceShutdown limiterShutdown;
    // Stands outside the try block because parse reports wrong arguments itself and ends with 2,
    // whereas what is caught below ends with 1.
    const Arguments arguments = parse(argc, argv);
    try {
        return run(arguments);
    } catch (const Poco::Exception& e) {
        return fail(e.displayText());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
