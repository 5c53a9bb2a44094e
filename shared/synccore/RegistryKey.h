// One key of the per-user or machine-wide settings store (the registry stand-in of
// platform/Registry.h), with string values. The desktop program keeps two things there: the
// program folder and local web service port ("location", "ipcport") for other processes, and
// its start-at-log-in entry, which lives in the autostart folder.
//
// Per-user keys (kinds 0 and 2) are created when missing and may be written. Machine-wide keys
// (kinds 1 and 3) belong to the administrator: they are only read, and writes do nothing.
// A key that cannot be opened answers every read with the default and ignores every write.
#pragma once

#include <string>

class RegistryKey {
public:
    enum Kind : unsigned {
        CurrentUser = 0,      // Software\<company>\<application>
        LocalMachine = 1,     // the same, machine-wide
        CurrentUserRun = 2,   // start at log-in: value name -> autostart entry, text -> its command
        LocalMachineRun = 3,  // the all-users start-up entries
    };

    // For kinds 0 and 1 an empty application name leaves the key closed; the company may be
    // empty. Kinds 2 and 3 use neither name.
    RegistryKey(unsigned kind, const std::string& applicationName, const std::string& companyName);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool ok() const { return ok_; }

    // out = default; then, when the key is open and holds the value, out = the value and true.
    bool readString(const std::string& name, std::string& out, const std::string& defaultValue);
    void writeString(const std::string& name, const std::string& text);
    void deleteValue(const std::string& name);

private:
    bool writable() const { return ok_ && (kind_ == CurrentUser || kind_ == CurrentUserRun); }

    unsigned kind_;
    bool ok_ = true;
    std::string file_;  // the key file, for kinds 0 and 1
};
