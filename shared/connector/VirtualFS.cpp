#include "connector/VirtualFS.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Glob.h>
#include <Poco/Logger.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <cstdint>
#include <ios>
#include <ostream>
#include <stdexcept>

namespace Nimbrel {

VirtualFS::VirtualFS() = default;

VirtualFS::~VirtualFS() {
    // The archive reads from the stream, so it goes first.
    m_archive.reset();
    m_stream.reset();
}

void VirtualFS::load(const std::string& path) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (m_archive && path == m_path) return;
    m_archive.reset();
    m_stream.reset();
    m_path.clear();

    try {
        if (!Poco::File(path).exists()) throw std::runtime_error("VFS Load Failed");
        auto stream = std::make_shared<Poco::FileInputStream>(path, std::ios::in | std::ios::binary);
        if (!stream->good()) throw std::runtime_error("VFS Load Failed");
        auto archive = std::make_shared<Poco::Zip::ZipArchive>(*stream);
        m_stream = stream;
        m_archive = archive;
        m_path = path;
    } catch (const std::runtime_error&) {
        throw;
    } catch (const std::exception&) {
        // A folder, a truncated file or something that is not a zip at all: to the caller it is
        // all the same, there is no archive to read.
        throw std::runtime_error("VFS Load Failed");
    }
}

void VirtualFS::readFile(const std::string& name, std::ostream& out, std::size_t& size) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    Poco::Logger& logger = Poco::Logger::get("VirtualFS");
    if (!m_archive) {
        logger.error("Nimbrel::VirtualFS::readFile: VFS is not loaded. Unable to read " + name);
        throw std::runtime_error("VFS Not Loaded");
    }
    auto it = m_archive->findHeader(name);
    if (it == m_archive->headerEnd()) throw std::runtime_error("VFS File Not Found: " + name);

    // Earlier reads may have left the archive stream at its end.
    m_stream->clear();
    Poco::Zip::ZipInputStream zipIn(*m_stream, it->second, true);
    // The entry is copied up to its stated size and one byte more, at most: a damaged or forged
    // entry that inflates far beyond what its header says must not fill the caller's memory
    // before the sizes are compared.
    const std::uint64_t stated = it->second.getUncompressedSize();
    std::uint64_t copied = 0;
    char buffer[8192];
    while (copied <= stated) {
        const std::uint64_t room = stated - copied + 1;
        zipIn.read(buffer, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof(buffer), room)));
        const std::streamsize got = zipIn.gcount();
        if (got <= 0) break;
        const std::uint64_t keep = std::min<std::uint64_t>(static_cast<std::uint64_t>(got), stated - copied);
        out.write(buffer, static_cast<std::streamsize>(keep));
        copied += static_cast<std::uint64_t>(got);
    }
    if (copied != stated || !out) {
        logger.error("File: " + name +
                     " size mismatch! Uncompressed :" + std::to_string(it->second.getUncompressedSize()) +
                     "StreamSize: " + std::to_string(copied));
        throw Poco::AssertionViolationException("it->second.getUncompressedSize() == size");
    }
    size = static_cast<std::size_t>(copied);
}

void VirtualFS::listFiles(std::vector<std::string>& names, const std::string& pattern) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_archive) return;
    Poco::Glob glob(pattern.empty() ? "*" : pattern);
    for (auto it = m_archive->headerBegin(); it != m_archive->headerEnd(); ++it) {
        if (glob.match(it->first)) names.push_back(it->first);
    }
}

}  // namespace Nimbrel
