#include "dunmere/app/settings/WxScheduleDialog.h"

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timectrl.h>

#include "dunmere/app/settings/logic/ScheduleCodec.h"
#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"

namespace Brisel {
namespace Sync {

namespace {

enum {
    kDayListId = 29601,
    kScheduleSaveId = 29602,
    kFromPickerId = 29603,
    kToPickerId = 29604,
    kDaysTextId = 29605,
    kTimeTextId = 29606,
    kFromLabelId = 29607,
    kToLabelId = 29608,
};

ClockOfDay scheduleClockOf(wxTimePickerCtrl* picker) {
    int h = 0, m = 0, s = 0;
    picker->GetTime(&h, &m, &s);
    return {h, m, s};
}

}  // namespace

WxScheduleDialog::WxScheduleDialog(int type)
    : wxDialog(nullptr, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_type(type) {
    WxSyncApp& app = wxGetApp();
    m_readOnly = app.runner && app.runner->checkRemoteConfig();
    if (type == 1) SetTitle(app.translate("Select Active Sync Hours"));
    if (type == 2) SetTitle(app.translate("Offline Folder Schedule"));

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, kDaysTextId, app.translate("Please select the days           ")), 0,
             wxEXPAND | wxALL, 5);
    wxArrayString days;
    for (int i = 0; i < kScheduleDayItems; ++i) days.Add(app.translate(scheduleDayLabel(i)));
    m_dayList = new wxCheckListBox(this, kDayListId, wxDefaultPosition, wxDefaultSize, days);
    top->Add(m_dayList, 0, wxEXPAND | wxALL, 5);
    top->Add(new wxStaticText(this, kTimeTextId, app.translate("Please select time of the day     ")), 0,
             wxEXPAND | wxALL, 5);
    auto* timeRow = new wxBoxSizer(wxHORIZONTAL);
    const wxDateTime today = wxDateTime::Today();
    auto* fromLabel = new wxStaticText(this, kFromLabelId, "  " + app.translate("From:"));
    m_fromPicker = new wxTimePickerCtrl(this, kFromPickerId, wxDateTime(today).SetHour(8));
    auto* toLabel = new wxStaticText(this, kToLabelId, app.translate("To:"));
    m_toPicker = new wxTimePickerCtrl(this, kToPickerId, wxDateTime(today).SetHour(20));
    timeRow->Add(fromLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    timeRow->Add(m_fromPicker, 0, wxALL, 5);
    timeRow->Add(toLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    timeRow->Add(m_toPicker, 0, wxALL, 5);
    if (type == 2) {
        fromLabel->Hide();
        toLabel->Hide();
        m_toPicker->Hide();
    }
    top->Add(timeRow, 0);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, kScheduleSaveId, app.translate("Save Changes")), 0, wxALL, 5);
    addCloseButton(this, this, buttons);
    buttons->AddStretchSpacer();
    top->Add(buttons, 0, wxEXPAND);
    SetSizer(top);
    top->SetSizeHints(this);
    Centre(wxBOTH);
    closeOnEscape(this);
}

WxScheduleDialog::~WxScheduleDialog() = default;

void WxScheduleDialog::OnDayToggled(wxCommandEvent&) {
    std::vector<bool> days(kScheduleDayItems);
    for (int i = 0; i < kScheduleDayItems; ++i) days[i] = m_dayList->IsChecked(i);
    applyScheduleDayToggle(days);
    for (int i = 0; i < kScheduleDayItems; ++i) m_dayList->Check(i, days[i]);
}

ScheduleChoice WxScheduleDialog::shownChoice() const {
    ScheduleChoice choice;
    for (int i = 0; i < kScheduleDayItems; ++i) choice.days[i] = m_dayList->IsChecked(i);
    choice.from = scheduleClockOf(m_fromPicker);
    choice.to = scheduleClockOf(m_toPicker);
    return choice;
}

bool WxScheduleDialog::buildSchedule() {
    WxSyncApp& app = wxGetApp();
    m_schedule.clear();
    const ScheduleChoice choice = shownChoice();
    // A stored text the dialog could not show is kept as it is unless the user changed the choice.
    if (!m_unreadSchedule.empty() && choice == m_shownAtLoad) {
        m_schedule = m_unreadSchedule;
        return true;
    }
    // Equal times are refused too: such a window never holds, and sync would stay off for good.
    if (m_type == 1 && !isScheduleWindowValid(choice.from, choice.to)) {
        prompts().messageBox(app.translate("From: time is later than To: time"), app.translate("Error"),
                             wxOK | wxICON_ERROR, nullptr);
        return false;
    }
    m_schedule = formatSchedule(app.translateStd("Custom Schedule ="), choice, m_type);
    return true;
}

void WxScheduleDialog::OnSaveChanges(wxCommandEvent&) {
    if (buildSchedule()) EndModal(wxID_OK);
}

void WxScheduleDialog::setSchedule(const std::string& text) {
    const ScheduleChoice choice = parseSchedule(text);
    m_unreadSchedule.clear();
    if (!choice.readable) {
        Poco::Logger::root().error("Unreadable active sync schedule, shown as the default: " + text);
        m_unreadSchedule = text;
    }
    for (int i = 0; i < kScheduleDayItems; ++i)
        if (choice.days[i]) m_dayList->Check(i, true);
    const wxDateTime today = wxDateTime::Today();
    m_fromPicker->SetValue(wxDateTime(today)
                               .SetHour(choice.from.hour)
                               .SetMinute(choice.from.minute)
                               .SetSecond(choice.from.second));
    m_toPicker->SetValue(
        wxDateTime(today).SetHour(choice.to.hour).SetMinute(choice.to.minute).SetSecond(choice.to.second));
    m_shownAtLoad = shownChoice();
    if (m_readOnly) {
        for (int id : {kDayListId, kFromPickerId, kToPickerId, kDaysTextId, kTimeTextId, kFromLabelId,
                       kToLabelId, kScheduleSaveId})
            FindWindow(id)->Disable();
    }
}

// clang-format off
wxBEGIN_EVENT_TABLE(WxScheduleDialog, wxDialog)
    EVT_CHECKLISTBOX(kDayListId, WxScheduleDialog::OnDayToggled)
    EVT_BUTTON(kScheduleSaveId, WxScheduleDialog::OnSaveChanges)
wxEND_EVENT_TABLE()
// clang-format on

}  // namespace Sync
}  // namespace Brisel
