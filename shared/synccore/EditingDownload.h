// The web-edit command: a server file is downloaded into a private folder of its own under the
// edit root, described in "editinfo.xml" beside it, and opened for the user to edit.
//
// The file name comes from the request, so it must be a single ordinary name (not empty, "." or
// "..", no '/', '\' or control character). The edit folder is created 0700 and the file 0600
// without the executable bit; a file that would run code when opened (isExecutableType) is not
// opened: its folder is shown instead.
#pragma once

#include <string>

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Util {

// True when the file was downloaded, described, opened and announced (GUI_NOTIFY). A failed
// download leaves no edit folder behind; a failed write of "editinfo.xml" leaves the folder and
// the file and is false. A file named "editinfo.xml" is refused before anything is asked: its
// description would take its place.
// Whether a file is of a type that runs rather than opens (Platform::runsWhenOpened: the name,
// the x bit, and the content type GIO guesses from the name and the first bytes). Such a file,
// when it came from the server, is never handed to the desktop's opener.
bool isExecutableType(const std::string& path, const std::string& name);

bool downloadForEditing(Nimbrel::MwConnector& connector, const std::string& editRoot, const std::string& serverPath);

}  // namespace Util
}  // namespace Brisel
