// Dates as the windows show them, in the user's language: in the C library's own form for the
// language shown ("16.12.2026 08:59:17", "16/12/2026 08:59:17"); and the decimal point of that
// form for the sizes shown (synccore/Translate.h).
#pragma once

#include <Poco/Timestamp.h>
#include <locale.h>

#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

// The decimal point of the first of `locales` (C library locales, as dateLocales gives them) the
// machine has; "." with none of them.
std::string decimalPointOf(const std::vector<std::string>& locales);

// Whether a Poco date pattern writes English words: the names of months and weekdays, AM and PM.
bool patternWritesWords(const std::string& pattern);

// Dates in the date and time form of the first of `locales` (C library locales of the language
// shown, as dateLocales gives them) the machine has; with none of them (English, or a machine
// without the locale) in the Poco pattern `fallback`, in local time. Made once per filling of a
// window.
class LocaleDates {
public:
    LocaleDates(const std::vector<std::string>& locales, const std::string& fallback);
    ~LocaleDates();
    LocaleDates(const LocaleDates&) = delete;
    LocaleDates& operator=(const LocaleDates&) = delete;

    std::string text(const Poco::Timestamp& when) const;
    // The day alone in the locale's form ("16.12.2026"); "" without a locale.
    std::string dayText(int year, int month, int day) const;
    // A day and a time of day as written (no zone applied) in the form text() gives; "" without a
    // locale.
    std::string dayTimeText(int year, int month, int day, int hour, int minute, int second) const;
    // Whether a locale of the language was found (else the fallback pattern writes the dates).
    bool inLocale() const { return m_locale != nullptr; }

private:
    std::string inLocaleForm(const struct tm& when, const char* form) const;
    std::string m_fallback;
    locale_t m_locale = nullptr;
};

}  // namespace Sync
}  // namespace Brisel
