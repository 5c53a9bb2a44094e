// The toolkit's and GTK's own texts in the program's language: GTK's (file choosers, stock
// buttons) through the C library's message locale, the toolkit's through its catalogue "wxstd",
// and the titles the windows look up through the toolkit (wxGetTranslation) through the
// program's own catalogue, which is handed to the toolkit as its catalogue "dunmere".
//
// GUI thread only; applied at start-up once the program's catalogue has its language, and again
// when the language changes.
#pragma once

#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

// Switches the toolkit's texts to `catalogueLanguage` ("german", ...), trying the C library
// locales `messageLocales` in order for GTK's texts. False when none of them exists on the
// machine but the last fallback, "C.UTF-8" (GTK's texts then stay English; the toolkit's and
// the program's still follow the language).
bool applyToolkitLanguage(const std::string& catalogueLanguage, const std::vector<std::string>& messageLocales);
// The same with the locales for the language and the user's environment.
bool applyToolkitLanguage(const std::string& catalogueLanguage);

}  // namespace Sync
}  // namespace Brisel
