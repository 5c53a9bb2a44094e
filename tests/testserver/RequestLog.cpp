#include "RequestLog.h"

#include <cstdio>
#include <fstream>

#include <Poco/File.h>

namespace testserver {

RequestLog::RequestLog(const std::string& stateDir) : dir_(stateDir + "/requests") {
    Poco::File(dir_).createDirectories();
}

void RequestLog::write(const Call& call) {
    std::string text = call.method + " " + call.uri + " " + call.version + "\r\n";
    for (const auto& [name, value] : call.headers) text += name + ": " + value + "\r\n";
    text += "\r\n";
    text += call.body;

    std::lock_guard<std::mutex> lock(mutex_);
    char name[32];
    std::snprintf(name, sizeof name, "%06d.req", next_++);
    const std::string path = dir_ + "/" + name;
    const std::string temp = dir_ + "/." + name + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::rename(temp.c_str(), path.c_str());
}

}  // namespace testserver
