// The bandwidth dialog's model: how the seven stored values show in its controls and how the
// controls become values to store, with the checks that refuse or warn before a save.
#pragma once

#include <cstdint>
#include <string>

#include "dunmere/app/settings/logic/ScheduleCodec.h"

namespace Brisel {
namespace Sync {

struct BandwidthValues {
    std::int64_t globalUpload = -1;
    std::int64_t globalDownload = -1;
    std::int64_t altUpload = -1;
    std::int64_t altDownload = -1;
    std::string fromTime;  // "%H:%M:%S"
    std::string toTime;
    int dayOfWeek = -1;  // -1 every day, 0 Sunday ... 6 Saturday
};

// One limit's check box and spin control.
struct BandwidthLimitControl {
    bool checked = false;
    std::int64_t value = -1;
};
BandwidthLimitControl limitControlFor(std::int64_t stored);
std::int64_t limitFromControl(bool checked, std::int64_t spinValue);

// The schedule controls are enabled while either alternative limit is on.
bool alternativeScheduleEnabled(std::int64_t altUpload, std::int64_t altDownload);

// A stored time read as the engine reads it (Brisel::Util::readTimeOfDay); false (picker
// unchanged) for a text it refuses.
bool readBandwidthTime(const std::string& text, ClockOfDay& out);

// The time text to store for a picker: the stored text itself while the picker still shows what
// it showed after loading (so a time the dialog could not read or did not show is never replaced
// by the picker's own), else the picker's time; the picker's time too when nothing was stored.
std::string bandwidthTimeToSave(const std::string& stored, const ClockOfDay& shownAtLoad,
                                const ClockOfDay& picked);

// The "When:" entries: 0 "Every day", 1 "Every Monday" ... 6 "Every Saturday", 7 "Every Sunday".
constexpr int kBandwidthDayEntries = 8;
const char* bandwidthDayEntry(int entry);
int bandwidthEntryForDay(int dayOfWeek);
int bandwidthDayForEntry(int entry);

enum class BandwidthCheck {
    Refused,       // `message` says why; nothing is stored
    SaveWithNote,  // `message` is the note on unlimited values; then store
    Save,
};
struct BandwidthVerdict {
    BandwidthCheck check = BandwidthCheck::Save;
    std::string message;
    std::string caption;
};
// The checks before a save, in order: the window must open before it closes (equal times are
// refused), no limit may be 0, and a note when any limit is -1.
BandwidthVerdict checkBandwidthSave(const BandwidthValues& values, const ClockOfDay& from,
                                    const ClockOfDay& to);

}  // namespace Sync
}  // namespace Brisel
