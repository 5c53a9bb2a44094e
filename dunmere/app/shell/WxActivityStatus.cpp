/*
 * Lays out a window of two rows and keeps each in step with its source. The upper row is pulled:
 * refreshStatus asks the runner for its status text and redraws only when that text has changed.
 * The lower row is pushed: beginActivity shows it and sets the gauge's range, updateProgress and
 * stepActivity move it, and setIdle hides it. Showing or hiding the lower row is followed by
 * Layout and Fit, so the window grows and shrinks with it.
 */
#include "dunmere/app/shell/WxActivityStatus.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "dunmere/app/shell/DialogLook.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/NotificationQueue.h"
#include "dunmere/app/shell/logic/TextCut.h"
#include "dunmere/engine/runner/KwAppRunner.h"

namespace Brisel {
namespace Sync {

namespace {
const int kActivityCloseId = 22001;
// Fills both text lines until the first real text replaces it.
const char* const kDots = "................................................................................";
}  // namespace

wxBEGIN_EVENT_TABLE(WxActivityStatus, wxDialog) EVT_CLOSE(WxActivityStatus::OnClose)
    EVT_BUTTON(kActivityCloseId, WxActivityStatus::OnActivityClose) wxEND_EVENT_TABLE()

        WxActivityStatus::WxActivityStatus(wxWindow* parent, wxWindowID id, const wxString& title,
                                           const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    WxSyncApp& app = wxGetApp();
    const wxFont heading(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Segoe UI");
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* statusPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* status = new wxBoxSizer(wxVERTICAL);
    auto* header = new wxStaticText(statusPanel, wxID_ANY, app.translate("Sync Status"));
    header->SetFont(heading);
    status->Add(header, 0, wxALL, 5);
    // The fixed width and wxST_NO_AUTORESIZE go together: SetLabel then leaves the control's size
    // alone, so a long or short status does not move the row.
    m_statusText = new wxStaticText(statusPanel, wxID_ANY, kDots, wxDefaultPosition, wxSize(400, -1),
                                    wxST_NO_AUTORESIZE);
    status->Add(m_statusText, 0, wxEXPAND | wxALL, 5);
    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    m_statusGauge =
        new wxGauge(statusPanel, wxID_ANY, 100, wxDefaultPosition, wxSize(350, -1), wxGA_HORIZONTAL);
    m_statusGauge->SetValue(10);
    statusRow->Add(m_statusGauge, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* statusClose =
        new wxBitmapButton(statusPanel, wxID_ANY, wxArtProvider::GetBitmap(wxART_CLOSE, wxART_BUTTON));
    statusClose->Hide();
    statusRow->Add(statusClose, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    status->Add(statusRow, 1, wxEXPAND | wxALL, 5);
    statusPanel->SetSizer(status);
    top->Add(statusPanel, 0, wxEXPAND | wxALL, 5);

    m_activityRowPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* activity = new wxBoxSizer(wxVERTICAL);
    activity->Add(new wxStaticLine(m_activityRowPanel), 0, wxEXPAND | wxALL, 5);
    m_activityTitleText = new wxStaticText(m_activityRowPanel, wxID_ANY, app.translate("Backup Status"));
    m_activityTitleText->SetFont(heading);
    activity->Add(m_activityTitleText, 0, wxALL, 5);
    m_activityDetailText = new wxStaticText(m_activityRowPanel, wxID_ANY, kDots, wxDefaultPosition,
                                            wxSize(400, -1), wxST_NO_AUTORESIZE);
    activity->Add(m_activityDetailText, 0, wxEXPAND | wxALL, 5);
    auto* activityRow = new wxBoxSizer(wxHORIZONTAL);
    m_activityRowGauge = new wxGauge(m_activityRowPanel, wxID_ANY, 100, wxDefaultPosition, wxSize(350, -1));
    m_activityRowGauge->SetValue(10);
    activityRow->Add(m_activityRowGauge, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    activityRow->Add(new wxBitmapButton(m_activityRowPanel, kActivityCloseId,
                                        wxArtProvider::GetBitmap(wxART_CLOSE, wxART_BUTTON)),
                     0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    activity->Add(activityRow, 1, wxEXPAND | wxALL, 5);
    m_activityRowPanel->SetSizer(activity);
    top->Add(m_activityRowPanel, 0, wxEXPAND | wxALL, 5);

    // Hidden before Fit, since a sizer gives hidden windows no room: the window starts at the
    // height of the upper row alone.
    m_activityRowPanel->Hide();
    SetSizer(top);
    Layout();
    Fit();
    placeOnPrimaryDisplay(this, GetClientSize().GetWidth(), statusWindowPosition);
}

void WxActivityStatus::refreshStatus() {
    KwAppRunner* runner = wxGetApp().runner;
    if (!runner) return;
    const std::string text = runner->getStatusText();
    // An unchanged text ends the call here. The stored text starts empty, so an empty first status
    // also counts as unchanged and leaves the dots standing.
    if (text == m_lastStatusText) return;
    m_lastStatusText = text;
    m_statusText->SetLabel(wxString::FromUTF8(cutWithEllipsis(wxGetApp().translateStd(text), 80)));
    // The stored text and this test use the runner's own wording; only the label is translated, so
    // "Idle" is recognised in any language.
    if (text == "Idle") {
        m_statusGauge->Hide();
        return;
    }
    m_statusGauge->Show();
    m_statusGauge->Pulse();
    Layout();
    Fit();
}

void WxActivityStatus::beginActivity(const wxString& message, int total) {
    m_activityRowPanel->Show();
    m_activityTitleText->SetLabel(message);
    m_activityDetailText->SetLabel(wxEmptyString);
    // A total of zero or less becomes a range of 1, so the gauge has a valid range: after a total
    // of 0, a progress value of 1 fills it.
    m_activityRowGauge->SetRange(total > 0 ? total : 1);
    m_activityRowGauge->SetValue(0);
    Layout();
    Fit();
}

void WxActivityStatus::updateProgress(const wxString& message, int value) {
    m_activityDetailText->SetLabel(message);
    // A value outside the range changes the text only. With a range of 5, a value of 6 leaves the
    // gauge where it was.
    if (value >= 0 && value <= m_activityRowGauge->GetRange()) m_activityRowGauge->SetValue(value);
}

void WxActivityStatus::stepActivity(const wxString& message) {
    m_activityDetailText->SetLabel(message);
    // For steps without a count: the gauge moves without showing a share, until the next SetValue
    // brings back a measured position.
    m_activityRowGauge->Pulse();
}

void WxActivityStatus::setIdle() {
    // The old text and gauge value stay in the hidden row; beginActivity clears both before the
    // row is seen again.
    m_activityRowPanel->Hide();
    Layout();
    Fit();
}

void WxActivityStatus::OnClose(wxCloseEvent&) { hideOrDestroy(this); }

}  // namespace Sync
}  // namespace Brisel
