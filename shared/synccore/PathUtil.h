// Path helpers used all over the program: separators at either end of a path, splitting, the
// program's folders, special folders, folder creation, and the mapping between server paths,
// the display paths the user sees and local paths under a sync folder.
//
// Local paths are native: '/' is the separator these functions add. Where a rule says "both
// separators", '\' is accepted as well, because paths stored by older clients and paths typed
// on other systems carry it. Server paths always use '/'. The pure text conversions
// (toDoubleBackslashPath, toLongPath, isUncPath, toBackslashes, toForwardSlashes) keep their
// exact textual behaviour whatever the platform; they never match native paths.
#pragma once

#include <Poco/File.h>

#include <string>

namespace Brisel {
namespace Util {

// ---- Separators --------------------------------------------------------------------------------

// Every trailing '/' and '\' removed, then one '/' appended; an empty path gives "".
void ensureTrailingBackslash(const std::string& path, std::string& out);
std::string withTrailingSeparator(const std::string& path);
std::string trimTrailingSeparators(const std::string& path);

// Removes one trailing separator ('/' or '\') in place; "/" itself stays the root.
void removeEndingSeparator(std::string& path);

// One leading (trailing) '/' or '\' dropped from a path of two or more characters.
std::string withoutLeadingSeparator(const std::string& path);
std::string withoutTrailingSeparator(const std::string& path);

// Cuts the path at every '/' and '\' (empty pieces kept). The last piece is assigned to `name`;
// every other piece, each followed by '/', is appended to `folder` (pass it empty). An empty
// path leaves both untouched.
void splitPath(const std::string& path, std::string& name, std::string& folder);

// Pure text conversions.
std::string toDoubleBackslashPath(const std::string& path);  // each '/' and '\' -> two '\'
std::string toLongPath(const std::string& path);             // "\\?\" or "\\?\UNC\" form
bool isUncPath(const std::string& path);                     // "\\server..." (not "\\?\X:")
std::string toBackslashes(const std::string& path);          // every '/' -> '\'
std::string toForwardSlashes(const std::string& path);       // every '\' -> '/'

// ---- Program and user folders ------------------------------------------------------------------

std::string getExecutableFolder();  // folder of the running program, no trailing separator
std::string getModuleFilePath();    // the same
std::string getProgramDirectory();  // getExecutableFolder made absolute
// Makes the program folder the current folder (so relative names such as "localconfig.xml"
// resolve against it) and returns it.
std::string setCurrentDirectoryToProgramFolder();

// The shell-folder numbers callers pass to getSpecialFolder.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005;  // Documents
constexpr int CSIDL_MYMUSIC = 0x000d;
constexpr int CSIDL_MYVIDEO = 0x000e;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_TEMPLATES = 0x0015;
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;

// The user's folder for that number (XDG user dirs and base dirs); "" for a number we do not know.
std::string getSpecialFolder(int csidl);
std::string getDesktopFolder();
std::string getDocumentsFolder();

// Creates the folder and every missing parent. Failures are logged (logger "root") and not
// raised: callers test for the folder afterwards.
void createDirectories(Poco::File folder);

// ---- Server paths ------------------------------------------------------------------------------

// Server path -> display path ("My Files/...", "Shared with Me/...", the team-folder name, and,
// unless `leaveOutExternal`, the network-folder name for "/EXTERNAL/..."). "" when it has none.
std::string mapRemotePathToDisplay(const std::string& user, const std::string& serverPath,
                                   const std::string& networkFolderName, const std::string& teamFolderName,
                                   const std::string& teamFolderAccount, bool leaveOutExternal);
// The same with network folders left out.
std::string mapRemotePathToDisplay(const std::string& user, const std::string& serverPath,
                                   const std::string& teamFolderName, const std::string& teamFolderAccount);

// Display path -> server path; "" for a display path that maps to nothing. With
// `leaveOutExternal` the network-folder name is not recognised.
std::string mapDisplayPathToRemote(const std::string& user, const std::string& displayPath,
                                   const std::string& networkFolderName, const std::string& teamFolderName,
                                   const std::string& teamFolderAccount, bool leaveOutExternal = false);

// The local path of a server path at or below `serverRoot`, placed below `localRoot` with '/'
// separators and no trailing separator. Server paths come from the server and are not trusted:
// a path outside the root, or one with an empty, "." or ".." component, a '\' or a control
// character in a component, gives "" (callers skip it), as does an empty local root.
std::string remoteToLocalPath(const std::string& serverPath, const std::string& serverRoot,
                              const std::string& localRoot);

// root + "/" + relative, for a local path made from server data (a record's relative local
// path): every '/'-separated component of `relative` must pass isSafePathComponent. An empty
// relative path gives the root itself. "" when a component is refused or the root is empty.
std::string joinUnderRoot(const std::string& root, const std::string& relative);

// Whether a server-supplied name may become one local path component: not empty, not "." or
// "..", and free of '/', '\', NUL and other control characters.
bool isSafePathComponent(const std::string& component);

// The part of server path `path` below server root `root`: the path with as many leading bytes
// cut as the root has without its trailing '/'s, then without the '/'s left at either end; ""
// when nothing is left. '/' is the only separator ('\' is part of a name on the server). The
// prefix itself is not compared: callers vet the path against the root first.
std::string getRelativePath(const std::string& path, const std::string& root);

// base + "/" + relative (with '\' turned into '/'), one trailing separator dropped; "" when both
// are empty. The local root of the three-argument form is not used.
std::string joinRemotePath(const std::string& relativePath, const std::string& serverBase);
std::string joinRemotePath(const std::string& relativePath, const std::string& serverBase,
                           const std::string& localRoot);

// Like splitPath with '/' as the only separator and '/' appended to the parent.
void splitRemotePath(const std::string& serverPath, std::string& name, std::string& parent);

}  // namespace Util
}  // namespace Brisel
