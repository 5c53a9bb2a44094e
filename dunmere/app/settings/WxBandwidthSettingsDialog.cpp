/*
 * Shows the transfer limits and their alternative schedule in a dialog, and writes them back
 * through the app's runner. Settings travel as one BandwidthValues: loadSettings fills the
 * controls from it, and saveSettings builds a new one from the controls, has it checked and hands
 * it over. Handlers find controls by window id rather than through member pointers, so the
 * controls must exist before anything loads or saves. The state kept between load and save is the
 * stored time texts and the clock readings taken once the pickers were filled.
 */
#include "dunmere/app/settings/WxBandwidthSettingsDialog.h"

#include <Poco/Logger.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/timectrl.h>

#include "dunmere/app/settings/logic/BandwidthModel.h"
#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/GuiBridge.h"

namespace Brisel {
namespace Sync {

namespace {

// The numbering carries meaning. Each limit's spin field is its check box plus 2 (19104 pairs with
// 19106, 19109 with 19111), and loadSettings and saveSettings rely on that sum. The run from
// kScheduleText to kDayCombo, 19112 to 19118, is walked as a range to switch the schedule on and
// off, so an id placed inside it is switched too, and one moved out of it is not.
enum {
    kGlobalUploadCheck = 19104,
    kGlobalDownloadCheck = 19105,
    kGlobalUploadSpin = 19106,
    kGlobalDownloadSpin = 19107,
    kAltUploadCheck = 19108,
    kAltDownloadCheck = 19109,
    kAltUploadSpin = 19110,
    kAltDownloadSpin = 19111,
    kScheduleText = 19112,
    kFromPicker = 19113,
    kToPicker = 19114,
    kFromLabel = 19115,
    kToLabel = 19116,
    kWhenLabel = 19117,
    kDayCombo = 19118,
    kSaveButton = 19119,
};

// Blanks the text as well as disabling the field, so that no number is left on show that could be
// taken for a limit in force.
void showLimitOff(wxSpinCtrl* spin) {
    spin->SetValue(wxEmptyString);
    spin->Disable();
}

// A limit switched on starts from what the field holds; switched off, the field is emptied.
void showLimitSwitch(wxWindow* dialog, int spinId, bool on) {
    auto* spin = static_cast<wxSpinCtrl*>(dialog->FindWindow(spinId));
    if (!on) {
        showLimitOff(spin);
        return;
    }
    spin->Enable();
    // Writing the control's own number back as text makes digits appear again in a field that
    // showLimitOff had blanked.
    spin->SetValue(spin->GetValue());
}

// Reads the time a picker shows now. The cast is unchecked, so the id must be that of a time
// picker that already exists in the dialog.
ClockOfDay pickerClock(wxWindow* dialog, int id) {
    auto* picker = static_cast<wxTimePickerCtrl*>(dialog->FindWindow(id));
    int h = 0, m = 0, s = 0;
    picker->GetTime(&h, &m, &s);
    return {h, m, s};
}

}  // namespace

// Takes hours 0 to 23 and minutes and seconds 0 to 59. Anything else, such as 24:00:00, leaves the
// picker at the time it had. The date is only a carrier, since wxDateTime needs one and the picker
// shows just the time.
void setPickerTime(wxTimePickerCtrl* picker, int hour, int minute, int second) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return;
    picker->SetValue(wxDateTime(1, wxDateTime::Jan, 2012, hour, minute, second));
}

// The order matters: loadSettings looks up controls that createControls makes, the size hints need
// the finished sizer, and centring needs the final size.
WxBandwidthSettingsDialog::WxBandwidthSettingsDialog(bool readOnly, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxGetApp().translate("Bandwidth Settings"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
    createControls();
    loadSettings(readOnly);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    closeOnEscape(this);
}

// Builds the controls in their off state, with the limits blank and the schedule disabled.
// loadSettings then switches on what the stored values call for.
void WxBandwidthSettingsDialog::createControls() {
    WxSyncApp& app = wxGetApp();
    auto* outer = new wxStaticBoxSizer(wxVERTICAL, this, "");
    const int cell = wxALIGN_CENTER_VERTICAL | wxALL;
    // The spaces after a label and a unit keep the two groups' columns apart as they always were.
    auto rateRow = [&](wxFlexGridSizer* grid, int checkId, const wxString& label, int spinId,
                       const wxString& unit) {
        grid->Add(new wxCheckBox(this, checkId, ""), 0, cell, 2);
        grid->Add(new wxStaticText(this, wxID_STATIC, label), 0, cell, 2);
        // -1 is the stored "no limit": a field that is off shows nothing rather than that.
        auto* spin = new wxSpinCtrl(this, spinId, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                                    1000000, 0);
        showLimitOff(spin);
        grid->Add(spin, 0, cell, 2);
        grid->Add(new wxStaticText(this, wxID_STATIC, unit), 0, cell, 2);
        grid->Add(new wxStaticText(this, wxID_STATIC, ""), 0, cell, 2);
    };
    auto picture = [&](const char* file) {
        wxBitmap bitmap;
        // A missing picture is skipped, leaving an empty 32 by 32 image in its place. The path is
        // relative, so it is looked up in the process's working directory.
        if (wxFileExists(file)) bitmap.LoadFile(file, wxBITMAP_TYPE_PNG);
        auto* image = new wxStaticBitmap(this, wxID_STATIC, bitmap, wxDefaultPosition, wxSize(32, 32));
        return image;
    };

    auto* global = new wxStaticBoxSizer(wxHORIZONTAL, this, app.translate("Global Rate Limits"));
    global->Add(picture("./cbglobal_rate_limit.png"), 0, wxALL, 12);
    // Two rows of five cells, matching what rateRow adds per call: check box, label, field, unit
    // and an empty text. Adding or dropping a cell there would push the second row out of its
    // columns.
    auto* globalGrid = new wxFlexGridSizer(2, 5, 0, 0);
    const wxString upload = app.translate("Upload"), download = app.translate("Download"),
                   perSecond = app.translate("KiB/s");
    rateRow(globalGrid, kGlobalUploadCheck, upload + "       ", kGlobalUploadSpin, perSecond + "       ");
    rateRow(globalGrid, kGlobalDownloadCheck, download + "  ", kGlobalDownloadSpin, perSecond + "       ");
    global->Add(globalGrid, 0);
    outer->Add(global, 0, wxEXPAND | wxALL, 5);

    auto* alternative = new wxStaticBoxSizer(wxVERTICAL, this, app.translate("Alternative Rate Limits"));
    auto* altRow = new wxBoxSizer(wxHORIZONTAL);
    altRow->Add(picture("./cbalt_rate_limit.png"), 0, wxALL, 12);
    auto* altGrid = new wxFlexGridSizer(2, 5, 0, 0);
    rateRow(altGrid, kAltUploadCheck, upload + "       ", kAltUploadSpin, perSecond + "     ");
    rateRow(altGrid, kAltDownloadCheck, download + "  ", kAltDownloadSpin, perSecond + "    ");
    altRow->Add(altGrid, 0);
    alternative->Add(altRow, 0);

    auto* schedule = new wxBoxSizer(wxVERTICAL);
    schedule->Add(
        new wxStaticText(this, kScheduleText, app.translate("Schedule the use of alternative rate limits")),
        0, wxALL, 5);
    auto* timeRow = new wxBoxSizer(wxHORIZONTAL);
    // SetHour changes the object it is called on, so each picker gets its own copy of today. 08:00
    // and 20:00 stay on show when loadSettings has no readable time to put there.
    const wxDateTime today = wxDateTime::Today();
    timeRow->Add(new wxStaticText(this, kFromLabel, app.translate("From:")), 0, cell, 5);
    timeRow->Add(new wxTimePickerCtrl(this, kFromPicker, wxDateTime(today).SetHour(8)), 0, cell, 5);
    timeRow->Add(new wxStaticText(this, kToLabel, app.translate("To:")), 0, cell, 5);
    timeRow->Add(new wxTimePickerCtrl(this, kToPicker, wxDateTime(today).SetHour(20)), 0, cell, 5);
    timeRow->Add(new wxStaticText(this, wxID_ANY, ""), 0, wxRIGHT, 40);
    schedule->Add(timeRow, 0);
    auto* dayRow = new wxBoxSizer(wxHORIZONTAL);
    dayRow->Add(new wxStaticText(this, kWhenLabel, app.translate("When:")), 0, cell, 5);
    wxArrayString days;
    // The list position is what gets translated to and from the stored day, so the entries must
    // stay in bandwidthDayEntry order with none left out.
    for (int i = 0; i < kBandwidthDayEntries; ++i) days.Add(app.translate(bandwidthDayEntry(i)));
    // Created without wxCB_READONLY, so the user can type here. That is why saveSettings looks the
    // text up instead of asking for the selection.
    auto* combo = new wxComboBox(this, kDayCombo, days[0], wxDefaultPosition, wxDefaultSize, days);
    combo->SetSelection(0);
    dayRow->Add(combo, 0, cell, 5);
    schedule->Add(dayRow, 0);
    alternative->Add(schedule, 0);
    outer->Add(alternative, 0, wxEXPAND | wxALL, 5);
    for (int id = kScheduleText; id <= kDayCombo; ++id)
        if (wxWindow* w = FindWindow(id)) w->Disable();

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, kSaveButton, app.translate("Save Changes")), 0, wxALL, 5);
    addCloseButton(this, this, buttons);
    buttons->AddStretchSpacer();
    outer->Add(buttons, 0, wxEXPAND);
    SetSizer(outer);
}

