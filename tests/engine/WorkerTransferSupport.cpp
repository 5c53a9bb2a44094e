/*
 * Gives the worker tests their tools: a text picture of a local or server tree that can be
 * compared with ==, delta records built by hand, a recorder of what the worker shows, and a
 * fixture that ties them together. Both tree functions pass file bytes through the same
 * shortening, so a tree on disk and one on the server compare directly. The fixture prepares the
 * server, folders and databases before it builds the worker on them, then loads the settings and
 * signs in. The recorder is installed before the worker exists and outlives it, and its lists are
 * guarded by one mutex because events may come from another thread.
 */
#include "WorkerTransferSupport.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <random>
#include <sstream>

#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "synccore/GuiBridge.h"

using namespace Brisel::Sync;

namespace dunmere::test {

// The limit is inclusive: 64 bytes appear as they are, while 300 * 1024 bytes become "<307200
// bytes, hash ...>". The digest is std::hash, so compare it only with one made in the same run and
// never store it as an expected value.
std::string shown(const std::string& bytes) {
    if (bytes.size() <= 64) return bytes;
    return "<" + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes)) + ">";
}

namespace {

// Recurses with `rel` growing from "", so keys never contain the root. A folder that cannot be
// opened adds nothing below it, and a missing root therefore gives an empty tree, the same as an
// empty one.
void walk(const std::string& root, const std::string& rel, Tree& out) {
    const std::string folder = rel.empty() ? root : root + "/" + rel;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A folder's identity file (and its temporary file) is the program's own, never synced.
        if (name == "." || name == ".." || isFolderMarkerName(name)) continue;
        const std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        // With lstat a link to a folder does not count as a folder, so the walk can neither leave
        // the root nor loop. An entry that vanished since readdir is skipped.
        if (::lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The folder gets an entry of its own, otherwise an empty one would not show in a
            // comparison.
            out[child] = "<dir>";
            walk(root, child, out);
        } else {
            out[child] = shown(readFile(root + "/" + child));
        }
    }
    ::closedir(dir);
}

}  // namespace

Tree localTree(const std::string& root) {
    Tree out;
    walk(root, "", out);
    return out;
}

Tree serverTree(TestServer& server, const std::string& folder) {
    Tree out;
    std::istringstream lines(server.control("/_test/tree", {}, true));
    std::string line;
    while (std::getline(lines, line)) {
        // "folder|file <path> <size> v<version>"
        const auto kind = line.find(' ');
        // The last two fields are cut from the right because a path may contain spaces. In "file
        // /alice/Docs/my notes.txt 12 v3" the cuts fall at 4, 29 and 32, and the path is the 24
        // characters from 5.
        const auto version = line.rfind(' ');
        const auto size = line.rfind(' ', version - 1);
        if (kind == std::string::npos || size == std::string::npos || size <= kind) continue;
        const std::string path = line.substr(kind + 1, size - kind - 1);
        // The slash belongs to the prefix: it keeps out the folder itself and a sibling such as
        // "/alice/Docs2".
        if (path.compare(0, folder.size() + 1, folder + "/") != 0) continue;
        const std::string rel = path.substr(folder.size() + 1);
        out[rel] = line.compare(0, kind, "folder") == 0 ? "<dir>" : shown(server.fileContent(path));
    }
    return out;
}

// Splits at '&' before decoding, so an encoded "%26" stays inside its value, and '+' becomes a
// space. The first match wins; a missing parameter and an empty one both give "". Pass the query
// without its path, or the first name will not match.
std::string param(const std::string& text, const std::string& name) {
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, '&')) {
        const auto eq = item.find('=');
        if (eq == std::string::npos || item.substr(0, eq) != name) continue;
        std::string value;
        Poco::URI::decode(item.substr(eq + 1), value, true);
        return value;
    }
    return "";
}

KwLimitPathList syncPairs(const std::vector<std::pair<std::string, std::string>>& folders) {
    KwLimitPathList paths;
    for (const auto& [remote, local] : folders) {
        KwLimitPath p;
        p.path = remote;
        p.localPath = local;
        paths.emplace_back(remote, p);
    }
    return paths;
}

