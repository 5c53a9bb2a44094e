// The look the small dialogs of the shell share: heading and body fonts, link colours.
#pragma once

#include <wx/font.h>
#include <wx/hyperlink.h>

namespace Brisel {
namespace Sync {

wxFont headingFont(const wxWindow* window);
wxFont bodyFont(const wxWindow* window);
// A left-aligned link with a context menu and no border, "#0000FF" in every state.
wxHyperlinkCtrl* makeLink(wxWindow* parent, int id, const wxString& label, const wxString& url,
                          const wxString& name = wxHyperlinkCtrlNameStr);

}  // namespace Sync
}  // namespace Brisel
