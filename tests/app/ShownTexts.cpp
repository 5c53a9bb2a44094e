/*
 * Reads the texts off live wxWidgets windows and tests them for language and for room. shownTexts
 * and cutTexts each walk the tree of child windows: one walk gathers texts, the other compares the
 * size a text needs with the size it got. A LanguageCatalogue is built once from a .po file as a
 * list of text pieces, longest first; untranslated then passes each gathered text to foreignWords,
 * which takes out the caller's data, then the pieces, and returns the words left over. Both sides
 * go through the same clean-up (mnemonics off, white space as one space), or equal texts would not
 * match.
 */
#include "ShownTexts.h"

#include <gtk/gtk.h>
#include <wx/bookctrl.h>
#include <wx/ctrlsub.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/tooltip.h>
#include <wx/toplevel.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

#include "support/TestSupport.h"

namespace dunmere::test {

namespace {

// The converter is named because ToStdString otherwise converts by the C locale, while decode and
// the catalogue comparison work on UTF-8 bytes.
std::string utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// The name comes from wxWidgets' own class info, so a class that declares none is reported under
// its nearest base that does.
std::string className(wxWindow* window) { return utf8(window->GetClassInfo()->GetClassName()); }

void menuTexts(wxMenu* menu, const std::string& where, std::vector<ShownText>& out) {
    for (wxMenuItem* item : menu->GetMenuItems()) {
        if (item->IsSeparator()) continue;
        out.push_back({where + " item", utf8(item->GetItemLabelText())});
        if (!item->GetHelp().empty()) out.push_back({where + " help", utf8(item->GetHelp())});
        // Items of a submenu are listed under the same `where` as their parent's, so the report
        // does not tell the depth.
        if (wxMenu* sub = item->GetSubMenu()) menuTexts(sub, where, out);
    }
}

// Goes through the children whether or not their branch is expanded. The cookie holds the place
// among siblings, and each level of the recursion has its own, so the walk below a child does not
// disturb the walk over its siblings.
void treeTexts(wxTreeCtrl* tree, const wxTreeItemId& item, std::vector<ShownText>& out) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
         child = tree->GetNextChild(item, cookie)) {
        out.push_back({"tree item", utf8(tree->GetItemText(child))});
        treeTexts(tree, child, out);
    }
}

