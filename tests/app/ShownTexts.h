// What a window shows a user, read back from the window itself, and whether it reads in one
// language: every text of a window and its children (titles, labels, buttons, group boxes, column
// headers and cells, tree items, tab and page names, list and choice entries, read-only text,
// status bar fields, menus and their help lines, tool tips) is matched against the entries of
// that language's catalogue as the program ships it.
#pragma once

#include <map>
#include <string>
#include <vector>

class wxWindow;

namespace dunmere::test {

// One text a window shows, and where: "<window class> label", "column", "tree item", ...
struct ShownText {
    std::string where;
    std::string text;
};

// Every text `window` shows: the window and its shown children (the pages of a book included,
// shown or not), its menu bar and tool bar.
std::vector<ShownText> shownTexts(wxWindow* window);

// The texts `window` and its children on screen show cut short by the room they are given: a
// label whose text, as GTK lays it out, is wider or taller than the label (an ellipsis its style
// asks for aside), a list column narrower than its title; "<where> \"<text>\": <room> of
// <needed>" each.
std::vector<std::string> cutTexts(wxWindow* window);

// One shipped catalogue ("french", "german"), read from the source tree.
class LanguageCatalogue {
public:
    explicit LanguageCatalogue(const std::string& language);

    // The words of `text` that no entry of the catalogue gives: what is left once the names
    // and data in `data` (user names, paths, file names, the server's own texts) and then every
    // piece of a translation (cut at its printf conversions and at the underscores that keep a
    // name's place, matched as whole words, line breaks as spaces) are taken out. Digits, punctuation and
    // symbols are no words. A text that a window cut short ("...") may end in part of a word. Empty when the
    // whole text reads in the language.
    std::string foreignWords(const std::string& text, const std::vector<std::string>& data) const;

    // "<where> \"<text>\": <foreign words>" for each text that has foreign words.
    std::vector<std::string> untranslated(const std::vector<ShownText>& texts,
                                          const std::vector<std::string>& data) const;

    bool loaded() const { return !pieces_.empty(); }

private:
    std::vector<std::string> pieces_;  // longest first
};

}  // namespace dunmere::test
