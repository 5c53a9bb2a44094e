// The prompt seam's stand-in for tests: records every box, prompt, chooser, busy notice and menu with
// its exact caption and text, and answers from a script (in order). Unscripted boxes answer OK,
// unscripted prompts and choosers answer as if cancelled.
#pragma once

#include <wx/gdicmn.h>
#include <wx/msgdlg.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dunmere/app/shell/Prompts.h"

namespace dunmere::test {

struct PromptCall {
    std::string kind;  // "message", "text", "file", "folder", "busy", "menu"
    std::string caption;
    std::string text;  // for a menu: its items' labels, one per line
    long style = 0;
    wxWindow* parent = nullptr;
    wxPoint screenAt = wxDefaultPosition;  // a menu's place on the screen
};

class ScriptedPrompts : public Brisel::Sync::Prompts {
public:
    // Answers, used in order by the calls that take one: "ok", "yes", "no", "cancel" for boxes;
    // the text (or path) for prompts and choosers. A function answer runs when its call comes
    // (for example to look at the screen while a box is up) and gives the answer.
    void answer(const std::string& reply) {
        script.push_back([reply](const PromptCall&) { return reply; });
    }
    void answer(std::function<std::string(const PromptCall&)> reply) { script.push_back(std::move(reply)); }

    const std::vector<PromptCall>& calls() const { return calls_; }
    std::vector<PromptCall> callsOf(const std::string& kind) const;
    // Busy notices on screen now.
    int busyNow() const { return *busyCount_; }
    // The captions and texts of the message boxes, "caption | text" each.
    std::vector<std::string> boxes() const;

    int messageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent) override;
    wxString textEntry(const wxString& message, const wxString& caption, const wxString& defaultValue,
                       wxWindow* parent) override;
    wxString fileChooser(const wxString& message, const wxString& defaultFolder, const wxString& defaultFile,
                         const wxString& wildcard, long style, wxWindow* parent) override;
    wxString folderChooser(const wxString& message, const wxString& defaultFolder, wxWindow* parent) override;
    std::unique_ptr<Brisel::Sync::BusyNotice> busy(const wxString& text, wxWindow* parent) override;
    // A menu's answer is the label of the item to choose (unscripted: closed unchosen).
    void popupMenu(wxMenu& menu, const wxPoint& at, wxWindow* owner) override;

private:
    std::string next(const PromptCall& call, const std::string& fallback);
    std::deque<std::function<std::string(const PromptCall&)>> script;
    std::vector<PromptCall> calls_;
    std::shared_ptr<int> busyCount_ = std::make_shared<int>(0);
};

// Puts a ScriptedPrompts in force while it lives.
class PromptScript {
public:
    PromptScript();
    ~PromptScript();
    ScriptedPrompts& operator*() { return *prompts_; }
    ScriptedPrompts* operator->() { return prompts_; }

private:
    ScriptedPrompts* prompts_;
    std::unique_ptr<Brisel::Sync::Prompts> previous_;
};

}  // namespace dunmere::test