// Adds the window's own texts first, then those its kind holds, then recurses into its children.
// The casts are independent tests, not a chain, so one window can add texts under several of them.
void visit(wxWindow* window, bool pageOfBook, std::vector<ShownText>& out) {
    // Leaving here drops the whole subtree of a hidden window. Pages are excepted because a book
    // hides those that are not selected, though the user can turn to them.
    if (!window->IsShown() && !pageOfBook) return;
    const std::string kind = className(window);
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(window))
        out.push_back({kind + " title", utf8(top->GetTitle())});
    else if (!dynamic_cast<wxTextCtrl*>(window))
        out.push_back({kind + " label", utf8(wxControl::RemoveMnemonics(window->GetLabel()))});
    if (wxToolTip* tip = window->GetToolTip()) out.push_back({kind + " tooltip", utf8(tip->GetTip())});
    if (auto* text = dynamic_cast<wxTextCtrl*>(window)) {
        // What the user typed is theirs; what the program writes into a text it shows is not.
        if (!text->IsEditable()) out.push_back({"read-only text", utf8(text->GetValue())});
    }
    // wxItemContainerImmutable is no wxWindow but a second base of choices and list boxes, so this
    // casts across the class hierarchy and needs dynamic_cast.
    if (auto* items = dynamic_cast<wxItemContainerImmutable*>(window))
        for (unsigned i = 0; i < items->GetCount(); ++i)
            out.push_back({kind + " entry", utf8(items->GetString(i))});
    if (auto* list = dynamic_cast<wxListCtrl*>(window)) {
        // Cells are read inside the column loop, so they come out column by column, and a list
        // without columns gives none.
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            wxListItem column;
            column.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(c, column);
            // A list without a header never shows its columns' titles.
            if (!list->HasFlag(wxLC_NO_HEADER)) out.push_back({"column", utf8(column.GetText())});
            for (long row = 0; row < list->GetItemCount(); ++row)
                out.push_back({"cell", utf8(list->GetItemText(row, c))});
        }
    }
    if (auto* tree = dynamic_cast<wxTreeCtrl*>(window)) {
        const wxTreeItemId root = tree->GetRootItem();
        // An empty tree has no valid root to ask for a text or for children.
        if (root.IsOk()) {
            // A hidden root is not drawn, but its children are, so only its own text is left out.
            if (!tree->HasFlag(wxTR_HIDE_ROOT)) out.push_back({"tree item", utf8(tree->GetItemText(root))});
            treeTexts(tree, root, out);
        }
    }
    if (auto* bar = dynamic_cast<wxStatusBar*>(window))
        for (int i = 0; i < bar->GetFieldsCount(); ++i)
            out.push_back({"status field", utf8(bar->GetStatusText(i))});
    if (auto* tools = dynamic_cast<wxToolBar*>(window)) {
        for (std::size_t i = 0; i < tools->GetToolsCount(); ++i) {
            const wxToolBarToolBase* tool = tools->GetToolByPos(static_cast<int>(i));
            // Blank labels and tips, as an icon-only tool may have, can be added here: shownTexts
            // removes them at the end.
            out.push_back({"tool", utf8(tool->GetLabel())});
            out.push_back({"tool tip", utf8(tool->GetShortHelp())});
        }
    }
    if (auto* frame = dynamic_cast<wxFrame*>(window)) {
        if (wxMenuBar* menus = frame->GetMenuBar()) {
            for (std::size_t i = 0; i < menus->GetMenuCount(); ++i) {
                out.push_back({"menu", utf8(menus->GetMenuLabelText(i))});
                menuTexts(menus->GetMenu(i), "menu", out);
            }
        }
    }
    // Kept outside the test below because the loop over the children needs it again to tell pages
    // from other children.
    auto* book = dynamic_cast<wxBookCtrlBase*>(window);
    if (book)
        for (std::size_t i = 0; i < book->GetPageCount(); ++i)
            out.push_back({"page", utf8(book->GetPageText(i))});
    for (wxWindow* child : window->GetChildren()) {
        // A child that is not a page, such as the control that switches pages, still has to be
        // shown to be read.
        bool page = false;
        if (book)
            for (std::size_t i = 0; i < book->GetPageCount() && !page; ++i) page = book->GetPage(i) == child;
        // A top-level child (a dialog the window opened) is looked at on its own.
        if (!child->IsTopLevel()) visit(child, page, out);
    }
}

// Room a list column gives beside its title: the header's padding on both sides.
constexpr int kColumnTitleMargin = 12;

// Only what is on screen: a page not shown has not been laid out.
void visitCuts(wxWindow* window, std::vector<std::string>& out) {
    if (!window->IsShownOnScreen()) return;
    const std::string kind = className(window);
    // A label that cuts its text with an ellipsis does so by design (a path, a one-line notice).
    const bool ellipsizes =
        window->HasFlag(wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END);
    // In wxGTK the handle is the GTK widget itself. Its type is tested before use, since not every
    // static text need be a bare GtkLabel.
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (dynamic_cast<wxStaticText*>(window) && !ellipsizes && widget && GTK_IS_LABEL(widget)) {
        // As GTK laid the text out in the room the label got: wider or taller (lines wrapped
        // below its bottom edge) than that room.
        PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(widget));
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        GtkAllocation room;
        gtk_widget_get_allocation(widget, &room);
        // A label given 80x20 whose layout takes 95x20 is reported as "80x20 of 95x20"; an exact
        // fit is not a cut.
        if (width > room.width || height > room.height)
            out.push_back(kind + " \"" + utf8(window->GetLabel()) + "\": " + std::to_string(room.width) +
                          "x" + std::to_string(room.height) + " of " + std::to_string(width) + "x" +
                          std::to_string(height));
    }
    // Only the report view with a header draws column titles, so no other list can cut one.
    if (auto* list = dynamic_cast<wxListCtrl*>(window);
        list && list->InReportView() && !list->HasFlag(wxLC_NO_HEADER)) {
        // A copy, so that making it bold leaves the list's own font as it is.
        wxFont bold = list->GetFont();
        bold.MakeBold();  // as the theme may draw the headers
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            wxListItem column;
            column.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(c, column);
            int title = 0;
            list->GetTextExtent(column.GetText(), &title, nullptr, nullptr, nullptr, &bold);
            // A title 60 pixels wide needs 72; a column of 70 is then reported as "70 of 72".
            const int needed = title + kColumnTitleMargin;
            if (list->GetColumnWidth(c) < needed)
                out.push_back("column \"" + utf8(column.GetText()) + "\": " +
                              std::to_string(list->GetColumnWidth(c)) + " of " + std::to_string(needed));
        }
    }
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel()) visitCuts(child, out);
}

