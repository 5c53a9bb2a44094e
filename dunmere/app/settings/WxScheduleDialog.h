// Picks days of the week and a time window and writes them as a custom-schedule text (the
// engine's grammar). Type 1: active sync hours (From and To); type 2: one time of day. Created
// for one edit, run modally, read (m_schedule after wxID_OK) and destroyed by the caller. Read
// only while a central configuration is in force. GUI thread; the constructor waits for one
// remote-management exchange.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "dunmere/app/settings/logic/ScheduleCodec.h"

class wxCheckListBox;
class wxTimePickerCtrl;

namespace Brisel {
namespace Sync {

class WxScheduleDialog : public wxDialog {
public:
    explicit WxScheduleDialog(int type);
    ~WxScheduleDialog() override;

    void setSchedule(const std::string& text);

    void OnDayToggled(wxCommandEvent& event);
    void OnSaveChanges(wxCommandEvent& event);
    // What "Save Changes" does; true when the text was built (the caller ends the dialog).
    bool buildSchedule();

    std::string m_schedule;
    int m_type = 1;
    bool m_readOnly = false;
    wxCheckListBox* m_dayList = nullptr;
    wxTimePickerCtrl* m_fromPicker = nullptr;
    wxTimePickerCtrl* m_toPicker = nullptr;

private:
    ScheduleChoice shownChoice() const;
    std::string m_unreadSchedule;  // the stored text setSchedule could not read
    ScheduleChoice m_shownAtLoad;  // what setSchedule put into the controls

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
