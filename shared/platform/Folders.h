// Where things live on this machine: the stand-ins for the desktop platform's special folders,
// its environment lookups and the program's own folder.
//   %APPDATA%     -> configHome()   ($XDG_CONFIG_HOME, default ~/.config)
//   %TEMP%/%TMP%  -> tempFolder()   ($TMPDIR, default /tmp)
//   Desktop, Documents, ... -> userFolder() (XDG user dirs)
//   program folder -> executableFolder() (the folder of /proc/self/exe)
#pragma once

#include <string>

namespace Platform {

std::string homeFolder();      // $HOME, else the password database entry
std::string configHome();      // $XDG_CONFIG_HOME (absolute), else ~/.config
std::string dataHome();        // $XDG_DATA_HOME (absolute), else ~/.local/share
std::string cacheHome();       // $XDG_CACHE_HOME (absolute), else ~/.cache
std::string tempFolder();      // $TMPDIR, else /tmp; no trailing '/'
// $XDG_RUNTIME_DIR (absolute), else "<cacheHome>/Quenzar/runtime": a folder of the user's own,
// never the shared temporary folder, where other users may create names first.
std::string runtimeFolder();
// The machine-wide configuration folder (the stand-in for the local machine's registry hive and
// the all-users start-up entries): the first absolute entry of $XDG_CONFIG_DIRS, else /etc/xdg.
std::string machineConfigFolder();

enum class UserFolder { Desktop, Documents, Downloads, Music, Pictures, Videos, Templates, PublicShare };

// The XDG user folder as $XDG_CONFIG_HOME/user-dirs.dirs names it ("$HOME/..." or an absolute
// path), else the usual default under the home folder ("Desktop", "Documents", ...).
std::string userFolder(UserFolder which);

std::string executablePath();    // the running program file, "" when it cannot be read
std::string executableFolder();  // its folder, no trailing '/'

std::string currentUserName();   // the login name of the effective user, "" when unknown

// The value of an environment variable, with the desktop platform's names mapped to ours:
// APPDATA and LOCALAPPDATA -> configHome() and dataHome(), TEMP and TMP -> tempFolder(),
// USERPROFILE -> homeFolder(), USERNAME -> currentUserName(). Other names are looked up as they
// are. `found` tells whether the name had a value.
std::string environmentValue(const std::string& name, bool* found = nullptr);

// Expands every %NAME% whose name has a value (see environmentValue); a %NAME% without a value
// and a lone '%' are left as they stand.
std::string expandEnvironmentStrings(const std::string& text);

}  // namespace Platform