// ---- Reading a catalogue ----------------------------------------------------------------------

std::u32string decode(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow. A stray continuation byte (0x80 to 0xBF)
        // counts as a character of its own, which isLetter then rejects.
        int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t code = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        ++i;
        // Each further byte adds six bits: 0xC3 0xA9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9. The
        // size test ends a sequence cut off at the end of the string.
        for (; extra > 0 && i < text.size(); --extra, ++i) code = (code << 6) | (text[i] & 0x3F);
        out.push_back(code);
    }
    return out;
}

// The inverse of decode for well-formed text. The limits are the largest values that fit one, two
// and three bytes; U+2026 falls in the third range and becomes 0xE2 0x80 0xA6.
std::string encode(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Letters of any script; not digits, punctuation, symbols or spaces.
bool isLetter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the accented Latin
    // letters.
    if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, arrows, symbols
    return true;
}

// The text of a quoted .po string, its escapes decoded.
std::string unquote(const std::string& line) {
    // Searching from both ends drops the keyword before the string and keeps escaped quotes inside
    // it.
    const auto first = line.find('"'), last = line.rfind('"');
    std::string out;
    for (auto i = first + 1; i < last; ++i) {
        if (line[i] == '\\' && i + 1 < last) {
            // Stepping over the escaped character keeps it from being read as the start of another
            // escape: two backslashes and an n give one backslash and an n, not a line break.
            const char next = line[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            out += line[i];
        }
    }
    return out;
}

// Collects the msgstr texts of a catalogue line by line. An entry stays open while quoted lines
// follow it, and any other line closes it.
std::vector<std::string> translations(const std::string& po) {
    std::vector<std::string> found;
    std::istringstream in(po);
    std::string line, current;
    bool inMsgstr = false;
    auto flush = [&] {
        // Entries not yet translated have an empty msgstr and add nothing.
        if (inMsgstr && !current.empty()) found.push_back(current);
        current.clear();
        inMsgstr = false;
    };
    while (std::getline(in, line)) {
        if (line.rfind("msgstr ", 0) == 0) {
            flush();
            inMsgstr = true;
            current = unquote(line);
        } else if (!line.empty() && line[0] == '"') {
            // Quoted lines also continue a msgid; those are source text and must not count as
            // translations.
            if (inMsgstr) current += unquote(line);
        } else {
            flush();
        }
    }
    // The last entry may have no line after it to close it.
    flush();
    return found;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Without this, substr would be called with npos and throw on a blank text.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Line breaks and runs of spaces as one space: a window wraps a long text where it has room.
std::string oneSpaced(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        // Leading spaces go as well, but one at the end can stay: "  a \n b " becomes "a b ". The
        // constructor trims its pieces afterwards for that reason.
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

// A label as shown: "&&" is an ampersand, a single '&' marks the next letter as the mnemonic.
std::string withoutMnemonics(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
        }
    }
    return out;
}

bool hasLetter(const std::u32string& text) { return std::any_of(text.begin(), text.end(), isLetter); }

// Blanks out each place `piece` stands in `text` as whole words.
void blankOut(std::u32string& text, const std::u32string& piece) {
    if (piece.empty()) return;
    // The match is overwritten with spaces of the same length, so positions stay valid and the
    // words on either side do not run together.
    for (std::size_t at = text.find(piece); at != std::u32string::npos; at = text.find(piece, at + 1)) {
        const std::size_t end = at + piece.size();
        // A boundary is asked for only where the piece itself begins or ends in a letter: "Sync"
        // is not taken out of "Syncing", while a piece ending in a colon may touch the next word.
        if (isLetter(piece.front()) && at > 0 && isLetter(text[at - 1])) continue;
        if (isLetter(piece.back()) && end < text.size() && isLetter(text[end])) continue;
        std::fill(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(end), U' ');
    }
}

}  // namespace

std::vector<ShownText> shownTexts(wxWindow* window) {
    std::vector<ShownText> out;
    // Passing true reads the given window even while it is hidden; its children must be shown as
    // usual.
    visit(window, true, out);
    out.erase(
        std::remove_if(out.begin(), out.end(), [](const ShownText& t) { return trimmed(t.text).empty(); }),
        out.end());
    return out;
}

