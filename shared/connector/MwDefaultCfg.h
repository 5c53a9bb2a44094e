// The administrator's default settings for every user of the machine: text values in the
// machine-wide defaults file (platform/Registry.h, machineDefaultsFile), read once per object.
// The program never writes that file. Each user makes an object when it needs a default, asks,
// and drops it, so a changed file takes effect the next time.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Nimbrel {

// The login name of the user the process runs as; "" when unknown.
std::string getCurrentUserName();
// The user's Documents folder.
std::string getDocumentsFolder();

class MwDefaultCfg {
public:
    // Loads the text values, each with %NAME% environment references expanded. A value of
    // another type is skipped; a missing or unreadable file gives no values.
    MwDefaultCfg();
    virtual ~MwDefaultCfg();

    // The stored text, "" when absent. Names are case-sensitive.
    std::string get(const std::string& name) const;
    // expandVariables of the stored text, "" when absent.
    std::string getExpanded(const std::string& name) const;
    // Appends every name, in ascending byte order, without clearing `names`.
    void getKeys(std::vector<std::string>& names) const;

    // "${USER}" -> getCurrentUserName(), then "${HOME}" -> getDocumentsFolder(); exact case.
    static std::string expandVariables(const std::string& text);
    static void expandVariables(std::string& out, const std::string& text);

private:
    std::map<std::string, std::string> values;
};

}  // namespace Nimbrel
