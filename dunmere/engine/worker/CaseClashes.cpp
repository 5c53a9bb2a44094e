#include "dunmere/engine/worker/CaseClashes.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace Brisel {
namespace Sync {

std::map<Poco::UUID, std::string> caseClashesLeftOut(const CaseRule& rule,
                                                     const std::vector<NamedItem>& stored,
                                                     const std::vector<NamedItem>& delta,
                                                     const std::set<Poco::UUID>& sentFromHere) {
    std::map<Poco::UUID, std::string> leftOut;
    if (!rule.anywhere() || delta.empty()) return leftOut;
    std::set<Poco::UUID> brought;
    for (const NamedItem& item : delta) brought.insert(item.id);
    std::set<Poco::UUID> storedIds;
    // By key: the path of the item that holds the name here.
    std::unordered_map<std::string, std::string> holders;
    for (const NamedItem& item : stored) {
        storedIds.insert(item.id);
        if (!brought.count(item.id)) holders.emplace(rule.key(item.path), item.path);
    }
    std::vector<const NamedItem*> order;
    order.reserve(delta.size());
    for (const NamedItem& item : delta) order.push_back(&item);
    // What was sent from here holds its name first; then what is stored; then what is new.
    auto rank = [&](const NamedItem& item) {
        return sentFromHere.count(item.id) ? 0 : storedIds.count(item.id) ? 1 : 2;
    };
    std::stable_sort(order.begin(), order.end(), [&](const NamedItem* a, const NamedItem* b) {
        if (rank(*a) != rank(*b)) return rank(*a) < rank(*b);
        return a->path < b->path;
    });
    for (const NamedItem* item : order) {
        const std::string& path = item->path;
        if (sentFromHere.count(item->id)) {
            holders[rule.key(path)] = path;
            continue;
        }
        // The item itself and every folder on its way must hold its own name here.
        const std::string* clashes = nullptr;
        for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
            const std::string part = end == std::string::npos ? path : path.substr(0, end);
            auto holder = holders.find(rule.key(part));
            if (holder != holders.end() && holder->second != part) {
                clashes = &holder->second;
                break;
            }
            if (end == std::string::npos) break;
        }
        if (clashes)
            leftOut.emplace(item->id, *clashes);
        else
            holders.emplace(rule.key(path), path);
    }
    return leftOut;
}

}  // namespace Sync
}  // namespace Brisel
