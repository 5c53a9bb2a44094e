// The files the windows load by relative name from the program folder (made in the build and
// put beside the executable), and the image handlers they need.
#pragma once

namespace Brisel {
namespace Sync {

// Registers the PNG and ICO handlers once; safe to call again.
void registerImageHandlers();

}  // namespace Sync
}  // namespace Brisel
