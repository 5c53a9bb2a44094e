// The Metadata page of the properties dialog: its panes and editors, the Add choice, and the
// add, remove and save handlers.
#include <wx/collpane.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "connector/MwConnector.h"
#include "dunmere/app/properties/MetadataControls.h"
#include "dunmere/app/properties/PropertiesDialog.h"
#include "dunmere/app/properties/logic/PropertiesRules.h"
#include "dunmere/app/settings/DialogSignIn.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"

namespace Brisel {
namespace Sync {

namespace {

// Pixels in one vertical scroll unit. It must equal the rate set on the metadata scroller in
// buildMetadataPage, because Scroll takes units and not pixels: pixel 320 is unit 20.
const int kMetadataStep = 16;

// White behind everything in a pane but the buttons (and what they hold).
void setBackgroundRecursive(wxWindow* window, const wxColour& colour) {
    window->SetBackgroundColour(colour);
    for (wxWindow* child : window->GetChildren())
        if (!dynamic_cast<wxAnyButton*>(child)) setBackgroundRecursive(child, colour);
}

void errorBox(const std::string& text) {
    prompts().messageBox(fromUtf8(text), wxGetApp().translate("Error"), wxOK | wxICON_ERROR | wxCENTRE,
                         nullptr);
}

CalendarDay dayOf(const wxDateTime& date) {
    // The toolkit counts months from 0 and CalendarDay from 1, so March comes as 2 and leaves as
    // 3. addMetadataSetPane takes the 1 off again when it sets a calendar.
    return {date.GetYear(), static_cast<int>(date.GetMonth()) + 1, date.GetDay()};
}

}  // namespace

void PropertiesDialog::showNoMetadataText() {
    // The id doubles as the mark that the text is already there, so repeated calls leave a single
    // one. Once OnAddMetadataSet has destroyed it, it can be made again.
    if (!metadataScroller || FindWindow(ID_NO_METADATA)) return;
    auto* text = new wxStaticText(metadataScroller, ID_NO_METADATA,
                                  wxGetApp().translate("No metadata added for this path"));
    metadataSetsSizer->Add(text, 0, wxALL, 5);
}

// Copies the choice and the Add button into plain data, on which offer, takeSelected and putBack
// then work; applyAddChoice writes the result back. Without the choice control the default state
// is returned.
AddChoice PropertiesDialog::readAddChoice() {
    AddChoice state;
    auto* choice = dynamic_cast<wxChoice*>(FindWindow(ID_ADD_CHOICE));
    auto* add = FindWindow(ID_ADD);
    if (!choice) return state;
    for (unsigned i = 0; i < choice->GetCount(); ++i) state.items.push_back(utf8Of(choice->GetString(i)));
    state.selection = choice->GetSelection();
    state.choiceEnabled = choice->IsEnabled();
    // The placeholder is shown in the user's language; a set's name never is.
    if (!state.choiceEnabled && state.items.size() == 1 &&
        state.items[0] == wxGetApp().translateStd(AddChoice::noneText))
        state.items[0] = AddChoice::noneText;
    state.addEnabled = add && add->IsEnabled();
    return state;
}

void PropertiesDialog::applyAddChoice(const AddChoice& state) {
    auto* choice = dynamic_cast<wxChoice*>(FindWindow(ID_ADD_CHOICE));
    if (!choice) return;
    wxArrayString items;
    // The same three conditions as in readAddChoice, so that the placeholder survives the way out
    // and back. An enabled set that happens to bear this name is shown untranslated.
    const bool placeholder =
        !state.choiceEnabled && state.items.size() == 1 && state.items[0] == AddChoice::noneText;
    for (const auto& item : state.items)
        items.Add(placeholder ? wxGetApp().translate(AddChoice::noneText) : fromUtf8(item));
    choice->Set(items);
    // Has to follow Set, which replaces the items and drops the selection with them.
    choice->SetSelection(state.selection);
    choice->Enable(state.choiceEnabled);
    if (auto* add = FindWindow(ID_ADD)) add->Enable(state.addEnabled);
}

bool PropertiesDialog::askAvailableSets(Nimbrel::SAXRecordList& meta, Nimbrel::SAXRecordList& sets) {
    // Without a connector the answer is also false, but no box is shown.
    if (!connector) return false;
    std::string error;
    if (connector->getAvailableMetadataSets(remotePath, meta, sets, error)) return true;
    errorBox(error);
    return false;
}

void PropertiesDialog::loadAvailableMetadataSets() {
    Nimbrel::SAXRecordList meta, sets;
    if (!askAvailableSets(meta, sets)) return;
    AddChoice state = readAddChoice();
    // When offer returns false the controls are left exactly as they are.
    if (state.offer(meta, sets)) applyAddChoice(state);
}

// Appends one set to the scroller: a row with the pane and perhaps a Remove link, then a row with
// a spacer text. Inside the pane each attribute gets a heading, the editor that editorFor chooses
// and a small gap. Each editor carries a copy of its attribute record, by which
// OnSaveMetadataValues recognises it, so a new kind of editor needs that base, its record set here
// and a branch there.
void PropertiesDialog::addMetadataSetPane(const Nimbrel::SAXRecord& set, bool expanded) {
    if (!metadataScroller) return;
    // Kept for the whole method: the Save button, the Remove link and the collapse event all refer
    // to the pane by this id.
    const int paneId = ++lastControlId;
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    metadataSetsSizer->Add(row, 0, wxEXPAND, 0);
    auto* pane = new metadataSetCollapsiblePane(
        metadataScroller, paneId, fromUtf8(Nimbrel::recordValue(set, "name")), wxDefaultPosition,
        wxDefaultSize, wxCP_DEFAULT_STYLE, wxDefaultValidator, "collapsiblePane");
    if (expanded) pane->Expand();
    row->Add(pane, 1, wxEXPAND, 0);
    pane->setId = Nimbrel::recordValue(set, "id");
    pane->description = Nimbrel::recordValue(set, "description");
    pane->setType = Nimbrel::recordValue(set, "settype");
    pane->read = Nimbrel::recordValue(set, "read");
    pane->write = Nimbrel::recordValue(set, "write");
    pane->attributesTotal = Nimbrel::recordValue(set, "attributes_total");
    // Only "1" makes the set writable. Otherwise its editors are disabled and it gets neither a
    // Save button nor a Remove link.
    const bool writable = pane->write == "1";

    wxWindow* inside = pane->GetPane();
    auto* column = new wxBoxSizer(wxVERTICAL);
    for (const MetadataAttributes& attribute : parseAttributes(set)) {
        auto* label = new wxStaticText(inside, ++lastControlId,
                                       fromUtf8(attribute.name + (attribute.required == "1" ? "*" : "")),
                                       wxDefaultPosition, wxDefaultSize, 0, "staticText");
        auto* info = new wxStaticBitmap(inside, wxID_ANY, propertiesImage("./info.png"), wxDefaultPosition,
                                        wxSize(16, 16), 0, "staticBitmap");
        info->SetToolTip(fromUtf8(attribute.description));
        if (attribute.description.empty()) info->Hide();
        auto* header = new wxFlexGridSizer(1, 2, 0, 0);
        header->Add(label, 0, wxEXPAND | wxALL, 2);
        header->Add(info, 0, wxEXPAND | wxALL, 2);
        column->Add(header, 0, 0, 0);

        const std::string& shown = attribute.shownValue();
        const EditorControl control = editorFor(attribute);
        wxWindow* editor = nullptr;
        if (control == EditorControl::checkBox) {
            auto* box = new attributeCheckbox(inside, ++lastControlId, "", wxDefaultPosition, wxDefaultSize,
                                              0, wxDefaultValidator, "check");
            // Assigning through the base reference copies the attribute record alone and leaves
            // the control itself untouched. The other editors below do the same.
            static_cast<MetadataAttributes&>(*box) = attribute;
            // The default is set first and an explicit value then overrides it: default "true"
            // with value "false" ends unchecked, while with an empty value it stays checked.
            box->SetValue(attribute.defaultValue == "true");
            if (attribute.value == "true") box->SetValue(true);
            if (attribute.value == "false") box->SetValue(false);
            column->Add(box, 0, wxEXPAND | wxALL, 2);
            editor = box;
        } else if (control == EditorControl::calendar) {
            // Made before the calendar, whose constructor takes this field's id so that a picked
            // day can be written back to it.
            auto* field = new wxTextCtrl(inside, ++lastControlId, "", wxDefaultPosition, wxDefaultSize,
                                         wxTE_READONLY, wxDefaultValidator, "text");
            field->SetEditable(false);
            column->Add(field, 1, wxEXPAND | wxALL, 2);
            auto* calendar =
                new attributeCalendarCtrl(field->GetId(), inside, ++lastControlId, wxDefaultDateTime,
                                          wxDefaultPosition, wxDefaultSize, 0, "CalendarCtrl");
            static_cast<MetadataAttributes&>(*calendar) = attribute;
            column->Add(calendar, 0, wxALL, 2);
            Bind(wxEVT_CALENDAR_SEL_CHANGED, &PropertiesDialog::OnCalendarSelChanged, this,
                 calendar->GetId());
            CalendarDay day;
            std::string text;
            // A stored text that cannot be read as a date leaves the field empty and the calendar
            // on its initial day.
            if (readStoredDate(shown, day, text)) {
                calendar->SetDate(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day.day),
                                             static_cast<wxDateTime::Month>(day.month - 1), day.year));
                field->ChangeValue(fromUtf8(text));
            }
            // Cleared after SetDate, so that only a later choice by the user counts as a pick.
            calendar->picked = false;
            editor = calendar;
        } else if (control == EditorControl::choice) {
            wxArrayString items;
            for (const auto& item : splitItems(attribute.enumValues)) items.Add(fromUtf8(item));
            auto* choice = new attributeEnumSel(inside, ++lastControlId, wxDefaultPosition, wxDefaultSize,
                                                items, 0, wxDefaultValidator, "choice");
            static_cast<MetadataAttributes&>(*choice) = attribute;
            // The first item is preselected unless a stored or default text matches another one;
            // with no items nothing is selected. Case is ignored, so "high" selects "High", and
            // the first match wins.
            int selected = items.IsEmpty() ? wxNOT_FOUND : 0;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (items[i].IsSameAs(fromUtf8(shown), false)) {
                    selected = static_cast<int>(i);
                    break;
                }
            }
            choice->SetSelection(selected);
            column->Add(choice, 0, wxEXPAND | wxALL, 2);
            editor = choice;
        } else if (control == EditorControl::list) {
            auto* list = new attributeEditableListBox(
                inside, ++lastControlId, "", wxDefaultPosition, wxDefaultSize,
                wxEL_ALLOW_NEW | wxEL_ALLOW_EDIT | wxEL_ALLOW_DELETE | wxEL_NO_REORDER, "editableListBox");
            static_cast<MetadataAttributes&>(*list) = attribute;
            wxArrayString items;
            for (const auto& item : splitItems(shown)) items.Add(fromUtf8(item));
            list->SetStrings(items);
            column->Add(list, 0, wxEXPAND | wxALL, 2);
            editor = list;
        } else {
            auto* text = new attributeTextCtrl(inside, ++lastControlId, fromUtf8(shown), wxDefaultPosition,
                                               wxDefaultSize, 0, wxDefaultValidator, "text");
            static_cast<MetadataAttributes&>(*text) = attribute;
            column->Add(text, 1, wxEXPAND | wxALL, 2);
            editor = text;
        }
        if (!writable) editor->Disable();
        column->Add(
            new wxStaticText(inside, ++lastControlId, "", wxDefaultPosition, wxDefaultSize, 0, "staticText"),
            0, wxALL, 3);
    }
    if (writable) {
        auto* save = new customButton(inside, ++lastControlId, wxGetApp().translate("Save"),
                                      wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
        save->paneId = paneId;
        save->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false));
        column->Add(save, 0, wxALL, 2);
        // Bound on the dialog but limited to this button's id. Button events travel up through the
        // parent windows, so the click reaches the dialog, and the handler finds its button
        // through the event's id.
        Bind(wxEVT_BUTTON, &PropertiesDialog::OnSaveMetadataValues, this, save->GetId());
    }
    // The walk colours only windows that exist already, so it comes after the last editor and the
    // Save button have been made.
    setBackgroundRecursive(pane, wxColour(255, 255, 255));
    inside->SetSizer(column, true);
    column->SetSizeHints(inside);
    Bind(wxEVT_COLLAPSIBLEPANE_CHANGED, &PropertiesDialog::OnCollapsiblePaneChanged, this, paneId);

    // Taken before the link is made, because the link stores this id to remove the spacer together
    // with the pane.
    const int labelId = ++lastControlId;
    auto* spacer =
        new wxStaticText(metadataScroller, labelId, "", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    // A writable set of type "2" can be saved but is offered no Remove link.
    if (writable && pane->setType != "2") {
        // The link's parent is the scroller and not the pane, so it stays visible while the pane
        // is collapsed and outlives the pane when the set is removed.
        auto* link = new customHyperLinkCtrl(paneId, labelId, metadataScroller, ++lastControlId,
                                             wxGetApp().translate("Remove"), "", wxDefaultPosition,
                                             wxDefaultSize, wxHL_DEFAULT_STYLE, "hyperlink");
        link->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_LIGHT, false));
        row->Add(link, 0, wxALL, 5);
        Bind(wxEVT_HYPERLINK, &PropertiesDialog::OnRemoveMetadataSet, this, link->GetId());
    }
    auto* under = new wxBoxSizer(wxHORIZONTAL);
    under->Add(spacer, 0, 0, 0);
    metadataSetsSizer->Add(under, 0, wxEXPAND, 0);

    relayoutMetadata();
    int width = 0, height = 0;
    // Read after the relayout, so the height includes the new pane. A height of 800 asks for unit
    // 50, and the toolkit stops at the lowest position it can show, which brings the end of the
    // list into view.
    metadataScroller->GetVirtualSize(&width, &height);
    metadataScroller->Scroll(0, height / kMetadataStep);
}

