/*
 * Prepares the settings row before the engine starts, in two steps. The merge walks a table that
 * says, for each key, where its default comes from, which type it is stored as and which program
 * wants it, and fills in just the keys the row lacks. Reading then copies the entries into a
 * struct whose member initialisers supply the built-in values. Merging has to come first for the
 * administrator's values to reach that struct.
 */
#include "dunmere/engine/runner/ClientDefaults.h"

#include <Poco/Exception.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "connector/MwDefaultCfg.h"

namespace Brisel {
namespace Sync {

using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this source file.
const char* const kInstanceLockName = "Global\\BriselCloudOstrelClient";

namespace {

// How a default, which arrives as text, is converted before it is stored. The form must suit the
// getter that later reads the key: "checkupdates" is stored as a bool because readStartupSettings
// calls getBool on it, which raises on another kind.
enum class Form {
    location,  // text; "DEFAULT" when the default is empty
    text,
    flag,   // true exactly for "1"
    int64,  // the whole text a decimal number
    int32,  // the leading decimal number
};

// Bit values, so that a table row can name both programs (1 | 2 = 3) and be tested with a single
// "&".
enum Programs { kService = 1, kDesktop = 2, kBoth = 3 };

// One line of the merge table. The two names are kept apart because a setting may be called
// differently in the two sources.
struct MergeRow {
    const char* key;          // in the settings row
    const char* defaultName;  // in the administrator's defaults
    Form form;
    int programs;
};

// In this order; the administrator's "syncremoveunshared" is the user's "removeunshared".
const MergeRow kMergeTable[] = {
    {"syncclientlocation", "syncclientlocation", Form::location, kBoth},
    {"checkupdates", "checkupdates", Form::flag, kBoth},
    {"httpproxyhost", "httpproxyhost", Form::text, kBoth},
    {"httpproxyport", "httpproxyport", Form::text, kBoth},
    {"httpproxyuser", "httpproxyuser", Form::text, kBoth},
    {"httpproxypassword", "httpproxypassword", Form::text, kBoth},
    {"ssllevel", "ssllevel", Form::text, kBoth},
    {"sslverify", "sslverify", Form::text, kBoth},
    {"language", "language", Form::text, kBoth},
    {"allowcentralmgmt", "allowcentralmgmt", Form::flag, kBoth},
    {"globalbwfordownload", "globalbwfordownload", Form::int64, kDesktop},
    {"globalbwforupload", "globalbwforupload", Form::int64, kDesktop},
    {"altbwfordownload", "altbwfordownload", Form::int64, kDesktop},
    {"altbwforupload", "altbwforupload", Form::int64, kDesktop},
    {"altbwfromtime", "altbwfromtime", Form::text, kDesktop},
    {"altbwtotime", "altbwtotime", Form::text, kDesktop},
    {"altbwschedule_dayofweek", "altbwschedule_dayofweek", Form::int32, kDesktop},
    {"removeunshared", "syncremoveunshared", Form::flag, kService},
};

// Converts strictly: an optional sign, then digits up to the end of the text. An empty text, a
// lone sign, a blank or a trailing letter raises, and the key in the message tells the
// administrator which default to correct.
std::int64_t wholeInt64(const std::string& text, const char* key) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size())
        throw Poco::SyntaxException(std::string("Default \"") + key + "\" is not a number", text);
    // Accumulated as a negative number, whose range holds INT64_MIN.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(c))
            throw Poco::SyntaxException(std::string("Default \"") + key + "\" is not a number", text);
        const int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined. With -922337203685477580
        // accumulated, a next digit 8 gives a limit of -922337203685477580 and is accepted,
        // reaching INT64_MIN exactly; a digit 9 gives a limit of -922337203685477579 and is
        // refused.
        if (value < (INT64_MIN + digit) / 10)
            throw Poco::SyntaxException(std::string("Default \"") + key + "\" does not fit", text);
        value = value * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so "9223372036854775808" is refused while the
        // same digits with a minus sign are accepted.
        if (value == INT64_MIN)
            throw Poco::SyntaxException(std::string("Default \"") + key + "\" does not fit", text);
        value = -value;
    }
    return value;
}

// Lenient, unlike wholeInt64: "12abc" gives 12 and "abc" gives 0. Since long may be wider than
// int, values beyond the int range are clamped to its ends.
int leadingInt32(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

void mergeDefaultConfig(VariantRow& row, StartingProgram program, const Nimbrel::MwDefaultCfg& defaults) {
    const int mask = program == StartingProgram::service ? kService : kDesktop;
    for (const MergeRow& entry : kMergeTable) {
        // Existence alone decides, so a key the user holds with an empty value is also left as it
        // is.
        if (!(entry.programs & mask) || row.exists(entry.key)) continue;
        const std::string value = defaults.get(entry.defaultName);
        if (entry.form == Form::location) {
            row[entry.key] = Variant(value.empty() ? std::string("DEFAULT") : value);
            continue;
        }
        // An empty text means that the administrator set no default. Storing it would hide the
        // built-in value, and for an int64 key it would raise.
        if (value.empty()) continue;
        switch (entry.form) {
            case Form::text:
                row[entry.key] = Variant(value);
                break;
            case Form::flag:
                row[entry.key] = Variant(value == "1");
                break;
            case Form::int64:
                // A throw here leaves the entries merged before it in the row.
                row[entry.key] = Variant(static_cast<long long>(wholeInt64(value, entry.key)));
                break;
            case Form::int32:
                row[entry.key] = Variant(leadingInt32(value));
                break;
            // Dealt with ahead of the switch; the label keeps the switch complete over the
            // enumeration.
            case Form::location:
                break;
        }
    }
}

void applyDefaultClientConfig(VariantRow& row) {
    Nimbrel::MwDefaultCfg defaults;
    mergeDefaultConfig(row, StartingProgram::desktop, defaults);
}

StartupSettings readStartupSettings(const VariantRow& row, StartingProgram program) {
    StartupSettings s;
    const bool desktop = program == StartingProgram::desktop;
    // Writes to the target just when the key exists, so the struct's initialiser survives a
    // missing key. An empty text in the row does overwrite it.
    auto text = [&](const char* key, std::string& out) {
        if (row.exists(key)) out = row.valueOf(key).getString();
    };
    auto flag = [&](const char* key, bool& out) {
        if (row.exists(key)) out = row.valueOf(key).getBool();
    };
    text("syncclientlocation", s.syncClientLocation);
    flag("lockmutex", s.lockMutex);
    text("loglevel", s.logLevel);
    text("ssllevel", s.sslLevel);
    text("sslverify", s.sslVerify);
    if (desktop) {
        flag("singleinstance", s.singleInstance);
        flag("checkupdates", s.checkUpdates);
        text("language", s.language);
        text("ipcport", s.ipcPort);
        // Needed because the lambda above copies an empty text over the initial port.
        if (s.ipcPort.empty()) s.ipcPort = "34330";
        flag("showallerrornotifications", s.showAllErrorNotifications);
    }
    return s;
}

}  // namespace Sync
}  // namespace Brisel
