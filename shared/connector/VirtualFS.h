// Read access to the entries of one zip archive (the translation catalogues live in one).
#pragma once

#include <Poco/Mutex.h>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Poco {
class FileInputStream;
namespace Zip {
class ZipArchive;
}
}  // namespace Poco

namespace Nimbrel {

class VirtualFS {
public:
    VirtualFS();
    ~VirtualFS();
    VirtualFS(const VirtualFS&) = delete;
    VirtualFS& operator=(const VirtualFS&) = delete;

    // Opens the archive at `path` (a no-op when it is already the open one). Throws
    // std::runtime_error "VFS Load Failed" when the file is missing, unreadable or not a zip.
    void load(const std::string& path);

    // Writes the uncompressed bytes of the entry `name` (exact name) to `out` and their count to
    // `size`. Throws std::runtime_error when no archive is open or the entry is missing, and
    // Poco::AssertionViolationException when the bytes read differ from the entry's stated size.
    void readFile(const std::string& name, std::ostream& out, std::size_t& size);

    // Appends the names of the entries that match the glob `pattern` ("" means "*"), in the
    // archive's name order.
    void listFiles(std::vector<std::string>& names, const std::string& pattern);

private:
    std::string m_path;
    std::shared_ptr<Poco::Zip::ZipArchive> m_archive;
    std::shared_ptr<Poco::FileInputStream> m_stream;
    Poco::Mutex m_mutex;
};

}  // namespace Nimbrel