// Works from the inside outwards: first the sets and the scrolled area, then the page, then the
// whole window. It is needed after each change to the panes. In a window whose pages were not
// built the null scroller ends it before the sizers are touched.
void PropertiesDialog::relayoutMetadata() {
    if (!metadataScroller) return;
    metadataSetsSizer->SetSizeHints(metadataScroller);
    metadataScroller->FitInside();
    metadataSetsSizer->FitInside(metadataScroller);
    metadataSetsSizer->Layout();
    metadataPageSizer->Layout();
    topSizer->Layout();
}

void PropertiesDialog::OnCollapsiblePaneChanged(wxCollapsiblePaneEvent& event) {
    // Opening or closing a pane moves those below it, so the layout is brought up to date before a
    // position is read.
    relayoutMetadata();
    wxWindow* pane = FindWindow(event.GetId());
    if (!pane) return;
    metadataScroller->Scroll(0, pane->GetPosition().y / kMetadataStep);
}

void PropertiesDialog::OnCalendarSelChanged(wxCalendarEvent& event) {
    auto* calendar = dynamic_cast<attributeCalendarCtrl*>(FindWindow(event.GetId()));
    if (!calendar) return;
    calendar->picked = true;
    // ChangeValue fills the field without raising a text event, which SetValue would do.
    if (auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(calendar->textId)))
        field->ChangeValue(fromUtf8(pickedDateText(dayOf(calendar->GetDate()))));
}

