// The browser's navigation history: server paths oldest first and the index of the shown one.
// A push after going back drops the entries ahead; Back and Forward only move the index.
#pragma once

#include <string>
#include <vector>

namespace Brisel {
namespace Sync {

class BrowserHistory {
public:
    void push(const std::string& path);
    // The entry before (after) the current one, which becomes current; false at either end.
    bool back(std::string& path);
    bool forward(std::string& path);
    void clear();

    int index() const { return m_index; }
    const std::vector<std::string>& entries() const { return m_entries; }

private:
    std::vector<std::string> m_entries;
    int m_index = -1;
};

}  // namespace Sync
}  // namespace Brisel
