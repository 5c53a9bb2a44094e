/*
 * Sets up wxWidgets' image handlers and checks that a program file exists, noting missing ones in
 * the log.
 */
#include "dunmere/app/shell/Resources.h"

#include <Poco/Logger.h>
#include <sys/stat.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include <mutex>
#include <set>

namespace Brisel {
namespace Sync {

void registerImageHandlers() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO)) wxImage::AddHandler(new wxICOHandler);
}

bool programFileFound(const std::string& name) {
    struct stat info {};
    // Only a regular file counts; a folder of that name is reported as missing.
    if (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    // The set lasts for the whole run, and insert's second is true only for a new name.
    if (reported.insert(name).second) Poco::Logger::root().warning("Missing program file: " + name);
    return false;
}

}  // namespace Sync
}  // namespace Brisel
