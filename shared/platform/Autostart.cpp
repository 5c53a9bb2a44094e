/*
 * Builds, writes, reads and deletes the XDG desktop entry that starts the program at log-in. Text
 * passes through two layers on its way out: execLineFromArgv quotes the arguments into an Exec
 * line, then setAutostart escapes that line as a desktop entry value. Reading undoes the second
 * layer alone, so a caller gets back the Exec line as it was passed in, still quoted.
 */
#include "platform/Autostart.h"

#include <cerrno>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

namespace Platform {

namespace {

// A desktop entry's file name must not leave the autostart folder.
std::string safeName(const std::string& name) {
    std::string out;
    // The cast keeps UTF-8 bytes from 0x80 up, negative in a signed char, from counting as control
    // characters. Different names can end up alike: "a/b" and "a\b" both give "a_b".
    for (char c : name) out += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    return out;
}

// Desktop entry values escape these; Exec additionally has its own quoting (below).
std::string escapeValue(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

// Reverses escapeValue and also accepts \s for a space, which escapeValue does not write. An
// unknown escape yields the character after the backslash; a lone backslash at the end stays.
std::string unescapeValue(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n == 's' ? ' ' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string autostartFile(const std::string& name) { return configHome() + "/autostart/" + safeName(name) + ".desktop"; }

bool setAutostart(const std::string& name, const std::string& execLine, std::string* error) {
    std::string dir = configHome() + "/autostart";
    ::mkdir(configHome().c_str(), 0700);
    // The first mkdir's result is not looked at: without a config folder this one fails with
    // ENOENT.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create " + dir;
        return false;
    }
    std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" + escapeValue(name) + "\n"
        "Exec=" + escapeValue(execLine) + "\n"
        "X-GNOME-Autostart-enabled=true\n";
    return writeFileAtomically(autostartFile(name), content, 0644, error);
}

std::string machineAutostartFile(const std::string& name) {
    return machineConfigFolder() + "/autostart/" + safeName(name) + ".desktop";
}

bool readAutostart(const std::string& name, std::string& execLine) {
    return readAutostartFile(autostartFile(name), execLine);
}

bool readAutostartFile(const std::string& file, std::string& execLine) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // The first Exec line of the main group wins; those of other groups are passed over.
        if (inEntry && line.compare(0, 5, "Exec=") == 0) {
            execLine = unescapeValue(line.substr(5));
            return true;
        }
    }
    return false;
}

bool removeAutostart(const std::string& name) {
    std::string f = autostartFile(name);
    return ::unlink(f.c_str()) == 0 || errno == ENOENT;
}

std::string execLineFromArgv(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty()) line += ' ';
        bool plain = !arg.empty();
        for (char c : arg)
            if (!(isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' || c == '.' ||
                  c == '=' || c == ',' || c == ':'))
                plain = false;
        if (plain) {
            line += arg;
            continue;
        }
        // An empty argument is quoted too, so it keeps its place as "". The argument a\b becomes
        // "a\\b" here, and escapeValue later doubles both backslashes to four.
        line += '"';
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') line += '\\';
            line += c;
        }
        line += '"';
    }
    // '%' introduces field codes in Exec: a literal one is written twice.
    std::string out;
    for (char c : line) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace Platform
