// The files the windows load by relative name from the program folder (made in the build and
// put beside the executable), and the image handlers they need.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

// Registers the PNG and ICO handlers once; safe to call again.
void registerImageHandlers();

// Whether a file a window loads by relative name from the program folder is there. A missing one
// is logged once per name ("Missing program file: <name>", a warning): an installation that
// lacks some of its files shows in the log, not only as blank pictures.
bool programFileFound(const std::string& name);

}  // namespace Sync
}  // namespace Brisel
