// The bandwidth limits in force: global upload and download limits and alternative ones for a
// time window on one weekday (or every day). Limits in KiB/s, -1 meaning none.
#pragma once

#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <string>
#include <utility>

namespace Brisel {
namespace Sync {

struct KwBandwidthSchedule {
    std::int64_t globalUpload = -1;
    std::int64_t globalDownload = -1;
    std::int64_t altUpload = -1;
    std::int64_t altDownload = -1;
    std::string altFromTime;  // time of day the alternative limits begin ("H:M:S")
    std::string altToTime;    // time of day they end
    int altDayOfWeek = -1;    // 0 Sunday .. 6 Saturday; -1 every day

    KwBandwidthSchedule() = default;
    KwBandwidthSchedule(std::int64_t globalUploadIn, std::int64_t globalDownloadIn, std::int64_t altUploadIn,
                        std::int64_t altDownloadIn, std::string altFromTimeIn, std::string altToTimeIn,
                        int altDayOfWeekIn)
        : globalUpload(globalUploadIn),
          globalDownload(globalDownloadIn),
          altUpload(altUploadIn),
          altDownload(altDownloadIn),
          altFromTime(std::move(altFromTimeIn)),
          altToTime(std::move(altToTimeIn)),
          altDayOfWeek(altDayOfWeekIn) {}

    bool operator==(const KwBandwidthSchedule& o) const {
        return globalUpload == o.globalUpload && globalDownload == o.globalDownload &&
               altUpload == o.altUpload && altDownload == o.altDownload && altFromTime == o.altFromTime &&
               altToTime == o.altToTime && altDayOfWeek == o.altDayOfWeek;
    }
};

// Compares two times of day; `op` "LT" or "GT" (any other: false). Both are read with
// Brisel::Util::readTimeOfDay, as the bandwidth dialog reads them; a time it refuses compares
// false either way, so a window with such an end is never open.
bool compareTimeOfDay(const std::string& a, const std::string& b, const std::string& op);

// "Every Sunday" .. "Every Saturday" for 0 .. 6; "Everyday" for any other number.
std::string dayOfWeekText(int weekday);

// The limit in force at `now` for one direction: `alt` strictly between the window's start and
// end on its weekday, else `global`. An alternative limit of 0 or less is none. A window whose
// start lies after its end runs over midnight and belongs to the weekday on which it began; a
// window whose start equals its end is never open.
std::int64_t limitInForce(std::int64_t global, std::int64_t alt, const KwBandwidthSchedule& schedule,
                          const Poco::LocalDateTime& now);

}  // namespace Sync
}  // namespace Brisel
