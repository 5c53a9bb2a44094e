// The stand-in for the desktop platform's registry: a key is an XML file of named, typed values.
//
//   <registrykey>
//     <value name="url" type="string">https://files.example.org</value>
//     <value name="maxthreads" type="number">4</value>
//   </registrykey>
//
// Types: "string", "expandstring", "link" (the three text types), "number", "qword", "binary",
// "multistring". Values keep the order of the file, which stands for the enumeration order.
//
// Per-user keys live under $XDG_CONFIG_HOME/Quenzar/ and may be written; the machine-wide key of
// administrator defaults is read-only to the program.
#pragma once

#include <string>
#include <vector>

namespace Platform {

struct RegistryValue {
    std::string name;
    std::string type;  // as written in the file
    std::string data;  // the element's text

    bool isText() const { return type == "string" || type == "expandstring" || type == "link"; }
};

class RegistryFile {
public:
    explicit RegistryFile(std::string path);

    const std::string& path() const { return path_; }

    enum class LoadResult {
        loaded,
        missing,
        unreadable,  // there, but could not be read now (permissions, descriptors, I/O)
        unparsable,  // read, but not a key file that parses
    };
    // Reads the file. Anything but `loaded` leaves no values held; `error` says why. Only an
    // unparsable file is damaged: an unreadable one must not be replaced or moved.
    LoadResult read(std::string* error = nullptr);
    bool load(std::string* error = nullptr) { return read(error) == LoadResult::loaded; }
    bool exists() const;

    const std::vector<RegistryValue>& values() const { return values_; }
    // The value of that exact name (case-sensitive), or null.
    const RegistryValue* find(const std::string& name) const;

    void setString(const std::string& name, const std::string& text);
    // Removes the value; false when there was none.
    bool remove(const std::string& name);

    // Writes the file atomically (0600), creating its folder (0700) when missing. False, with the
    // file untouched, when the key would not load back exactly as held (a name or value that is
    // not UTF-8, or holds a NUL); a value of white space only loads back empty, as always.
    bool save(std::string* error = nullptr) const;

private:
    std::string path_;
    std::vector<RegistryValue> values_;
};

// The file of a per-user key. The key path is the platform's ("Software\Quenzar\NimbrelSync"):
// a leading "Software\" and the company folder "Quenzar\" are dropped, the rest becomes the file
// name under $XDG_CONFIG_HOME/Quenzar/ ("NimbrelSync.xml"). Components that could leave that
// folder ("", ".", "..") are dropped.
std::string userKeyFile(const std::string& keyPath);

// The file of a machine-wide key, read-only to the program: the same naming as userKeyFile, under
// machineConfigFolder()/Quenzar/.
std::string machineKeyFile(const std::string& keyPath);

// The machine-wide file of administrator defaults: $DUNMERE_DEFAULTS_FILE when set, else
// /etc/xdg/Quenzar/Nimbrel/DefaultCfg.xml.
std::string machineDefaultsFile();

}  // namespace Platform