// Without a runner, the defaults of BandwidthValues are shown.
void WxBandwidthSettingsDialog::loadSettings(bool readOnly) {
    BandwidthValues v;
    WxSyncApp& app = wxGetApp();
    if (app.runner)
        app.runner->readBandwidthSettings(v.globalUpload, v.globalDownload, v.altUpload, v.altDownload,
                                          v.fromTime, v.toTime, v.dayOfWeek);
    const std::pair<int, std::int64_t> limits[] = {{kGlobalUploadCheck, v.globalUpload},
                                                   {kGlobalDownloadCheck, v.globalDownload},
                                                   {kAltUploadCheck, v.altUpload},
                                                   {kAltDownloadCheck, v.altDownload}};
    for (const auto& [checkId, stored] : limits) {
        auto* check = static_cast<wxCheckBox*>(FindWindow(checkId));
        auto* spin = static_cast<wxSpinCtrl*>(FindWindow(checkId + 2));
        const BandwidthLimitControl control = limitControlFor(stored);
        check->SetValue(control.checked);
        if (control.checked) {
            // A limit that is on can be changed at once, as one the user switches on.
            spin->Enable();
            spin->SetValue(static_cast<int>(control.value));
        } else {
            showLimitOff(spin);
        }
    }
    // With the schedule off, the stored times are not parsed and the pickers keep their initial
    // 08:00 and 20:00. The texts are still remembered below for saving.
    if (!alternativeScheduleEnabled(v.altUpload, v.altDownload)) {
        enableScheduleControls(false);
    } else {
        for (const auto& [text, pickerId] :
             {std::make_pair(v.fromTime, kFromPicker), std::make_pair(v.toTime, kToPicker)}) {
            ClockOfDay t;
            // An empty text leaves the picker alone without a log entry, while one that is present
            // but unreadable is logged.
            if (readBandwidthTime(text, t))
                setPickerTime(static_cast<wxTimePickerCtrl*>(FindWindow(pickerId)), t.hour, t.minute,
                              t.second);
            else if (!text.empty())
                Poco::Logger::root().error("Unreadable time of day \"" + text +
                                           "\" in the bandwidth settings");
        }
        static_cast<wxComboBox*>(FindWindow(kDayCombo))->SetSelection(bandwidthEntryForDay(v.dayOfWeek));
        enableScheduleControls(true);
    }
    // Taken after the pickers are filled, so that saveSettings can give bandwidthTimeToSave the
    // stored text, the time first shown and the time shown at the end. Taken earlier, the first
    // reading would be the default, and a stored 09:30 would look like a change made by the user.
    m_storedFrom = v.fromTime;
    m_storedTo = v.toTime;
    m_fromAtLoad = pickerClock(this, kFromPicker);
    m_toAtLoad = pickerClock(this, kToPicker);
    // Has to come last, because the steps above enable fields and the schedule. The close button
    // is not in the list and stays usable.
    if (readOnly) {
        for (int id : {kGlobalUploadCheck, kGlobalDownloadCheck, kAltUploadCheck, kAltDownloadCheck,
                       kGlobalUploadSpin, kGlobalDownloadSpin, kAltUploadSpin, kAltDownloadSpin,
                       kScheduleText, kFromPicker, kToPicker, kDayCombo, kSaveButton})
            FindWindow(id)->Disable();
    }
}

