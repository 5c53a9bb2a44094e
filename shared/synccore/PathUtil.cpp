/*
 * Rewrites paths as text and maps server paths to display names and local paths and back; a few
 * functions touch the system to find the program's or user's folders, create folders or change the
 * current one. General path helpers cut at both '/' and '\', while the server path functions cut
 * at '/' alone. The mapping functions go piece by piece through splitKeepingEmpty and answer with
 * an empty string when a path has no counterpart, so callers must check for that before using the
 * result. Where a server name becomes part of a local path, each component is vetted first.
 */
#include "synccore/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <unistd.h>

#include <vector>

#include "platform/Folders.h"

namespace Brisel {
namespace Util {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Cuts at every character of `separators`; consecutive separators give empty pieces, and a
// trailing separator gives a final empty piece.
std::vector<std::string> splitKeepingEmpty(const std::string& text, const char* separators) {
    // There is at least one piece, even for empty text, so callers may use back() unchecked. "/a/"
    // gives "", "a" and "".
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        auto pos = text.find_first_of(separators, start);
        if (pos == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// An empty path leaves both outputs untouched, and `folder` is appended to, so text already in it
// stays in front. "/a/b" adds "/a/" to `folder` and sets `name` to "b"; "a/b/" adds "a/b/" and
// sets an empty name.
void splitWith(const std::string& path, const char* separators, char appended, std::string& name,
               std::string& folder) {
    if (path.empty()) return;
    auto pieces = splitKeepingEmpty(path, separators);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        folder += pieces[i];
        folder += appended;
    }
    name = pieces.back();
}

}  // namespace

// The result ends in exactly one '/', whichever separators stood there: "a\//" and "a" both give
// "a/", and "/" stays "/". An empty path stays empty, since adding a separator would turn it into
// the root.
void ensureTrailingBackslash(const std::string& path, std::string& out) {
    if (path.empty()) {
        out.clear();
        return;
    }
    // Working on a copy lets `path` and `out` be the same string.
    std::string result = path;
    while (!result.empty() && isSeparator(result.back())) result.pop_back();
    result += '/';
    out = result;
}

std::string withTrailingSeparator(const std::string& path) {
    std::string out;
    ensureTrailingBackslash(path, out);
    return out;
}

std::string trimTrailingSeparators(const std::string& path) { return withTrailingSeparator(path); }

void removeEndingSeparator(std::string& path) {
    try {
        // The root keeps its separator: without it the path would name the current folder.
        if (path.size() > 1 && isSeparator(path.back())) path.erase(path.size() - 1);
    } catch (...) {
        Poco::Logger::root().error(
            "Brisel::Util::removeEndingSeparatorException in Util::removeEndingSeparator");
    }
}

std::string withoutLeadingSeparator(const std::string& path) {
    if (path.size() > 1 && isSeparator(path.front())) return path.substr(1);
    return path;
}

// At most one separator goes, so "a//" gives "a/", and a lone "/" is kept.
std::string withoutTrailingSeparator(const std::string& path) {
    if (path.size() > 1 && isSeparator(path.back())) return path.substr(0, path.size() - 1);
    return path;
}

void splitPath(const std::string& path, std::string& name, std::string& folder) {
    splitWith(path, "/\\", '/', name, folder);
}

std::string toDoubleBackslashPath(const std::string& path) {
    if (path.empty()) return "";
    auto pieces = splitKeepingEmpty(path, "/\\");
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // The literal is two backslash characters, and empty pieces count too: "a/b" gets two
        // between the names, "a//b" four.
        if (i) out += "\\\\";
        out += pieces[i];
    }
    return out;
}

bool isUncPath(const std::string& path) {
    // "\\server\share" and "\\?\UNC\server\share" name network shares; "\\?\C:\..." is a
    // prefixed drive path.
    if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return false;
    // The prefix compared is eight characters long; a shorter path simply compares unequal and is
    // no share.
    if (path.size() > 2 && path[2] == '?') return path.compare(0, 8, "\\\\?\\UNC\\") == 0;
    return true;
}

// "C:\a" becomes "\\?\C:\a" and "\\server\share" becomes "\\?\UNC\server\share", its own two
// leading backslashes dropped. The path must not carry the prefix yet.
std::string toLongPath(const std::string& path) {
    if (!isUncPath(path)) return "\\\\?\\" + path;
    if (path.compare(0, 2, "\\\\") == 0) return "\\\\?\\UNC\\" + path.substr(2);
    return path;
}

std::string toBackslashes(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string toForwardSlashes(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string getExecutableFolder() { return Platform::executableFolder(); }

std::string getModuleFilePath() { return getExecutableFolder(); }

// A folder that Poco cannot parse or make absolute is returned as the platform gave it.
std::string getProgramDirectory() {
    std::string folder = getExecutableFolder();
    try {
        return Poco::Path(folder).absolute().toString();
    } catch (...) {
        return folder;
    }
}

// The current folder belongs to the whole process, so this changes how relative names resolve in
// all threads. The program folder is returned even when the change failed.
std::string setCurrentDirectoryToProgramFolder() {
    std::string folder = getExecutableFolder();
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
        // Relative names then resolve against the old current folder, as before.
    }
    return folder;
}

// Translates the Windows folder codes to this platform's folders; a code without a case here gives
// an empty string.
std::string getSpecialFolder(int csidl) {
    using Platform::UserFolder;
    switch (csidl) {
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY:
            return Platform::userFolder(UserFolder::Desktop);
        case CSIDL_PERSONAL:
            return Platform::userFolder(UserFolder::Documents);
        case CSIDL_MYMUSIC:
            return Platform::userFolder(UserFolder::Music);
        case CSIDL_MYVIDEO:
            return Platform::userFolder(UserFolder::Videos);
        case CSIDL_MYPICTURES:
            return Platform::userFolder(UserFolder::Pictures);
        case CSIDL_TEMPLATES:
            return Platform::userFolder(UserFolder::Templates);
        case CSIDL_APPDATA:
            return Platform::configHome();
        case CSIDL_LOCAL_APPDATA:
            return Platform::dataHome();
        case CSIDL_PROFILE:
            return Platform::homeFolder();
        default:
            return "";
    }
}

std::string getDesktopFolder() { return getSpecialFolder(CSIDL_DESKTOP); }

std::string getDocumentsFolder() { return getSpecialFolder(CSIDL_PERSONAL); }

// Recurses up to the nearest existing folder and creates the missing levels on the way back: with
// only "/a" there, "/a/b/c" makes "/a/b" first. makeDirectory lets depth() count the last name as
// well; otherwise "/a/b" would count as one level and its parent would be skipped. Failures are
// logged and not reported to the caller, who must check for the folder if it matters.
void createDirectories(Poco::File folder) {
    try {
        if (folder.exists()) return;
        Poco::Path path(folder.path());
        path.makeDirectory();
        // A parent exists for every level below the first: the first level's parent is the root
        // (or, for a relative path, the current folder), which is there already.
        if (path.depth() > 1) createDirectories(Poco::File(Poco::Path(path).makeParent()));
        // If another thread or process made the folder since the check above, this returns false
        // and does not throw.
        folder.createDirectory();
    } catch (Poco::Exception& e) {
        Poco::Logger::root().error("Brisel::Util::createDirectoriesException" + e.displayText());
    }
}

// ---- Server paths ------------------------------------------------------------------------------

namespace {

// Leading, trailing and doubled slashes vanish: "/ann//docs/" gives "ann" and "docs".
std::vector<std::string> nonEmptyPieces(const std::string& path) {
    std::vector<std::string> pieces;
    for (auto& p : splitKeepingEmpty(path, "/"))
        if (!p.empty()) pieces.push_back(std::move(p));
    return pieces;
}

// Returns `head` alone when `first` is past the last piece, as for a path that names just the top
// folder.
std::string joinFrom(std::string head, const std::vector<std::string>& pieces, size_t first) {
    for (size_t i = first; i < pieces.size(); ++i) head += "/" + pieces[i];
    return head;
}

// Decides whether one server name may become one local name. "." and ".." would move the path
// elsewhere, and a separator inside the name would add a level.
bool isSafeComponent(const std::string& c) {
    if (c.empty() || c == "." || c == "..") return false;
    // The bytes must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be
    // negative, fall below 0x20 and get every non-ASCII name refused.
    for (unsigned char ch : c)
        if (ch == '\\' || ch == '/' || ch < 0x20 || ch == 0x7f) return false;
    return true;
}

}  // namespace

// The first piece picks the display folder and the rest is carried over: for user "ann",
// "/ann/docs/a.txt" becomes "My Files/docs/a.txt".
std::string mapRemotePathToDisplay(const std::string& user, const std::string& serverPath,
                                   const std::string& networkFolderName, const std::string& teamFolderName,
                                   const std::string& teamFolderAccount, bool leaveOutExternal) {
    auto p = nonEmptyPieces(serverPath);
    if (p.empty()) return "";
    if (p[0] == user) return joinFrom("My Files", p, 1);
    if (p[0] == "SHARED") {
        // Must come before the general shared case, which would otherwise show the team folder
        // under "Shared with Me". An empty account never matches, because the pieces are not
        // empty.
        if (p.size() > 1 && p[1] == teamFolderAccount) return joinFrom(teamFolderName, p, 2);
        return joinFrom("Shared with Me", p, 1);
    }
    if (p[0] == "EXTERNAL" && !leaveOutExternal && !networkFolderName.empty())
        return joinFrom(networkFolderName, p, 1);
    return "";
}

std::string mapRemotePathToDisplay(const std::string& user, const std::string& serverPath,
                                   const std::string& teamFolderName, const std::string& teamFolderAccount) {
    // With external paths left out, anything under "/EXTERNAL" gives an empty string.
    return mapRemotePathToDisplay(user, serverPath, "", teamFolderName, teamFolderAccount, true);
}

std::string mapDisplayPathToRemote(const std::string& user, const std::string& displayPath,
                                   const std::string& networkFolderName, const std::string& teamFolderName,
                                   const std::string& teamFolderAccount, bool leaveOutExternal) {
    auto d = nonEmptyPieces(displayPath);
    if (d.empty()) return "";
    if (d[0] == "My Files") return joinFrom("/" + user, d, 1);
    if (d[0] == "Shared with Me") {
        // The second piece is the name below "/SHARED", and an item under it is required: "Shared
        // with Me/bob" maps to nothing, "Shared with Me/bob/docs" to "/SHARED/bob/docs". The team
        // account is refused because its items are displayed under the team folder's name.
        if (d.size() < 3 || d[1] == teamFolderAccount) return "";
        return joinFrom("/SHARED", d, 1);
    }
    if (d[0] == teamFolderName) {
        // Without a team-folder account there is no team folder on the server to map to.
        if (d.size() < 2 || teamFolderAccount.empty()) return "";
        return joinFrom("/SHARED/" + teamFolderAccount, d, 1);
    }
    if (!leaveOutExternal && d[0] == networkFolderName) {
        if (d.size() < 2) return "";
        return joinFrom("/EXTERNAL", d, 1);
    }
    return "";
}

// With root "/ann/docs/" and local root "/home/ann/D", "/ann/docs/a/b" gives "/home/ann/D/a/b".
std::string remoteToLocalPath(const std::string& serverPath, const std::string& serverRoot,
                              const std::string& localRoot) {
    if (localRoot.empty()) return "";
    std::string root = serverRoot;
    while (!root.empty() && root.back() == '/') root.pop_back();
    std::string local = localRoot;
    while (local.size() > 1 && local.back() == '/') local.pop_back();

    if (serverPath == root || serverPath == root + "/") return local;
    // Comparing with the slash included keeps "/ann/docs2" from passing as an item below
    // "/ann/docs".
    if (serverPath.compare(0, root.size() + 1, root + "/") != 0) return "";
    // Not empty here, since the root with one slash returned above; back() relies on that.
    std::string relative = serverPath.substr(root.size() + 1);
    // A folder path may come with one trailing '/'; a second one leaves an empty component.
    if (relative.back() == '/') relative.pop_back();
    for (const auto& component : splitKeepingEmpty(relative, "/"))
        if (!isSafeComponent(component)) return "";
    // A local root of "/" is left out so that the result does not start with "//".
    return (local == "/" ? "" : local) + "/" + relative;
}

bool isSafePathComponent(const std::string& component) { return isSafeComponent(component); }

// Stricter than remoteToLocalPath about slashes: a leading or trailing '/' in `relative` makes an
// empty component, so "a/" is refused. An empty `relative` names the root itself.
std::string joinUnderRoot(const std::string& root, const std::string& relative) {
    if (root.empty()) return "";
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (relative.empty()) return base;
    for (const auto& component : splitKeepingEmpty(relative, "/"))
        if (!isSafeComponent(component)) return "";
    return (base == "/" ? "" : base) + "/" + relative;
}

// Cuts by the root's length without comparing the text, so `path` must already be known to lie
// below `root`. For "/ann/docs/a/" and "/ann/docs//" nine characters go, "/a/" remains and "a" is
// returned.
std::string getRelativePath(const std::string& path, const std::string& root) {
    // The same reading of a server root as remoteToLocalPath's, which vets these paths first: on
    // the server '\' is part of a name, and a root written with any number of trailing '/' names
    // the same folder. Cutting by another rule would misplace every item below such a root.
    const auto lastOfRoot = root.find_last_not_of('/');
    const std::size_t rootLength = lastOfRoot == std::string::npos ? 0 : lastOfRoot + 1;
    if (rootLength >= path.size()) return "";
    const std::string rest = path.substr(rootLength);
    const auto first = rest.find_first_not_of('/');
    if (first == std::string::npos) return "";
    return rest.substr(first, rest.find_last_not_of('/') - first + 1);
}

// Backslashes are turned only in the relative part. An empty one leaves "/ann/", whose last slash
// is then removed to give "/ann".
std::string joinRemotePath(const std::string& relativePath, const std::string& serverBase) {
    if (relativePath.empty() && serverBase.empty()) return "";
    return withoutTrailingSeparator(serverBase + "/" + toForwardSlashes(relativePath));
}

std::string joinRemotePath(const std::string& relativePath, const std::string& serverBase,
                           const std::string& /*localRoot*/) {
    return joinRemotePath(relativePath, serverBase);
}

// A backslash stays in the name here, unlike in splitPath: "/ann/a\b" gives the name "a\b" and the
// parent "/ann/".
void splitRemotePath(const std::string& serverPath, std::string& name, std::string& parent) {
    splitWith(serverPath, "/", '/', name, parent);
}

}  // namespace Util
}  // namespace Brisel
