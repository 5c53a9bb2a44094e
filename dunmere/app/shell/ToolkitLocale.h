// The toolkit's and GTK's own texts in the program's language: GTK's (file choosers, stock
// buttons) through the C library's message locale, the toolkit's through its catalogue "wxstd",
// and the titles the windows look up through the toolkit (wxGetTranslation) through the
// program's own catalogue, which is handed to the toolkit as its catalogue "dunmere".
//
// GUI thread only; applied at start-up once the program's catalogue has its language, and again
// when the language changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dunmere/app/shell/logic/ShownValues.h"

namespace Brisel {
namespace Sync {

// Switches the toolkit's texts to `catalogueLanguage` ("german", ...), trying the C library
// locales `messageLocales` in order for GTK's texts. False when none of them exists on the
// machine but the last fallback, "C.UTF-8" (GTK's texts then stay English; the toolkit's and
// the program's still follow the language). The sizes shown take the decimal point of the
// language's locale (the user's own where it is of that language).
bool applyToolkitLanguage(const std::string& catalogueLanguage, const std::vector<std::string>& messageLocales);
// The same with the locales for the language and the user's environment.
bool applyToolkitLanguage(const std::string& catalogueLanguage);

// The server's date pattern (the runner's), or its default without a runner.
std::string serverDatePattern();
// Dates as the windows show them where the server's pattern would write them: in the form of the
// language shown where the pattern writes English words and the machine has the language's
// locale (as the Activity page), else in the pattern.
std::unique_ptr<LocaleDates> shownDates();
// A server item's time given in seconds (its "modifiedepoch") as shownDates writes it;
// `otherwise` when the seconds cannot be read.
std::string shownEpochDate(const std::string& epochSeconds, const std::string& otherwise);
// Dates the program writes in a numeric form of its own (`fallback`): in the form of the
// language shown wherever the machine has its locale.
std::unique_ptr<LocaleDates> shownDatesInLocale(const std::string& fallback);

}  // namespace Sync
}  // namespace Brisel
