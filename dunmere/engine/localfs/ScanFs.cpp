#include "dunmere/engine/localfs/ScanFs.h"

#include <Poco/Logger.h>
#include <Poco/String.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/AtomicFile.h"
#include "synccore/Unicode.h"

namespace Brisel {
namespace Sync {

namespace {

std::mutex g_hookMutex;
ListFailureHook g_hook;
std::atomic<bool> g_hookSet{false};

int injectedFailure(const std::string& path) {
    if (!g_hookSet.load(std::memory_order_acquire)) return 0;
    ListFailureHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    return hook ? hook(path) : 0;
}

// The characters a name on the server cannot hold; '/' cannot occur in a local name.
bool hasForbiddenChar(const std::string& name) {
    return name.find_first_of("<>:\"\\|?*\r\n") != std::string::npos;
}

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r'; }

std::string lowerAsciiExtension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : Poco::toLower(name.substr(dot + 1));
}

// A tree's names share a handful of extensions. The last few this thread met are taken from here
// rather than from the shared pool, which the multithreaded scanner's threads would otherwise
// queue for at every name.
Brisel::Util::SharedText sharedExtension(const std::string& name) {
    const std::string extension = lowerAsciiExtension(name);
    if (extension.empty()) return Brisel::Util::SharedText();
    thread_local Brisel::Util::SharedText recent[4];
    thread_local unsigned next = 0;
    for (const Brisel::Util::SharedText& known : recent)
        if (known == extension) return known;
    Brisel::Util::SharedText& slot = recent[next++ % 4];
    slot = extension;
    return slot;
}

}  // namespace

DirWorkItem::DirWorkItem(std::string relative, std::string full)
    : relativePath(std::move(relative)), fullPath(std::move(full)) {}

std::string DirWorkItem::name() const {
    const auto slash = relativePath.rfind('/');
    return slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
}

std::string DirWorkItem::parentPath() const {
    const auto slash = relativePath.rfind('/');
    return slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
}

// A scan holds one per item: the name's place must stay within the room the flags leave.
static_assert(sizeof(DirEntry) <= 5 * sizeof(Poco::UInt64), "a scan entry has grown");

DirEntry::DirEntry(int t)
    : size(0), type(t), hidden(false), link(false), special(false), excluded(false), error(true) {}

DirEntry* DirEntries::add(const std::string& name, bool sameOnDisk, int type) {
    if (!listed_ && !sameOnDisk) {
        listed_.reset(new std::unordered_set<std::string>());
        listed_->reserve(entries_.size() + 1);
        for (const DirEntry& e : entries_) listed_->emplace(nameOf(e));
    }
    if (listed_ && !listed_->insert(name).second) return nullptr;
    // A file-system name is at most a few hundred bytes, NFC or not: far within either field.
    entries_.emplace_back(type);
    DirEntry& entry = entries_.back();
    entry.nameOffset_ = static_cast<std::uint32_t>(names_.size());
    entry.nameLength_ = static_cast<std::uint16_t>(name.size());
    names_.append(name);
    return &entry;
}

std::vector<std::string> DirEntries::finishListing() {
    listed_.reset();
    auto byName = [this](const DirEntry& a, const DirEntry& b) { return nameOf(a) < nameOf(b); };
    // Stable, so that of a name listed twice the first listed comes first and stays.
    std::stable_sort(entries_.begin(), entries_.end(), byName);
    std::vector<std::string> repeated;
    auto same = [this](const DirEntry& a, const DirEntry& b) { return nameOf(a) == nameOf(b); };
    auto first = std::adjacent_find(entries_.begin(), entries_.end(), same);
    if (first != entries_.end()) {
        auto kept = first;
        for (auto it = first + 1; it != entries_.end(); ++it) {
            if (same(*it, *kept))
                repeated.emplace_back(nameOf(*it));
            else
                *++kept = std::move(*it);
        }
        // The dropped names' bytes stay in names_ unused: a repeat is rare and short-lived.
        entries_.erase(kept + 1, entries_.end());
    }
    entries_.shrink_to_fit();
    names_.shrink_to_fit();
    return repeated;
}

DirEntries::const_iterator DirEntries::find(std::string_view name) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [this](const DirEntry& e, std::string_view n) { return nameOf(e) < n; });
    return const_iterator(this, it != entries_.end() && nameOf(*it) == name ? it : entries_.end());
}

const DirEntry& DirEntries::at(std::string_view name) const {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("no entry named " + std::string(name));
    return it->second;
}

KwChildren::KwChildren(DirWorkItem i) : item(std::move(i)), listFailed(false) {}

bool scanStopRequested(const char* flag) { return flag && __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0; }

std::string joinLocal(const std::string& parent, const std::string& name) {
    if (!parent.empty() && parent.back() == '/') return parent + name;
    std::string out;
    out.reserve(parent.size() + 1 + name.size());
    out.append(parent).append(1, '/').append(name);
    return out;
}

void setListFailureHook(ListFailureHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
    g_hookSet.store(static_cast<bool>(g_hook), std::memory_order_release);
}

FolderReader::~FolderReader() {
    if (dir_) ::closedir(dir_);
}