// The choice holds names only, so the available sets are asked for again and the selected name is
// looked up to get the set's id. A failed or empty answer, or a name no longer found, ends the
// handler before anything has been changed.
void PropertiesDialog::OnAddMetadataSet(wxCommandEvent&) {
    Nimbrel::SAXRecordList meta, sets;
    if (!askAvailableSets(meta, sets) || meta.empty() || sets.empty()) return;
    const AddChoice before = readAddChoice();
    const int found = findSetByName(meta, sets, before.selected());
    if (found < 0) return;
    // The set leaves the offer before the request is sent. The state read earlier is kept
    // unchanged, so a failure is undone by applying it once more.
    AddChoice after = before;
    after.takeSelected();
    applyAddChoice(after);
    std::string error;
    const std::string setId = Nimbrel::recordValue(sets[found], "id");
    if (!requestSignedIn(
            connector.get(), [&] { return connector->addMetaDatasetToFileObject(remotePath, setId, error); },
            this)) {
        prompts().messageBox(fromUtf8(error), wxGetApp().translate("Metadata add failed"),
                             wxOK | wxICON_ERROR, nullptr);
        // The set was not added: it stays on offer, where it was and selected.
        applyAddChoice(before);
        return;
    }
    // The text that says there are no sets must go before the first pane appears. Where it is
    // absent nothing happens.
    if (wxWindow* none = FindWindow(ID_NO_METADATA)) none->Destroy();
    addMetadataSetPane(sets[found], true);
}

