/*
 * Builds the environment and settings file a desktop process is started with, and finds out how a
 * window of that process stands on the X display. Both halves of the set-up take XDG_CONFIG_HOME
 * from the same ServiceInstall, so the settings lie where the process is told to look. The
 * window's state is read out of the text that xwininfo and xprop print, run through popen().
 */
#include "ProgramWithServerSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "synccore/VariantRow.h"

namespace dunmere::test {

namespace {

// The output of a command, "" when it cannot be run.
std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return "";
    std::string text;
    // A line longer than 511 characters arrives in pieces, which += joins again.
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get())) text += buffer.data();
    return text;
}

}  // namespace

std::map<std::string, std::string> desktopEnvironment(const ServiceInstall& install) {
    std::map<std::string, std::string> env = install.environment();
    if (const char* display = std::getenv("DISPLAY")) env["DISPLAY"] = display;
    env["NO_AT_BRIDGE"] = "1";
    env["GDK_BACKEND"] = "x11";
    env["DUNMERE_TEST_WORKER_WAIT_MS"] = "50";
    return env;
}

void pointDunmereAtTheInstallation(const ServiceInstall& install,
                                   const std::map<std::string, std::string>& extra) {
    const std::string folder = install.environment().at("XDG_CONFIG_HOME") + "/NimbrelOstrel";
    makeDirs(folder);
    Brisel::Data::VariantRow row;
    row["syncclientlocation"] = Brisel::Data::Variant(install.data());
    row["ipcport"] = Brisel::Data::Variant("0");
    row["checkupdates"] = Brisel::Data::Variant(false);
    // Extras come last, so one named "ipcport" replaces the "0" set above.
    for (const auto& [name, value] : extra) row[name] = Brisel::Data::Variant(value);
    ASSERT_TRUE(row.writeXmlFile(folder + "/syncclientconfig.xml"));
}

std::string mapState(const std::string& title, int pid) {
    const std::string list = commandOutput("xwininfo -root -children 2>/dev/null");
    const std::string quoted = "\"" + title + "\"";
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(quoted);
        if (at == std::string::npos) continue;
        std::string id;
        std::istringstream(line) >> id;
        if (id.rfind("0x", 0) != 0) continue;
        const std::string owner = commandOutput("xprop -id " + id + " _NET_WM_PID 2>/dev/null");
        // The newline ends the number: for pid 12, "= 12\n" does not match "= 123\n".
        if (owner.find("= " + std::to_string(pid) + "\n") == std::string::npos) continue;
        const std::string text = commandOutput("xwininfo -id " + id + " 2>/dev/null");
        // A window in neither state, such as IsUnviewable, does not end the search; the next line
        // of the list is tried.
        if (text.find("Map State: IsViewable") != std::string::npos) return "viewable";
        if (text.find("Map State: IsUnMapped") != std::string::npos) return "unmapped";
    }
    return "";
}

}  // namespace dunmere::test
