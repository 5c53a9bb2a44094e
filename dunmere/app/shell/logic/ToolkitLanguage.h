// What the toolkit and GTK need to show their own texts (stock buttons, file choosers, the titles
// looked up through the toolkit) in the program's language: the language's code, the C library
// locales to try for GTK's texts, and the program's catalogue in the toolkit's catalogue format.
// No wx here; ToolkitLocale applies it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

// The "ll_RR" code of a catalogue language ("german" -> "de_DE"); "en_US" for English and for
// anything the catalogue does not know.
std::string toolkitLanguageCode(const std::string& catalogueLanguage);

// The user's locale as the C library reads it for messages (LC_ALL, LC_MESSAGES, LANG: the first
// set), unchanged; "" when none is set.
std::string userMessageLocale();

// The locales to try, in order, for the C library's messages in `catalogueLanguage`: the user's
// own when it is of that language (it keeps the user's region), then the language's UTF-8 locale,
// then "C.UTF-8", so that a machine without the language's locale shows GTK's texts in English
// rather than in a language other than the program's.
std::vector<std::string> messageLocales(const std::string& catalogueLanguage, const std::string& userLocale);

// The C library locales to try, in order, for dates in `catalogueLanguage`: as for messages, but
// none for English (the dates' English form is the program's own) and no "C" fallback (a machine
// without the language's locale keeps the English form rather than a bare numeric one).
std::vector<std::string> dateLocales(const std::string& catalogueLanguage, const std::string& userLocale);

// The user's locale as the C library reads it for dates and times (LC_ALL, LC_TIME, LANG: the
// first set), unchanged; "" when none is set.
std::string userTimeLocale();

// The same for numbers (LC_ALL, LC_NUMERIC, LANG).
std::string userNumericLocale();

// A catalogue language by its own name, as a list of languages shows it ("german" -> "Deutsch");
// a language without one here shows as the catalogue names it.
std::string languageOwnName(const std::string& catalogueLanguage);

// The translations as a GNU message catalogue (".mo" bytes, UTF-8, little-endian).
std::string messageCatalogue(const std::map<std::string, std::string>& translations);

}  // namespace Sync
}  // namespace Brisel