// A failed ASSERT returns from this function only, so callers need ASSERT_NO_FATAL_FAILURE to stop
// as well.
void openStoresWithFolders(const std::string& data, KwSyncDB& syncDB, KwActivityDB& activityDB,
                           const std::vector<std::pair<std::string, std::string>>& folders) {
    makeDirs(data);
    ASSERT_TRUE(syncDB.open(data + "/dunmere.db"));
    ASSERT_TRUE(activityDB.open(data + "/kwactivity.db"));
    for (const auto& folder : folders) makeDirs(folder.second);
    syncDB.setLimitPaths(syncPairs(folders));
}

GuiEventLog::GuiEventLog() {
    GuiSink sink;
    sink.onEvent = [this](int code, const std::string& text, int value) {
        std::function<void(const Event&)> hook;
        Event event{code, text, value};
        {
            // The hook is copied under the lock but called after its release, so it may itself
            // call events() or setHook(); the mutex is not recursive.
            std::lock_guard<std::mutex> g(lock_);
            events_.push_back(event);
            hook = hook_;
        }
        if (hook) hook(event);
    };
    sink.onApproval = [this](const Brisel::Sync::SyncOperationMap& operations,
                             const Brisel::Sync::ApprovalQuestions& questions) {
        // Both lists grow under one lock, which keeps entry i of one matched to entry i of the
        // other.
        std::lock_guard<std::mutex> g(lock_);
        approvals_.push_back(operations);
        questions_.push_back(questions);
    };
    installGuiSink(sink);
}

// The sink's callbacks hold `this`, so it has to be removed before the members go.
GuiEventLog::~GuiEventLog() { removeGuiSink(); }

std::vector<Brisel::Sync::SyncOperationMap> GuiEventLog::approvals() const {
    std::lock_guard<std::mutex> g(lock_);
    return approvals_;
}

std::vector<Brisel::Sync::ApprovalQuestions> GuiEventLog::questions() const {
    std::lock_guard<std::mutex> g(lock_);
    return questions_;
}

std::vector<GuiEventLog::Event> GuiEventLog::events() const {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
}

// Filters the copy from events() and takes no lock itself; locking here too would deadlock.
std::vector<GuiEventLog::Event> GuiEventLog::withCode(int code) const {
    std::vector<Event> out;
    for (const auto& e : events())
        if (e.code == code) out.push_back(e);
    return out;
}

void GuiEventLog::setHook(std::function<void(const Event&)> hook) {
    std::lock_guard<std::mutex> g(lock_);
    hook_ = std::move(hook);
}

// Second 0 gives 122192928000000000, and each further second adds 10000000.
Poco::Int64 serverTime(long long epochSeconds) {
    return Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(epochSeconds)).utcTime();
}

// The standard fixes the output of mt19937, so a seed gives the same bytes everywhere, and a
// shorter result is the beginning of a longer one.
std::string noiseBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

long long fileMtime(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec);
}

void setFileMtime(const std::string& path, long long epochSeconds) {
    Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(epochSeconds)));
}

