#include "dunmere/app/settings/logic/BandwidthModel.h"

#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kBandwidthDayTexts[kBandwidthDayEntries] = {
    N_("Every day"),      N_("Every Monday"), N_("Every Tuesday"),  N_("Every Wednesday"),
    N_("Every Thursday"), N_("Every Friday"), N_("Every Saturday"), N_("Every Sunday")};

}  // namespace

BandwidthLimitControl limitControlFor(std::int64_t stored) {
    if (stored == -1) return {};
    return {true, stored};
}

std::int64_t limitFromControl(bool checked, std::int64_t spinValue) { return checked ? spinValue : -1; }

bool alternativeScheduleEnabled(std::int64_t altUpload, std::int64_t altDownload) {
    return altUpload != -1 || altDownload != -1;
}

bool readBandwidthTime(const std::string& text, ClockOfDay& out) {
    Brisel::Util::TimeOfDay t;
    if (!Brisel::Util::readTimeOfDay(text, t)) return false;
    out = {t.hour, t.minute, t.second};
    return true;
}

std::string bandwidthTimeToSave(const std::string& stored, const ClockOfDay& shownAtLoad,
                                const ClockOfDay& picked) {
    if (!stored.empty() && picked == shownAtLoad) return stored;
    return formatClock(picked);
}

const char* bandwidthDayEntry(int entry) {
    return entry >= 0 && entry < kBandwidthDayEntries ? kBandwidthDayTexts[entry] : "";
}

int bandwidthEntryForDay(int dayOfWeek) {
    if (dayOfWeek == 0) return 7;
    if (dayOfWeek >= 1 && dayOfWeek <= 6) return dayOfWeek;
    return 0;
}

int bandwidthDayForEntry(int entry) {
    if (entry == 7) return 0;
    if (entry >= 1 && entry <= 6) return entry;
    return -1;
}

BandwidthVerdict checkBandwidthSave(const BandwidthValues& values, const ClockOfDay& from,
                                    const ClockOfDay& to) {
    if (!isScheduleWindowValid(from, to))
        return {BandwidthCheck::Refused, N_("From: time is later than To: time"), N_("Error")};
    const std::int64_t limits[] = {values.globalUpload, values.globalDownload, values.altUpload,
                                   values.altDownload};
    for (auto l : limits)
        if (l == 0)
            return {BandwidthCheck::Refused, N_("Please set Bandwidth values to a non-zero value"),
                    N_("Warning")};
    for (auto l : limits)
        if (l == -1)
            return {
                BandwidthCheck::SaveWithNote,
                N_("Please note : Bandwidth value that is not checked, or is set to -1 indicates that the "
                   "application can use available bandwidth"),
                N_("Warning")};
    return {};
}

}  // namespace Sync
}  // namespace Brisel