// Switches the labels along with the pickers and the day list, by walking the id range.
void WxBandwidthSettingsDialog::enableScheduleControls(bool enable) {
    for (int id = kScheduleText; id <= kDayCombo; ++id)
        if (wxWindow* w = FindWindow(id)) w->Enable(enable);
}

void WxBandwidthSettingsDialog::OnGlobalUploadChecked(wxCommandEvent& event) {
    showLimitSwitch(this, kGlobalUploadSpin, event.IsChecked());
}

void WxBandwidthSettingsDialog::OnGlobalDownloadChecked(wxCommandEvent& event) {
    showLimitSwitch(this, kGlobalDownloadSpin, event.IsChecked());
}

// Both alternative limits share one schedule, so it stays enabled while either is on. Switching
// upload off with download still checked leaves it usable, and switching off the second one
// disables it.
void WxBandwidthSettingsDialog::OnAltUploadChecked(wxCommandEvent& event) {
    showLimitSwitch(this, kAltUploadSpin, event.IsChecked());
    enableScheduleControls(event.IsChecked() ||
                           static_cast<wxCheckBox*>(FindWindow(kAltDownloadCheck))->GetValue());
}

// Mirrors OnAltUploadChecked, asking the upload box instead. The event gives the new state of the
// box just clicked.
void WxBandwidthSettingsDialog::OnAltDownloadChecked(wxCommandEvent& event) {
    showLimitSwitch(this, kAltDownloadSpin, event.IsChecked());
    enableScheduleControls(event.IsChecked() ||
                           static_cast<wxCheckBox*>(FindWindow(kAltUploadCheck))->GetValue());
}

