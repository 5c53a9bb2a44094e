#include "dunmere/engine/worker/ConflictCopyName.h"

#include <Poco/DateTime.h>
#include <dirent.h>
#include <sys/stat.h>

#include "synccore/Unicode.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kMarker = "(Conflict_";
const char* const kReadOnly = "Read-Only_";
const char* const kOlderPrefix = "Conflict_";
// "%Y-%m-%d %H-%M-%S"
constexpr std::size_t kStampLength = 19;

bool startsWithAt(const std::string& text, std::size_t at, const std::string& part) {
    return text.size() >= at + part.size() && text.compare(at, part.size(), part) == 0;
}

// The name's part before the marker, and what follows the ")" of a copy: "" for a name without
// '.', else '.' and the extension (which may be empty).
void splitForCopy(const std::string& name, std::string& base, std::string& tail) {
    const auto dot = name.rfind('.');
    base = dot == std::string::npos ? name : name.substr(0, dot);
    tail = dot == std::string::npos ? std::string() : name.substr(dot);
}

int number(const std::string& text, std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t k = at; k < at + digits; ++k) {
        if (text[k] < '0' || text[k] > '9') return -1;
        value = value * 10 + (text[k] - '0');
    }
    return value;
}

// Whether `entry` at `at` holds a stamp, ")" and then exactly `tail` up to its end.
bool stampAndTailAt(const std::string& entry, std::size_t at, const std::string& tail) {
    return entry.size() == at + kStampLength + 1 + tail.size() &&
           isConflictStamp(entry.substr(at, kStampLength)) && entry[at + kStampLength] == ')' &&
           entry.compare(at + kStampLength + 1, std::string::npos, tail) == 0;
}

}  // namespace

bool isConflictStamp(const std::string& text) {
    if (text.size() != kStampLength) return false;
    for (std::size_t at : {4u, 7u, 13u, 16u})
        if (text[at] != '-') return false;
    if (text[10] != ' ') return false;
    const int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
    const int hour = number(text, 11, 2), minute = number(text, 14, 2), second = number(text, 17, 2);
    // A time read from a clock never holds a leap second, which the calendar check lets through.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || second > 59) return false;
    return Poco::DateTime::isValid(year, month, day, hour, minute, second);
}

std::string conflictCopyName(const std::string& fileName, const std::string& stamp, bool readOnly) {
    std::string base, tail;
    splitForCopy(fileName, base, tail);
    return base + kMarker + (readOnly ? kReadOnly : "") + stamp + ")" + tail;
}

ConflictCopyForm conflictCopyForm(const std::string& entry, const std::string& fileName,
                                  const std::vector<std::string>& tags) {
    const std::string name = Brisel::Util::nfcOrSelf(entry);
    const std::string original = Brisel::Util::nfcOrSelf(fileName);
    if (name == kOlderPrefix + original) return ConflictCopyForm::older;
    std::string base, tail;
    splitForCopy(original, base, tail);
    const std::string prefix = base + kMarker;
    if (!startsWithAt(name, 0, prefix)) return ConflictCopyForm::none;
    const std::size_t after = prefix.size();
    if (stampAndTailAt(name, after, tail)) return ConflictCopyForm::plain;
    if (startsWithAt(name, after, kReadOnly) && stampAndTailAt(name, after + std::string(kReadOnly).size(), tail))
        return ConflictCopyForm::readOnly;
    for (const auto& tag : tags) {
        if (tag.empty() || !startsWithAt(name, after, tag + "_")) continue;
        if (stampAndTailAt(name, after + tag.size() + 1, tail)) return ConflictCopyForm::tagged;
    }
    return ConflictCopyForm::none;
}

bool isConflictCopyOf(const std::string& entry, const std::string& fileName) {
    const ConflictCopyForm form = conflictCopyForm(entry, fileName);
    return form == ConflictCopyForm::plain || form == ConflictCopyForm::readOnly;
}

bool conflictCopyGoneFrom(const std::string& folder, const std::string& fileName) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (conflictCopyForm(name, fileName) == ConflictCopyForm::none) continue;
        struct stat st;
        const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return !found;
}

}  // namespace Sync
}  // namespace Brisel
