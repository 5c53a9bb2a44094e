/*
 * Each prompt, chooser, box and menu builds a PromptCall and hands it to next(), which logs it and
 * yields one scripted reply or the caller's fallback; busy() only logs and uses up no reply. The
 * reply string is then turned into what the caller expects: a wx return code, a text or path, or a
 * menu event. PromptScript swaps the object in and puts back what it found.
 */
#include "ScriptedPrompts.h"

#include <wx/menu.h>
#include <wx/window.h>

namespace dunmere::test {

namespace {

// The count is shared, so a notice that outlives its ScriptedPrompts still has a valid one to
// lower.
class CountedNotice : public Brisel::Sync::BusyNotice {
public:
    explicit CountedNotice(std::shared_ptr<int> count) : count_(std::move(count)) { ++*count_; }
    ~CountedNotice() override { --*count_; }

private:
    std::shared_ptr<int> count_;
};

std::string utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

}  // namespace

std::vector<PromptCall> ScriptedPrompts::callsOf(const std::string& kind) const {
    std::vector<PromptCall> out;
    for (const auto& c : calls_)
        if (c.kind == kind) out.push_back(c);
    return out;
}

std::vector<std::string> ScriptedPrompts::boxes() const {
    std::vector<std::string> out;
    for (const auto& c : callsOf("message")) out.push_back(c.caption + " | " + c.text);
    return out;
}

std::string ScriptedPrompts::next(const PromptCall& call, const std::string& fallback) {
    // Logged before the reply runs, so a reply function finds its own call in calls().
    calls_.push_back(call);
    if (script.empty()) return fallback;
    // Taken off the queue before it runs: a reply that sets off another prompt leaves that one the
    // next answer.
    auto reply = std::move(script.front());
    script.pop_front();
    return reply(call);
}

int ScriptedPrompts::messageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent) {
    const std::string reply = next({"message", utf8(caption), utf8(text), style, parent}, "ok");
    if (reply == "yes") return wxYES;
    if (reply == "no") return wxNO;
    if (reply == "cancel") return wxCANCEL;
    // Any other reply counts as OK, whatever buttons the style asks for.
    return wxOK;
}

wxString ScriptedPrompts::textEntry(const wxString& message, const wxString& caption, const wxString&,
                                    wxWindow* parent) {
    return wxString::FromUTF8(next({"text", utf8(caption), utf8(message), 0, parent}, ""));
}

wxString ScriptedPrompts::fileChooser(const wxString& message, const wxString&, const wxString&,
                                      const wxString&, long style, wxWindow* parent) {
    return wxString::FromUTF8(next({"file", "", utf8(message), style, parent}, ""));
}

wxString ScriptedPrompts::folderChooser(const wxString& message, const wxString&, wxWindow* parent) {
    return wxString::FromUTF8(next({"folder", "", utf8(message), 0, parent}, ""));
}

std::unique_ptr<Brisel::Sync::BusyNotice> ScriptedPrompts::busy(const wxString& text, wxWindow* parent) {
    calls_.push_back({"busy", "", utf8(text), 0, parent});
    return std::unique_ptr<Brisel::Sync::BusyNotice>(new CountedNotice(busyCount_));
}

void ScriptedPrompts::popupMenu(wxMenu& menu, const wxPoint& at, wxWindow* owner) {
    std::string labels;
    for (const wxMenuItem* item : menu.GetMenuItems())
        labels += (labels.empty() ? "" : "\n") + utf8(item->GetItemLabelText());
    const std::string reply = next({"menu", "", labels, 0, owner, owner->ClientToScreen(at)}, "");
    for (const wxMenuItem* item : menu.GetMenuItems()) {
        // An empty reply must not match a separator, whose label is empty too.
        if (reply.empty() || utf8(item->GetItemLabelText()) != reply) continue;
        wxCommandEvent chosen(wxEVT_MENU, item->GetId());
        chosen.SetEventObject(&menu);
        // Handled at once, so the chosen command has run when popupMenu returns.
        owner->GetEventHandler()->ProcessEvent(chosen);
        return;
    }
}

PromptScript::PromptScript() : prompts_(new ScriptedPrompts) {
    previous_ = Brisel::Sync::setPrompts(std::unique_ptr<Brisel::Sync::Prompts>(prompts_));
}

// Nested scripts must end in reverse order.
PromptScript::~PromptScript() { Brisel::Sync::setPrompts(std::move(previous_)); }

}  // namespace dunmere::test
