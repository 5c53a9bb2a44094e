// Starting the program at log-in: the stand-in for the platform's "Run" value is an XDG autostart
// entry, $XDG_CONFIG_HOME/autostart/<name>.desktop, whose Exec line holds the command.
#pragma once

#include <string>
#include <vector>

namespace Platform {

std::string autostartFile(const std::string& name);
// The all-users entry of that name (machineConfigFolder()/autostart/<name>.desktop); the program
// only reads it.
std::string machineAutostartFile(const std::string& name);

// Writes (atomically) the autostart entry `name` with the given Exec line. False on failure.
bool setAutostart(const std::string& name, const std::string& execLine, std::string* error = nullptr);
// Reads the Exec line back; false when there is no entry (or no Exec line).
bool readAutostart(const std::string& name, std::string& execLine);
// Reads the Exec line of the desktop entry in `file`; false when there is none.
bool readAutostartFile(const std::string& file, std::string& execLine);
// Removes the entry; true when none is left.
bool removeAutostart(const std::string& name);

// An Exec line for an argument vector, quoted as desktop entries require.
std::string execLineFromArgv(const std::vector<std::string>& argv);

}  // namespace Platform
