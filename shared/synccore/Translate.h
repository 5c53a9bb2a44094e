// Translation of user texts for code that has no GUI application object to ask (the engine, the
// service). The desktop program's own translate and translateStd forward here, so all give the
// same text.
#pragma once

#include <string>

// Marks an English source text that is translated later, where it is shown (a table entry, a
// constant, the argument of a helper that translates it), so that the catalogue check finds it
// where it is written. Spelled as the GUI toolkit spells its own, so both may meet in one file.
#ifndef N_
#define N_(s) (s)
#endif

namespace Brisel::Sync {

// The first non-empty translation of `msgid` in the process-wide catalogue, else `msgid`. A
// catalogue entry is one line, so a text of several lines is translated line by line (its line
// breaks, and a carriage return before one, stay as they are).
std::string translateStd(const std::string& msgid);

// A size as a user reads it: Brisel::Util::formatByteSize with two decimals, its unit through the
// catalogue ("23 B" in English and German, "23 o" in French).
std::string shownByteSize(long long bytes);
// A size the server wrote: a number alone is taken as bytes, a number and one of the units above
// gets its unit translated; anything else is shown as it came.
std::string shownSizeText(const std::string& serverText);

}  // namespace Brisel::Sync