// A window that is not on screen gives an empty list, so the caller has to show it and let it be
// laid out before the result means anything.
std::vector<std::string> cutTexts(wxWindow* window) {
    std::vector<std::string> out;
    visitCuts(window, out);
    return out;
}

LanguageCatalogue::LanguageCatalogue(const std::string& language) {
    const std::string po =
        readFile(std::string(DUNMERE_SOURCE_DIR) + "/dunmere/app/resources/translations/" + language + ".po");
    static const std::regex conversion("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z|j|t)?[diouxXeEfgGcsp%]");
    for (const std::string& text : translations(po)) {
        // A run of underscores is where the program puts a name into the text.
        static const std::regex blank("__+");
        // Conversions become \x01, which the loop below splits at: "%d files in %s" leaves the
        // single piece "files in". The literal "%%" is a cut too.
        const std::string pieces = std::regex_replace(withoutMnemonics(text), conversion, "\x01");
        std::istringstream cut(std::regex_replace(pieces, blank, "\x01"));
        for (std::string piece; std::getline(cut, piece, '\x01');) {
            piece = trimmed(oneSpaced(piece));
            // Pieces without a letter could never account for a word, since foreignWords reports
            // letters only.
            if (hasLetter(decode(piece))) pieces_.push_back(piece);
        }
    }
    // foreignWords relies on longest first. The alphabetical order among equal lengths puts
    // duplicates side by side, which std::unique needs.
    std::sort(pieces_.begin(), pieces_.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    pieces_.erase(std::unique(pieces_.begin(), pieces_.end()), pieces_.end());
}

std::string LanguageCatalogue::foreignWords(const std::string& text,
                                            const std::vector<std::string>& data) const {
    std::u32string rest = decode(oneSpaced(text));
    // Names and data, longest first, wherever they stand.
    std::vector<std::u32string> names;
    for (const auto& name : data)
        if (!name.empty()) names.push_back(decode(oneSpaced(name)));
    // With "/alice" taken out before "/alice/Docs", the rest "/Docs" would no longer match and
    // "Docs" would be reported.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& name : names)
        for (std::size_t at = rest.find(name); at != std::u32string::npos; at = rest.find(name, at))
            rest.replace(at, name.size(), U"\x01");

    // A text cut short ends in the first part of a translation.
    for (const std::u32string& dots : {std::u32string(U"..."), std::u32string(U"\u2026")}) {
        if (rest.size() < dots.size() || rest.compare(rest.size() - dots.size(), dots.size(), dots) != 0)
            continue;
        rest.resize(rest.size() - dots.size());
        // Tries the longest tail first. With the piece "Show Syncing Status", the text "Sync Now:
        // Show Sync..." is cut back to "Sync Now: " once the tail "Show Sync" is reached.
        for (std::size_t start = 0; start < rest.size(); ++start) {
            // A tail may not start in the middle of a word, or the last letters of a foreign word
            // could pass as the beginning of a translation.
            if (start > 0 && isLetter(rest[start - 1])) continue;
            const std::string tail = encode(rest.substr(start));
            if (trimmed(tail).empty()) break;
            const bool begins = std::any_of(pieces_.begin(), pieces_.end(), [&](const std::string& piece) {
                return piece.rfind(tail, 0) == 0;
            });
            if (begins) {
                rest.resize(start);
                break;
            }
        }
        break;
    }
    // Longest first matters here: blanking "File" before "File Browser" would leave "Browser" over
    // as a foreign word.
    for (const auto& piece : pieces_) blankOut(rest, decode(piece));

    std::string words;
    std::u32string word;
    // Runs one step past the end so that a word ending the text is closed and added too.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && isLetter(rest[i])) {
            word += rest[i];
        } else if (!word.empty()) {
            words += (words.empty() ? "" : " ") + encode(word);
            word.clear();
        }
    }
    return words;
}

std::vector<std::string> LanguageCatalogue::untranslated(const std::vector<ShownText>& texts,
                                                         const std::vector<std::string>& data) const {
    std::vector<std::string> found;
    for (const auto& shown : texts) {
        const std::string words = foreignWords(shown.text, data);
        if (!words.empty()) found.push_back(shown.where + " \"" + shown.text + "\": " + words);
    }
    return found;
}

}  // namespace dunmere::test
