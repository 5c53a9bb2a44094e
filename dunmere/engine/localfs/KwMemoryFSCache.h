// The single-threaded scanner: a depth-first walk on the caller's thread. Hidden folders are
// recorded as entries but not listed. getFileCount counts the entries that are not folders.
#pragma once

#include "dunmere/engine/localfs/KwMemoryFSCacheInterface.h"
#include "dunmere/engine/localfs/ScanFs.h"

namespace Brisel {
namespace Sync {

class KwMemoryFSCache : public KwMemoryFSCacheInterface {
public:
    explicit KwMemoryFSCache(const char* stopFlag);
    ~KwMemoryFSCache() override;

    void initFromPath(const std::string& rootPath, const Nimbrel::SAXRecordList& settings,
                      bool checkDotDot) override;
    void setExcludedFolders(const std::vector<std::string>& paths) override { m_excluded.set(paths); }
    DirectoryMap& getDirectoryMap() override { return m_directoryMap; }
    std::vector<std::string>& getBadNameList() override { return m_badNames; }
    Poco::UInt64 getFileCount() override { return m_fileCount; }

private:
    DirectoryMap m_directoryMap;
    std::vector<std::string> m_badNames;
    Poco::UInt64 m_fileCount;
    bool m_checkDotDot;
    const char* m_stopFlag;
    ExcludedFolders m_excluded;
};

}  // namespace Sync
}  // namespace Brisel
