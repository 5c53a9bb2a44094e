// The remote file browser's window. For now only what the hub needs: the empty top-level frame
// titled "File Browser", hidden on close while the program runs, destroyed at exit.
#pragma once

#include <wx/frame.h>

namespace Brisel {
namespace Sync {

class CloudBrowser : public wxFrame {
public:
    CloudBrowser();
    void OnClose(wxCloseEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
