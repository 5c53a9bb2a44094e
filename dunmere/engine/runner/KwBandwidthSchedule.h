// The bandwidth limits in force: global upload and download limits and alternative ones for a
// time window on one weekday (or every day). Limits in KiB/s, -1 meaning none.
#pragma once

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

}  // namespace Sync
}  // namespace Brisel