// The link leads to everything else: its ids name the pane and the spacer, and the pane knows the
// set's id for the server. The controls are taken down only after the server has confirmed the
// removal, so after a failure the set is still shown.
void PropertiesDialog::OnRemoveMetadataSet(wxHyperlinkEvent& event) {
    auto* link = dynamic_cast<customHyperLinkCtrl*>(FindWindow(event.GetId()));
    if (!link) return;
    auto* pane = dynamic_cast<metadataSetCollapsiblePane*>(FindWindow(link->paneId));
    if (!pane) return;
    // Read now because the pane may be gone by the time the list is scrolled at the end.
    const int y = pane->GetPosition().y;
    bool removed = false;
    std::string error;
    if (connector)
        removed = requestSignedIn(
            connector.get(),
            [&] { return connector->removeMetaDatasetFromFileObject(remotePath, pane->setId, error); }, this);
    if (removed) {
        if (FindWindow(ID_ADD_CHOICE)) {
            AddChoice state = readAddChoice();
            // The name is read from the pane, so this has to come before the pane is destroyed.
            state.putBack(pane->setName);
            applyAddChoice(state);
        }
        // The link itself only hides: it is the window whose click is being handled.
        pane->GetPane()->DestroyChildren();
        pane->Destroy();
        // Looked up by id, so a spacer that no longer exists is simply passed over.
        if (wxWindow* spacer = FindWindow(link->labelId)) spacer->Destroy();
        link->Hide();
    } else {
        errorBox(error);
    }
    if (connector) {
        Nimbrel::SAXRecordList meta, sets;
        std::string ignored;
        // The server's count, and not the number of panes left, decides whether the text appears.
        // An error of this second request is dropped without a box.
        if (connector->getAssociatedMetadataSets(remotePath, meta, sets, ignored) && !meta.empty() &&
            metaTotal(meta) == 0)
            showNoMetadataText();
    }
    relayoutMetadata();
    metadataScroller->Scroll(0, y / kMetadataStep);
}

