/*
 * Keeps m_index on a real entry, or at -1 with no entries, so both moves need just one bounds
 * check.
 */
#include "dunmere/app/browser/logic/BrowserHistory.h"

namespace Brisel {
namespace Sync {

void BrowserHistory::push(const std::string& path) {
    // With entries a, b, c and index 1, pushing d erases c and ends with a, b, d and index 2.
    if (!m_entries.empty() && m_index < static_cast<int>(m_entries.size()) - 1)
        m_entries.erase(m_entries.begin() + (m_index + 1), m_entries.end());
    m_entries.push_back(path);
    m_index = static_cast<int>(m_entries.size()) - 1;
}

bool BrowserHistory::back(std::string& path) {
    if (m_index <= 0) return false;
    path = m_entries[--m_index];
    return true;
}

bool BrowserHistory::forward(std::string& path) {
    if (m_index >= static_cast<int>(m_entries.size()) - 1) return false;
    path = m_entries[++m_index];
    return true;
}

void BrowserHistory::clear() {
    m_entries.clear();
    m_index = -1;
}

}  // namespace Sync
}  // namespace Brisel
