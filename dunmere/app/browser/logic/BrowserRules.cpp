/*
 * Answers the browser's questions from record texts alone, keeping no state between calls.
 * Permissions come from two places: the first meta record speaks for the shown folder, and each
 * row's record for that item. The menu rules look at the root flag first, because it overrides
 * what the rows allow.
 */
#include "dunmere/app/browser/logic/BrowserRules.h"

#include <algorithm>

#include <Poco/String.h>

namespace Brisel {
namespace Sync {

bool flagSet(const Nimbrel::SAXRecord& record, const std::string& key) {
    return Nimbrel::recordValue(record, key) == "1";
}

bool metaFlagSet(const Nimbrel::SAXRecordList& meta, const std::string& key) {
    return !meta.empty() && flagSet(meta.front(), key);
}

int listIconFor(const Nimbrel::SAXRecord& record) {
    if (Nimbrel::recordValue(record, "type") == "dir") return ICON_FOLDER;
    const std::string name = Poco::toLower(Nimbrel::recordValue(record, "name"));
    // The first kind in table order wins, not the last extension: "plan.pdf.xls" gets the PDF
    // icon.
    static const struct {
        std::vector<const char*> texts;
        int icon;
    } kinds[] = {
        {{".doc", ".docx"}, ICON_DOC},
        {{".ppt", ".pptx"}, ICON_PPT},
        {{".pdf"}, ICON_PDF},
        {{".xls", ".xlsx", ".csv"}, ICON_XLS},
        {{".jpg", ".png", ".jpeg", ".cr2", ".bmp", ".tif", ".gif"}, ICON_PICTURE},
    };
    for (const auto& kind : kinds)
        for (const char* text : kind.texts)
            if (name.find(text) != std::string::npos) return kind.icon;
    return ICON_FILE;
}

int sharedIconFor(const Nimbrel::SAXRecord& record) {
    const std::string shared = Nimbrel::recordValue(record, "isshared");
    if (shared == "public") return ICON_PUBLIC;
    if (shared == "private") return ICON_PRIVATE;
    return ICON_NONE;
}

std::vector<int> contextMenuEntries(const Nimbrel::SAXRecord& row, const Nimbrel::SAXRecordList& meta) {
    const bool file = Nimbrel::recordValue(row, "type") == "file";
    std::vector<int> ids;
    // At the root a file can at most be downloaded, and a folder gets no entry, not even
    // Properties.
    if (metaFlagSet(meta, "isroot")) {
        if (file && flagSet(row, "candownload")) ids.push_back(ID_CONTEXT_DOWNLOAD);
        return ids;
    }
    if (file && flagSet(row, "showquickedit")) ids.push_back(ID_CONTEXT_QUICK_EDIT);
    if (flagSet(row, "candownload")) ids.push_back(ID_CONTEXT_DOWNLOAD);
    if (flagSet(row, "canupload")) ids.push_back(ID_CONTEXT_DELETE);
    // One flag offers both commands; the menu does not tell which state the file is in.
    if (flagSet(row, "showlockunlock")) {
        ids.push_back(ID_CONTEXT_LOCK);
        ids.push_back(ID_CONTEXT_UNLOCK);
    }
    ids.push_back(ID_CONTEXT_PROPERTIES);
    return ids;
}

EditMenuState editMenuState(const Nimbrel::SAXRecordList& meta,
                            const std::vector<Nimbrel::SAXRecord>& selected) {
    EditMenuState state;
    if (metaFlagSet(meta, "isroot")) return EditMenuState{false, false, false, false, false};
    if (selected.empty()) {
        state.cut = state.copy = state.remove = state.rename = false;
        return state;
    }
    // From here on commands are just switched off, so a single row without the right disables the
    // command for the whole selection.
    if (!metaFlagSet(meta, "canupload")) state.cut = state.paste = false;
    if (selected.size() > 1) state.rename = false;
    for (const auto& row : selected) {
        if (!flagSet(row, "canrename")) state.rename = false;
        if (!flagSet(row, "canupload")) state.cut = state.remove = false;
    }
    return state;
}

std::string dropHighlightColour(const std::string& currentPath, const Nimbrel::SAXRecordList& meta) {
    if (currentPath.empty()) return "SALMON";
    if (meta.empty()) return "Light Grey";
    // Only the exact text "0" refuses here, while editMenuState() wants "1" before it allows.
    if (flagSet(meta.front(), "isroot") || Nimbrel::recordValue(meta.front(), "canupload") == "0")
        return "SALMON";
    return "Light Grey";
}

bool isOnTheWay(const std::string& ancestor, const std::string& target) {
    // The size test also rules out the folder itself: a folder is not on the way to itself.
    if (ancestor.empty() || target.size() <= ancestor.size()) return false;
    if (target.compare(0, ancestor.size(), ancestor) != 0) return false;
    // An ancestor such as "/" already ends at a component boundary. For "/docs" and "/docs/x" the
    // boundary is target[5], which is '/'.
    return ancestor.back() == '/' || target[ancestor.size()] == '/';
}

std::string childServerPath(const std::string& folder, const std::string& name) {
    // The root "/" and "a" give "/a", and so does an empty folder.
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// With standard 200 and widest name 320, a room of 500 gives min(320, 250) = 250; a room of 300
// gives 150, raised to 200.
int treePaneWidth(int standard, int widestName, int room) {
    // Never narrower than the standard width, even in a window too small for half of it.
    return std::max(standard, std::min(widestName, room / 2));
}

}  // namespace Sync
}  // namespace Brisel
