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

// A text the engine wrote (a notice, its status, an activity message) as the desktop program
// shows it: translated whole where the catalogue has it; else each rendered sync error code in it
// ("TDNX-" + code + "-" + message) with its message translated, and the engine's lead-in before
// it and advice after it (EngineTexts.h). Names, paths and the server's words stay as they are.
std::string shownEngineText(const std::string& text);

// A size as a user reads it: Brisel::Util::formatByteSize with two decimals, its decimal point the
// one set below, its unit through the catalogue ("1.50 MB" in English, "1,50 Mo" in French).
std::string shownByteSize(long long bytes);
// A size the server wrote: a number alone is taken as bytes, a number and one of the units above
// gets its decimal point and unit as shown; anything else is shown as it came.
std::string shownSizeText(const std::string& serverText);
// The decimal point of the sizes shown: "." until the desktop sets the one of its user's locale
// in the language shown (the service never does). Any thread.
void setShownDecimalPoint(const std::string& point);

}  // namespace Brisel::Sync
