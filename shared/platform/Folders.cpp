/*
 * Works out folder paths and the user's name from environment variables, falling back to the
 * password database or fixed defaults. homeFolder is the base for the defaults of configHome,
 * dataHome and cacheHome, and runtimeFolder falls back further to a path below cacheHome.
 * userFolder reads its setting from a file under configHome. expandEnvironmentStrings replaces
 * names through environmentValue, which sends the desktop platform's names to these same
 * functions. Nothing is cached, so each call sees the environment as it is then, and no folder is
 * created or checked for existence here.
 */
#include "platform/Folders.h"

#include <cstdlib>
#include <fstream>

#include <pwd.h>
#include <unistd.h>

namespace Platform {

namespace {

// An empty value counts as unset, and so does a relative one while mustBeAbsolute holds, because a
// relative path would change meaning with the working directory.
std::string envOr(const char* name, const std::string& fallback, bool mustBeAbsolute = true) {
    const char* v = std::getenv(name);
    if (v && *v && (!mustBeAbsolute || v[0] == '/')) return v;
    return fallback;
}

// Callers append "/name" to these results. "/tmp//" becomes "/tmp", but a lone "/" is kept, since
// stripping it would leave an empty path.
std::string stripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

const passwd* passwordEntry() { return ::getpwuid(::geteuid()); }

}  // namespace

std::string homeFolder() {
    const char* h = std::getenv("HOME");
    if (h && *h) return stripTrailingSlashes(h);
    const passwd* pw = passwordEntry();
    return pw && pw->pw_dir ? stripTrailingSlashes(pw->pw_dir) : std::string("/");
}

std::string configHome() { return stripTrailingSlashes(envOr("XDG_CONFIG_HOME", homeFolder() + "/.config")); }
std::string dataHome() { return stripTrailingSlashes(envOr("XDG_DATA_HOME", homeFolder() + "/.local/share")); }
std::string cacheHome() { return stripTrailingSlashes(envOr("XDG_CACHE_HOME", homeFolder() + "/.cache")); }
std::string tempFolder() { return stripTrailingSlashes(envOr("TMPDIR", "/tmp")); }
std::string runtimeFolder() {
    return stripTrailingSlashes(envOr("XDG_RUNTIME_DIR", cacheHome() + "/Quenzar/runtime"));
}

std::string machineConfigFolder() {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs ? dirs : "";
    size_t start = 0;
    // The <= lets an empty list, or an empty entry after a final ':', go round once more; start
    // then becomes size + 1 and ends the loop. With "conf:/opt/xdg/:/b" the relative "conf" is
    // skipped and "/opt/xdg" is returned.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = stripTrailingSlashes(list.substr(start, end - start));
        if (!entry.empty() && entry[0] == '/') return entry;
        start = end + 1;
    }
    return "/etc/xdg";
}

std::string userFolder(UserFolder which) {
    const char* key = "";
    const char* fallback = "";
    switch (which) {
        case UserFolder::Desktop: key = "XDG_DESKTOP_DIR"; fallback = "Desktop"; break;
        case UserFolder::Documents: key = "XDG_DOCUMENTS_DIR"; fallback = "Documents"; break;
        case UserFolder::Downloads: key = "XDG_DOWNLOAD_DIR"; fallback = "Downloads"; break;
        case UserFolder::Music: key = "XDG_MUSIC_DIR"; fallback = "Music"; break;
        case UserFolder::Pictures: key = "XDG_PICTURES_DIR"; fallback = "Pictures"; break;
        case UserFolder::Videos: key = "XDG_VIDEOS_DIR"; fallback = "Videos"; break;
        case UserFolder::Templates: key = "XDG_TEMPLATES_DIR"; fallback = "Templates"; break;
        case UserFolder::PublicShare: key = "XDG_PUBLICSHARE_DIR"; fallback = "Public"; break;
    }
    const std::string home = homeFolder();
    // user-dirs.dirs holds lines of the form XDG_DESKTOP_DIR="$HOME/Desktop"; only "$HOME/..."
    // and absolute paths are valid there.
    std::ifstream in(configHome() + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        auto end = line.rfind('"');
        // For a line that stops right after the opening quote, rfind finds that quote at
        // prefix.size() - 1, so the line is skipped before the length below could underflow.
        if (end == std::string::npos || end < prefix.size()) continue;
        std::string value = line.substr(prefix.size(), end - prefix.size());
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the character after it taken literally; a backslash at
            // the very end stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        // substr(5) keeps the slash after "$HOME", so "$HOME/Desktop" with home "/home/u" gives
        // "/home/u/Desktop". A value of neither form lets the search go on to later lines.
        if (unescaped.compare(0, 5, "$HOME") == 0) return stripTrailingSlashes(home + unescaped.substr(5));
        if (!unescaped.empty() && unescaped[0] == '/') return stripTrailingSlashes(unescaped);
    }
    return home + "/" + fallback;
}

std::string executablePath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    // readlink writes no terminating null, so the string is built from the returned length.
    return std::string(buf, static_cast<size_t>(n));
}

std::string executableFolder() {
    std::string p = executablePath();
    auto pos = p.find_last_of('/');
    if (pos == std::string::npos) return p;
    return pos == 0 ? "/" : p.substr(0, pos);
}

std::string currentUserName() {
    const passwd* pw = passwordEntry();
    if (pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    const char* u = std::getenv("USER");
    return u ? u : "";
}

std::string environmentValue(const std::string& name, bool* found) {
    // The mapped names below always count as found and ignore a real variable of that name;
    // matching is case-sensitive.
    if (found) *found = true;
    if (name == "APPDATA") return configHome();
    if (name == "LOCALAPPDATA") return dataHome();
    if (name == "TEMP" || name == "TMP") return tempFolder();
    if (name == "USERPROFILE") return homeFolder();
    if (name == "USERNAME") return currentUserName();
    const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
    if (!v) {
        if (found) *found = false;
        return "";
    }
    return v;
}

// Inserted values are not scanned again, so a '%' inside one stays literal. In "a%b%TEMP%" the
// name "b" is unknown: "a%b" is written and the scan resumes at the second '%', which then opens
// TEMP.
std::string expandEnvironmentStrings(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string::npos) break;
        size_t close = text.find('%', open + 1);
        if (close == std::string::npos) break;
        out.append(text, i, open - i);
        std::string name = text.substr(open + 1, close - open - 1);
        bool found = false;
        std::string value = environmentValue(name, &found);
        if (found) {
            out += value;
            i = close + 1;
        } else {
            // Unknown names stay; the closing '%' may open the next name.
            out += '%';
            out += name;
            i = close;
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

}  // namespace Platform