// Reads the editors of one pane into plain EditorReading records, lets collectValues check them
// and build the values, and sends these only when they are complete. The editors themselves are
// not changed, so after an error the user's input is still there.
void PropertiesDialog::OnSaveMetadataValues(wxCommandEvent& event) {
    auto* button = dynamic_cast<customButton*>(FindWindow(event.GetId()));
    if (!button) return;
    auto* pane = dynamic_cast<metadataSetCollapsiblePane*>(FindWindow(button->paneId));
    if (!pane) return;
    // The number of attributes the server announced for the set, not the number of editors found.
    // It goes to collectValues and to the request alike; at 0 or below the handler ends without a
    // message.
    const int count = leadingNumber(pane->attributesTotal);
    if (count <= 0) return;

    std::vector<EditorReading> editors;
    // Only direct children are visited, in the order they were created, so the windows inside an
    // editable list are not mistaken for editors.
    for (wxWindow* child : pane->GetPane()->GetChildren()) {
        // Labels, icons, the read-only date field and the Save button do not derive from
        // MetadataAttributes. The cast gives null for them and they are passed over.
        auto* attribute = dynamic_cast<MetadataAttributes*>(child);
        if (!attribute) continue;
        EditorReading reading;
        reading.attribute = *attribute;
        if (auto* box = dynamic_cast<wxCheckBox*>(child)) {
            reading.control = EditorControl::checkBox;
            reading.checked = box->GetValue();
        } else if (auto* calendar = dynamic_cast<wxCalendarCtrl*>(child)) {
            reading.control = EditorControl::calendar;
            reading.date = dayOf(calendar->GetDate());
            // The picked flag belongs to the dialog's own calendar class, hence the second cast; a
            // plain toolkit calendar would count as not picked.
            auto* ours = dynamic_cast<attributeCalendarCtrl*>(child);
            reading.datePicked = ours && ours->picked;
        } else if (auto* choice = dynamic_cast<wxChoice*>(child)) {
            reading.control = EditorControl::choice;
            reading.text = utf8Of(choice->GetStringSelection());
        } else if (auto* list = dynamic_cast<wxEditableListBox*>(child)) {
            reading.control = EditorControl::list;
            wxArrayString items;
            list->GetStrings(items);
            for (const auto& item : items) reading.items.push_back(utf8Of(item));
        } else if (auto* text = dynamic_cast<attributeTextCtrl*>(child)) {
            reading.control = EditorControl::text;
            reading.text = utf8Of(text->GetValue());
        } else {
            continue;
        }
        editors.push_back(std::move(reading));
    }
    const CollectedValues collected = collectValues(editors, count);
    // While a required part is missing nothing is sent, and the pane stays open to correction.
    if (!collected.complete) {
        errorBox(collected.missingMessage);
        return;
    }
    if (!connector) return;
    std::string error;
    if (requestSignedIn(
            connector.get(),
            [&] {
                // The values are captured by reference and not changed by the request, so a repeat
                // after a new sign-in sends the same ones.
                return connector->saveMetaDataAttributeValues(remotePath, pane->setId, count,
                                                              collected.values, error);
            },
            this))
        prompts().messageBox(wxGetApp().translate("Attribute values saved."), wxGetApp().translate("Save OK"),
                             wxOK | wxCENTRE, nullptr);
    else
        errorBox(error);
}

}  // namespace Sync
}  // namespace Brisel
