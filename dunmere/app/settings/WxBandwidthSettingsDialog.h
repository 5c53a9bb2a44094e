// The bandwidth limits: a global upload and download limit and an alternative pair that applies
// inside a daily window, on every day or one weekday. Read through the runner when built, saved
// through it (which applies them at once). One per "Settings" dialog, shown modal on top of it and
// hidden when closed; read-only while a central configuration manages bandwidth. GUI thread.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "dunmere/app/settings/logic/ScheduleCodec.h"

class wxDatePickerCtrl;
class wxTimePickerCtrl;

namespace Brisel {
namespace Sync {

class WxBandwidthSettingsDialog : public wxDialog {
public:
    WxBandwidthSettingsDialog(bool readOnly, wxWindow* parent);

    void loadSettings(bool readOnly);
    // True when the values were stored.
    bool saveSettings();
    void enableScheduleControls(bool enable);

    void OnGlobalUploadChecked(wxCommandEvent& event);
    void OnGlobalDownloadChecked(wxCommandEvent& event);
    void OnAltUploadChecked(wxCommandEvent& event);
    void OnAltDownloadChecked(wxCommandEvent& event);
    void OnSaveChanges(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

private:
    void createControls();

    // The stored times and what the pickers showed after loading, so that Save keeps a stored
    // time the user did not change.
    std::string m_storedFrom, m_storedTo;
    ClockOfDay m_fromAtLoad, m_toAtLoad;

    wxDECLARE_EVENT_TABLE();
};

// Sets the picker to that time on 1 January 2012; an invalid time leaves it unchanged.
void setPickerTime(wxTimePickerCtrl* picker, int hour, int minute, int second);

}  // namespace Sync
}  // namespace Brisel