// The mask drops the file type but keeps setuid, setgid and sticky: 0100644 becomes 0644. A
// missing file gives -1.
int fileMode(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

WorkerFixture::WorkerFixture(const std::map<std::string, std::string>& settings, bool signIn) {
    server.addUser("alice", "secret");
    server.makeFolder(remoteFolder);
    dataPath = dir / "data";
    syncRoot = dir / "sync";
    localFolder = syncRoot + "/Docs";
    makeDirs(localFolder);

    auto record =
        Nimbrel::makeSAXRecord({{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}});
    // Applied after the defaults, so a test can replace the url or password as well as add keys.
    for (const auto& [key, value] : settings) (*record)[key] = value;
    config = {record};

    makeDirs(dataPath);
    syncDB.reset(new KwSyncDB);
    EXPECT_TRUE(syncDB->open(dataPath + "/dunmere.db"));
    syncDB->setLimitPaths(syncPairs({{remoteFolder, localFolder}}));
    activityDB.reset(new KwActivityDB);
    EXPECT_TRUE(activityDB->open(dataPath + "/kwactivity.db"));

    worker.reset(new KwWorker(syncRoot, dataPath, syncDB, activityDB, false));
    worker->setClock([] { return Poco::Timestamp(); }, [](long) {});
    worker->loadSettings(config, "Network Folders", "Team Folders", "");
    worker->setCurrentFolder(localFolder, remoteFolder);
    if (signIn) {
        // A constructor cannot use ASSERT, so a failed sign-in is reported and the test still runs
        // on.
        EXPECT_TRUE(worker->connectToServer());
    }
}

WorkerFixture::~WorkerFixture() { worker.reset(); }

// For "/alice/Docs" and "sub/b.bin" the name is "b.bin", the parent "/alice/Docs/sub" and the
// local parent "sub", which is empty for a top-level item. The id is computed from folder and
// `rel`, so two records of the same path are the same item in different versions.
KwSyncRecordPtr WorkerFixture::recordIn(const std::string& syncFolder, const std::string& rel, int type,
                                        Poco::Int64 size, long long modified, Poco::Int64 version) const {
    const std::string fullPath = syncFolder + "/" + rel;
    const std::size_t cut = fullPath.rfind('/');
    const std::size_t relCut = rel.rfind('/');
    const std::string name = fullPath.substr(cut + 1);
    const std::string localParent = relCut == std::string::npos ? "" : rel.substr(0, relCut);
    const Poco::UUID id =
        Poco::UUIDGenerator::defaultGenerator().createFromName(Poco::UUID::uri(), syncFolder + "|" + rel);
    KwSyncRecordPtr r(new KwSyncRecord(id, type, name, fullPath.substr(0, cut), fullPath, size,
                                       modified ? serverTime(modified) : 0, "", "", "Docs/" + rel, syncFolder,
                                       localParent, rel));
    r->updatedVersion = version;
    return r;
}

KwSyncRecordPtr WorkerFixture::fileRecord(const std::string& rel, Poco::Int64 size, long long modified,
                                          Poco::Int64 version, const std::string& idKey) const {
    KwSyncRecordPtr r = recordIn(remoteFolder, rel, KwSyncRecord::TYPE_FILE, size, modified, version);
    // Giving the old path as `idKey` makes a move: "new.txt" with the key "old.txt" has the id of
    // the record made for "old.txt".
    if (!idKey.empty())
        r->id = Poco::UUIDGenerator::defaultGenerator().createFromName(Poco::UUID::uri(),
                                                                       remoteFolder + "|" + idKey);
    return r;
}

KwSyncRecordPtr WorkerFixture::folderRecord(const std::string& rel, Poco::Int64 version) const {
    return recordIn(remoteFolder, rel, KwSyncRecord::TYPE_FOLDER, 0, 0, version);
}

std::vector<KwActivityPtr> WorkerFixture::activities(int type) const {
    std::vector<KwActivityPtr> rows;
    activityDB->getActivities(rows, type);
    // Turns the order of the query round to get the oldest row first.
    return std::vector<KwActivityPtr>(rows.rbegin(), rows.rend());
}

boost::shared_ptr<Nimbrel::MwConnector> WorkerFixture::signedInConnector() const {
    boost::shared_ptr<Nimbrel::MwConnector> c(new Nimbrel::MwConnector(config, false, "Ostrel"));
    EXPECT_TRUE(c->Authenticate(true, true));
    return c;
}

// Signs in anew on every call, so jobs share a connector neither with each other nor with the
// worker.
ActiveThreadContext WorkerFixture::downloadJob(const KwSyncRecordPtr& record, const std::string& localPath) {
    ActiveThreadContext job;
    job.setJob(TRANSFER_DOWNLOAD, record->getFullPath(), localPath, *record, true);
    job.connector = signedInConnector();
    return job;
}

}  // namespace dunmere::test
