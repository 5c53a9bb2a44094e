// The small control classes of the properties dialog: the Save button and Remove link that know
// their set's pane, the collapsible pane of one metadata set, and the five attribute editors, each
// a toolkit control carrying its attribute's record. Also the look they share (bold heading font,
// icons loaded by name from the program folder).
#pragma once

#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/editlbox.h>
#include <wx/hyperlink.h>
#include <wx/textctrl.h>

#include <string>

#include "dunmere/app/properties/logic/MetadataModel.h"

namespace Brisel {
namespace Sync {

// A PNG from the program folder ("./generic.png"); an empty bitmap when the file is missing.
wxBitmap propertiesImage(const char* name);
// The 10-point bold heading font of the properties and versions dialogs.
wxFont propertiesBoldFont();
// A control's text as UTF-8, and a UTF-8 text for a control.
std::string utf8Of(const wxString& text);
inline wxString fromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// A set's Save button: `paneId` is the window id of its pane.
class customButton : public wxButton {
public:
    using wxButton::wxButton;
    int paneId = 0;
};

// A set's Remove link: `paneId` is its pane's id, `labelId` the id of the spacer text under it.
class customHyperLinkCtrl : public wxGenericHyperlinkCtrl {
public:
    customHyperLinkCtrl(int paneId, int labelId, wxWindow* parent, wxWindowID id, const wxString& label,
                        const wxString& url, const wxPoint& pos = wxDefaultPosition,
                        const wxSize& size = wxDefaultSize, long style = wxHL_DEFAULT_STYLE,
                        const wxString& name = wxHyperlinkCtrlNameStr);
    int paneId;
    int labelId;
};

// The pane of one metadata set, with the set's fields as the server sent them.
class metadataSetCollapsiblePane : public wxCollapsiblePane {
public:
    metadataSetCollapsiblePane(wxWindow* parent, wxWindowID id, const wxString& label,
                               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                               long style = wxCP_DEFAULT_STYLE,
                               const wxValidator& validator = wxDefaultValidator,
                               const wxString& name = wxCollapsiblePaneNameStr);
    std::string setId;
    std::string setName;
    std::string description;
    std::string setType;
    std::string read;
    std::string write;
    std::string attributesTotal;
};

// Text, number and any unknown type.
class attributeTextCtrl : public wxTextCtrl, public MetadataAttributes {
public:
    using wxTextCtrl::wxTextCtrl;
};

class attributeCheckbox : public wxCheckBox, public MetadataAttributes {
public:
    using wxCheckBox::wxCheckBox;
};

// The date editor; `textId` names the read-only field that shows its date. `picked` turns true
// once the user picks a day: until then a stored text it could not show is saved back unchanged.
class attributeCalendarCtrl : public wxCalendarCtrl, public MetadataAttributes {
public:
    attributeCalendarCtrl(int textId, wxWindow* parent, wxWindowID id,
                          const wxDateTime& date = wxDefaultDateTime, const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxDefaultSize, long style = wxCAL_SHOW_HOLIDAYS,
                          const wxString& name = wxCalendarNameStr);
    int textId;
    bool picked = false;
};

class attributeEnumSel : public wxChoice, public MetadataAttributes {
public:
    using wxChoice::wxChoice;
};

class attributeEditableListBox : public wxEditableListBox, public MetadataAttributes {
public:
    using wxEditableListBox::wxEditableListBox;
};

}  // namespace Sync
}  // namespace Brisel