// Returns false when the values are refused. Nothing has been stored then, and the dialog stays
// open with the user's entries.
bool WxBandwidthSettingsDialog::saveSettings() {
    WxSyncApp& app = wxGetApp();
    const ClockOfDay from = pickerClock(this, kFromPicker);
    const ClockOfDay to = pickerClock(this, kToPicker);
    auto limit = [this](int checkId) {
        return limitFromControl(static_cast<wxCheckBox*>(FindWindow(checkId))->GetValue(),
                                static_cast<wxSpinCtrl*>(FindWindow(checkId + 2))->GetValue());
    };
    BandwidthValues v;
    v.globalUpload = limit(kGlobalUploadCheck);
    v.globalDownload = limit(kGlobalDownloadCheck);
    v.altUpload = limit(kAltUploadCheck);
    v.altDownload = limit(kAltDownloadCheck);
    v.fromTime = bandwidthTimeToSave(m_storedFrom, m_fromAtLoad, from);
    v.toTime = bandwidthTimeToSave(m_storedTo, m_toAtLoad, to);
    // The day is filled in further down, so the check sees dayOfWeek at its default. A rule that
    // depends on the day would need that step moved above this one.
    const BandwidthVerdict verdict = checkBandwidthSave(v, from, to);
    // Compared before translation. The translated caption would no longer equal "Error" in another
    // language.
    const long icon = verdict.caption == "Error" ? wxICON_ERROR : wxICON_WARNING;
    if (verdict.check == BandwidthCheck::Refused) {
        prompts().messageBox(app.translate(verdict.message), app.translate(verdict.caption), wxOK | icon,
                             nullptr);
        return false;
    }
    // A note only informs the user, and the save goes on once the box is dismissed.
    if (verdict.check == BandwidthCheck::SaveWithNote)
        prompts().messageBox(app.translate(verdict.message), app.translate(verdict.caption), wxOK | icon,
                             nullptr);
    auto* combo = static_cast<wxComboBox*>(FindWindow(kDayCombo));
    // The lookup is case-sensitive and gives wxNOT_FOUND (-1) for typed text that matches no
    // entry, so bandwidthDayForEntry can receive -1 as well as a list position.
    v.dayOfWeek = bandwidthDayForEntry(combo->FindString(combo->GetValue(), true));
    if (app.runner)
        app.runner->saveBandwidthSettings(v.globalUpload, v.globalDownload, v.altUpload, v.altDownload,
                                          v.fromTime, v.toTime, v.dayOfWeek);
    // Posted after the save, so whatever handles the event runs with the new values already handed
    // to the runner.
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
    return true;
}

void WxBandwidthSettingsDialog::OnSaveChanges(wxCommandEvent&) {
    // Close goes through OnClose, so a modal caller gets wxID_CANCEL even after a successful save
    // and can't tell from the result whether anything was stored.
    if (saveSettings()) Close();
}

// EndModal is valid only while the dialog runs modally, hence the test. A dialog that was shown
// modeless is merely hidden: the object lives on with its controls as they were, and showing it
// again does not reload the settings. When the app is exiting the window is destroyed instead.
void WxBandwidthSettingsDialog::OnClose(wxCloseEvent&) {
    if (wxGetApp().exiting)
        Destroy();
    else if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Hide();
}

// clang-format off
wxBEGIN_EVENT_TABLE(WxBandwidthSettingsDialog, wxDialog)
    EVT_CHECKBOX(kGlobalUploadCheck, WxBandwidthSettingsDialog::OnGlobalUploadChecked)
    EVT_CHECKBOX(kGlobalDownloadCheck, WxBandwidthSettingsDialog::OnGlobalDownloadChecked)
    EVT_CHECKBOX(kAltUploadCheck, WxBandwidthSettingsDialog::OnAltUploadChecked)
    EVT_CHECKBOX(kAltDownloadCheck, WxBandwidthSettingsDialog::OnAltDownloadChecked)
    EVT_BUTTON(kSaveButton, WxBandwidthSettingsDialog::OnSaveChanges)
    EVT_CLOSE(WxBandwidthSettingsDialog::OnClose)
wxEND_EVENT_TABLE()
// clang-format on

}  // namespace Sync
}  // namespace Brisel
