// Reads the English source texts out of C++ sources the way the catalogues need them: every string
// literal (adjacent literals joined, escapes decoded) passed to one of the translation functions, or
// marked with N_ where a table keeps it for a later translation. A call whose text is not a literal
// (a variable, a table lookup) is reported as a pass-through site, so that a new one is noticed.
#pragma once

#include <string>
#include <vector>

namespace dunmere::test {

struct SourceText {
    std::string text;   // as the program passes it to the catalogue
    std::string where;  // file:line of its first literal
};

struct SourceScan {
    std::vector<SourceText> texts;
    // "file: name(argument)" of each call whose text is not a literal.
    std::vector<std::string> passThroughs;
    // "file:line: ..." of calls whose text the catalogue can never match (built with '+').
    std::vector<std::string> problems;
};

// The functions whose first argument is a source text looked up in the program's catalogue (the
// toolkit's lookup included), and the marker of texts translated later.
const std::vector<std::string>& translationFunctions();

// Scans one source; `file` names it in the results.
void scanSource(const std::string& file, const std::string& code, SourceScan& scan);

}  // namespace dunmere::test