int FolderReader::open(const std::string& path, bool followLink) {
    if (int injected = injectedFailure(path)) return error_ = injected;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!followLink) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return error_ = (errno == ELOOP ? ENOTDIR : errno);
    dir_ = ::fdopendir(fd);
    if (!dir_) {
        error_ = errno;
        ::close(fd);
        return error_;
    }
    return 0;
}

const char* FolderReader::next() {
    if (!dir_) return nullptr;
    for (;;) {
        errno = 0;
        struct dirent* d = ::readdir(dir_);
        if (!d) {
            if (errno != 0) error_ = errno;
            return nullptr;
        }
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        return n;
    }
}

int FolderReader::fd() const { return dir_ ? ::dirfd(dir_) : -1; }

int FolderListing::read(const std::string& path, bool followLink) {
    names_.clear();
    offsets_.clear();
    facts_.clear();
    FolderReader reader;
    if ((error_ = reader.open(path, followLink)) != 0) return error_;
    struct stat st;
    while (const char* name = reader.next()) {
        Facts facts;
        if (::fstatat(reader.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            facts.error = errno;
        } else {
            facts.mode = st.st_mode;
            facts.device = st.st_dev;
            facts.inode = st.st_ino;
            facts.size = st.st_size;
            facts.modified = st.st_mtim;
        }
        offsets_.push_back(static_cast<std::uint32_t>(names_.size()));
        names_.append(name).push_back('\0');
        facts_.push_back(facts);
    }
    error_ = reader.error();
    return 0;
}

void ExcludedFolders::set(const std::vector<std::string>& paths) {
    ids_.clear();
    for (const std::string& path : paths) {
        struct stat st;
        if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            ids_.emplace(st.st_dev, st.st_ino);
    }
}

bool ExcludedFolders::contains(dev_t device, ino_t inode) const {
    return !ids_.empty() && ids_.count(std::make_pair(device, inode)) > 0;
}

bool ExcludedFolders::isOneOf(const std::string& path) const {
    if (ids_.empty()) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && contains(st.st_dev, st.st_ino);
}

Admission admitEntry(const char* diskName, const FolderListing::Facts& facts, const DirWorkItem& folder,
                     bool checkDotDot, const ExcludedFolders& excluded, KwChildren& out,
                     std::vector<std::string>& badNames, DirWorkItem& newItem, bool& descend,
                     Poco::Logger& log, const char* logWho) {
    descend = false;
    const std::string onDisk(diskName);
    // Ours, whether hidden files are synced or not: a download being written must never go up
    // as a file of its own.
    if (Platform::isAtomicTempName(onDisk)) return Admission::Refused;
    std::string name;
    if (!Brisel::Util::toNfc(onDisk, name)) {
        // Not UTF-8: the server cannot hold it and NFC cannot compare it.
        badNames.push_back(joinLocal(folder.fullPath, onDisk));
        return Admission::Refused;
    }
    // Names the server refuses. They are legal here, so the user is told rather than left
    // wondering why the file never arrives.
    if (name[0] == '~' || hasForbiddenChar(name) || (checkDotDot && name.find("..") != std::string::npos) ||
        name == ".cache" || name.find(".tmp.part") != std::string::npos || isBlankByte(name.front()) ||
        isBlankByte(name.back())) {
        badNames.push_back(joinLocal(folder.fullPath, onDisk));
        return Admission::Refused;
    }

    DirEntry* added = out.children.add(name, onDisk == name, DirEntry::TYPE_FILE);
    if (!added) {
        // A second name equal to an earlier one after NFC: both would be the same item on the
        // server. The first listed stays; this one is reported and not descended into.
        badNames.push_back(joinLocal(folder.fullPath, onDisk));
        return Admission::Refused;
    }
    DirEntry& entry = *added;
    if (onDisk != name) entry.diskName = onDisk;

    if (facts.error != 0) {
        log.error(std::string(logWho) + " : Caught Exception " + std::strerror(facts.error) + ": " +
                  joinLocal(folder.fullPath, onDisk));
        entry.modified.update();
        return Admission::Failed;  // the error entry stays in children
    }

    entry.hidden = name[0] == '.';
    entry.extension = sharedExtension(name);
    entry.modified = Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(facts.modified.tv_sec) * 1000000 +
                                     facts.modified.tv_nsec / 1000);
    if (S_ISDIR(facts.mode)) {
        entry.type = DirEntry::TYPE_FOLDER;
        entry.size = 0;
        entry.error = false;
        entry.excluded = excluded.contains(facts.device, facts.inode);
        if (entry.excluded)
            log.information("Not listing the program's own data folder: " +
                            joinLocal(folder.fullPath, onDisk));
        else if (!entry.hidden) {
            descend = true;
            newItem.relativePath = folder.relativePath.empty() ? name : folder.relativePath + "/" + name;
            newItem.fullPath = joinLocal(folder.fullPath, onDisk);
        }
        return Admission::Folder;
    }
    entry.type = DirEntry::TYPE_FILE;
    entry.size = static_cast<Poco::UInt64>(facts.size);
    entry.link = S_ISLNK(facts.mode);
    entry.special = !entry.link && !S_ISREG(facts.mode);
    entry.error = false;
    return Admission::NotFolder;
}

void endListing(KwChildren& folder, std::vector<std::string>& badNames) {
    for (const std::string& name : folder.children.finishListing())
        badNames.push_back(joinLocal(folder.item.fullPath, name));
}

}  // namespace Sync
}  // namespace Brisel
