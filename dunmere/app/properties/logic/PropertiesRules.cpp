#include "dunmere/app/properties/logic/PropertiesRules.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

std::vector<std::string> cutAt(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

int leadingNumber(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void splitServerPath(const std::string& path, std::string& folder, std::string& name) {
    const auto at = path.find_last_of("/\\");
    if (at == std::string::npos) {
        folder = path;
        name.clear();
        return;
    }
    folder = path.substr(0, at);
    name = path.substr(at + 1);
}

std::string versionLine(const Nimbrel::SAXRecord& version, const std::string& profile) {
    const std::string createdBy = Nimbrel::recordValue(version, "createdby");
    std::string line = createdBy == profile ? "You " : createdBy;
    line += "created this version at ";
    if (createdBy.empty()) line = "at ";
    const std::vector<std::string> when = cutAt(Nimbrel::recordValue(version, "createdon"), ' ');
    if (when.size() != 2) return line;
    const std::vector<std::string> date = cutAt(when[0], '-');
    // A year-month-day date reads month, day, year; any other form is shown as the server sent it.
    if (date.size() == 3)
        line += when[1] + " on " + date[1] + " " + date[2] + " " + date[0];
    else
        line += when[1] + " on " + when[0];
    return line;
}

std::string largeIconFor(const std::string& ext, const std::string& type) {
    struct Row {
        std::vector<std::string> extensions;
        const char* icon;
    };
    static const std::vector<Row> rows = {
        {{"mp3", "wav", "wma", "m4a", "ogg", "flac", "aac", "m4b"}, "./music.png"},
        {{"avi", "mpg", "mpeg", "mp4", "mov", "wmv", "webm", "mkv", "m4v", "vob", "xvid", "flv", "3gp", "swf",
          "divx"},
         "./video.png"},
        {{"bmp", "dib", "jpg", "jpeg", "jpe", "jfif", "gif", "tif", "tiff", "png"}, "./image.png"},
        {{"doc", "docx"}, "./doc.png"},
        {{"pdf"}, "./pdf.png"},
        {{"xls", "xlsx", "csv"}, "./xls.png"},
        {{"ppt"}, "./ppt.png"},
    };
    if (ext.empty()) return type == "dir" ? "./folder.png" : "";
    for (const Row& row : rows)
        if (std::find(row.extensions.begin(), row.extensions.end(), ext) != row.extensions.end())
            return row.icon;
    return "./generic.png";
}

const std::vector<AccessRight>& accessRights() {
    static const std::vector<AccessRight> rights = {
        {"read", 20004, "Read permitted", 20005, "Read not permitted"},
        {"write", 20006, "Write permitted", 20007, "Write not permitted"},
        {"share", 20008, "Share permitted", 20009, "Share not permitted"},
        {"sync", 20010, "Sync permitted", 20011, "Sync not permitted"},
        {"emailnotifications", 20012, "Email notifications permitted", 20013,
         "Email notifications not permitted"},
    };
    return rights;
}

std::string versionDownloadTarget(const std::string& folder, const std::string& fileName) {
    if (folder.empty() || !Brisel::Util::isSafePathComponent(fileName)) return "";
    return folder.back() == '/' ? folder + fileName : folder + "/" + fileName;
}

}  // namespace Sync
}  // namespace Brisel
