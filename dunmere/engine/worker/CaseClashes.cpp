#include "dunmere/engine/worker/CaseClashes.h"

#include <algorithm>
#include <unordered_map>

#include "synccore/Unicode.h"

namespace Brisel {
namespace Sync {

namespace {

struct NameHolder {
    std::string path;
    bool here = false;  // a name only this disk has
};

std::vector<std::string> clashPathParts(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t begin = 0;;) {
        const std::size_t end = path.find('/', begin);
        parts.push_back(path.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

// In path order, a name by its composed form first: of two spellings of one name, the composed one,
// which is how this client knows names, is placed before one spelt otherwise.
std::vector<const NamedItem*> clashItemsInPathOrder(std::vector<const NamedItem*> items) {
    std::vector<std::pair<std::string, const NamedItem*>> keyed;
    keyed.reserve(items.size());
    for (const NamedItem* item : items) keyed.emplace_back(Brisel::Util::nfcOrSelf(item->path), item);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        const bool aComposed = a.first == a.second->path, bComposed = b.first == b.second->path;
        if (aComposed != bComposed) return aComposed;
        return a.second->path < b.second->path;
    });
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = keyed[i].second;
    return items;
}

}  // namespace

std::map<Poco::UUID, CaseLeftOut> caseClashesLeftOut(const CaseRule& rule, const CaseBatch& batch) {
    std::map<Poco::UUID, CaseLeftOut> leftOut;
    if (batch.delta.empty() && batch.waiting.empty()) return leftOut;

    std::unordered_map<std::string, std::string> keys;
    auto keyOf = [&](const std::string& path) -> const std::string& {
        auto known = keys.find(path);
        if (known == keys.end()) known = keys.emplace(path, rule.key(path)).first;
        return known->second;
    };
    std::set<Poco::UUID> brought;
    for (const NamedItem& item : batch.delta) brought.insert(item.id);

    // What holds its name whatever else the batch does.
    std::unordered_map<std::string, NameHolder> fixed;
    std::map<Poco::UUID, std::string> storedPath;
    // Stored items the batch deletes, by key and by their path (NFC).
    std::unordered_map<std::string, const NamedItem*> goneByKey;
    std::unordered_map<std::string, Poco::UUID> goneByPath;
    for (const NamedItem& item : batch.stored) {
        storedPath[item.id] = item.path;
        if (batch.gone.count(item.id)) {
            goneByKey.emplace(keyOf(item.path), &item);
            goneByPath.emplace(Brisel::Util::nfcOrSelf(item.path), item.id);
        } else if (!brought.count(item.id)) {
            fixed.emplace(keyOf(item.path), NameHolder{item.path});
        }
    }
    std::map<Poco::UUID, bool> stays;
    auto staysHere = [&](const Poco::UUID& id) {
        auto known = stays.find(id);
        if (known == stays.end()) known = stays.emplace(id, batch.staysHere && batch.staysHere(id)).first;
        return known->second;
    };

    std::vector<const NamedItem*> movers, fresh, waiting;
    // Stored items respelt in letter case only, by their stored path (NFC): the new path (NFC).
    std::unordered_map<std::string, std::string> respelt;
    for (const NamedItem& item : batch.delta) {
        if (batch.sentFromHere.count(item.id)) {
            fixed[keyOf(item.path)] = NameHolder{item.path};
            continue;
        }
        const auto stored = storedPath.find(item.id);
        if (stored == storedPath.end()) {
            fresh.push_back(&item);
        } else if (keyOf(stored->second) == keyOf(item.path)) {
            // An edit, or a change in letter case only: the item's own file is here by that name.
            fixed.emplace(keyOf(item.path), NameHolder{item.path});
            if (stored->second != item.path)
                respelt.emplace(Brisel::Util::nfcOrSelf(stored->second), Brisel::Util::nfcOrSelf(item.path));
        } else {
            movers.push_back(&item);
        }
    }
    movers = clashItemsInPathOrder(std::move(movers));
    fresh = clashItemsInPathOrder(std::move(fresh));
    for (const NamedItem& item : batch.waiting)
        if (!brought.count(item.id)) waiting.push_back(&item);
    waiting = clashItemsInPathOrder(std::move(waiting));

    std::unordered_map<std::string, std::string> spellings;
    auto spelledHere = [&](const std::string& path) -> const std::string& {
        auto known = spellings.find(path);
        if (known == spellings.end())
            known =
                spellings.emplace(path, batch.spelledHere ? batch.spelledHere(path) : std::string()).first;
        return known->second;
    };

    // The old places of movers, by key: one whose file stays there (changed here since it was
    // synced, or a folder that holds something made here) keeps that name here.
    std::unordered_map<std::string, const NamedItem*> moverByKey;
    for (const NamedItem* item : movers) moverByKey.emplace(keyOf(storedPath[item->id]), item);

    // Movers left out stay where they are stored, holding that name: which may leave out others,
    // so the batch is judged again until no more mover is left out.
    std::map<Poco::UUID, CaseLeftOut> stayingMovers;
    for (;;) {
        std::unordered_map<std::string, NameHolder> holders = fixed;
        for (const auto& [id, why] : stayingMovers) {
            const std::string& path = storedPath[id];
            holders.emplace(keyOf(path), NameHolder{path});
        }
        // Whether the old place of a stored item the batch deletes or moves stays here: its file
        // stays, or a mover left out stays below it.
        auto oldPlaceStays = [&](const Poco::UUID& id) {
            if (staysHere(id)) return true;
            const std::string& path = storedPath[id];
            return std::any_of(stayingMovers.begin(), stayingMovers.end(), [&](const auto& staying) {
                const std::string& below = storedPath[staying.first];
                return below.size() > path.size() && below.compare(0, path.size(), path) == 0 &&
                       below[path.size()] == '/';
            });
        };
        // Old places of the movers taken as placed this round, whichever comes first in the
        // batch: every old place is emptied before anything is placed, and a mover found left out
        // has the batch judged again with its old place held.
        std::set<std::string> movedFrom;
        for (const NamedItem* item : movers)
            if (!stayingMovers.count(item->id) && !oldPlaceStays(item->id))
                movedFrom.insert(Brisel::Util::nfcOrSelf(storedPath[item->id]));
        auto freed = [&](const std::string& spelled) {
            const std::string path = Brisel::Util::nfcOrSelf(spelled);
            const auto gone = goneByPath.find(path);
            return movedFrom.count(path) || (gone != goneByPath.end() && !oldPlaceStays(gone->second));
        };
        leftOut.clear();
        // Whether the item can be placed; if not, why it is left out. An item judged only for why
        // (`placing` false) takes no name when it could be placed.
        auto judge = [&](const NamedItem& item, bool placing = true) {
            const std::vector<std::string> parts = clashPathParts(item.path);
            std::string prefix;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                prefix += (i ? "/" : "") + parts[i];
                const std::string& key = keyOf(prefix);
                const NameHolder* holder = nullptr;
                const auto held = holders.find(key);
                if (held != holders.end()) {
                    holder = &held->second;
                } else {
                    // A stored item the batch deletes or moves away, whose file stays here all the
                    // same.
                    const auto gone = goneByKey.find(key);
                    const auto moved = moverByKey.find(key);
                    const NamedItem* staying = nullptr;
                    if (gone != goneByKey.end() && oldPlaceStays(gone->second->id))
                        staying = gone->second;
                    else if (moved != moverByKey.end() && !stayingMovers.count(moved->second->id) &&
                             oldPlaceStays(moved->second->id))
                        staying = moved->second;
                    if (staying)
                        holder =
                            &holders.emplace(key, NameHolder{storedPath[staying->id], true}).first->second;
                }
                if (holder && holder->path != prefix) {
                    leftOut[item.id] = {holder->path, holder->here, holder->here && i + 1 == parts.size()};
                    return false;
                }
            }
            // Something here by the item's name in another spelling that nothing stored names: a
            // file or folder made here and not sent yet, which holds its name.
            const std::string& spelled = spelledHere(item.path);
            if (!spelled.empty()) {
                const std::vector<std::string> disk = clashPathParts(spelled);
                // What is there now, and its name once the batch has respelt the folders on the way.
                std::string ours, theirs, theirsRespelt;
                for (std::size_t i = 0; i < parts.size() && i < disk.size(); ++i) {
                    ours += (i ? "/" : "") + parts[i];
                    theirs += (i ? "/" : "") + disk[i];
                    theirsRespelt += (i ? "/" : "") + disk[i];
                    if (Brisel::Util::nfcOrSelf(parts[i]) == Brisel::Util::nfcOrSelf(disk[i])) continue;
                    // The stored item there, respelt by the batch as the item's path spells it.
                    const auto respelling = respelt.find(Brisel::Util::nfcOrSelf(theirs));
                    if (respelling != respelt.end() && respelling->second == Brisel::Util::nfcOrSelf(ours)) {
                        theirsRespelt = ours;
                        continue;
                    }
                    if (freed(theirs)) break;
                    holders.emplace(keyOf(ours), NameHolder{theirsRespelt, true});
                    leftOut[item.id] = {theirsRespelt, true, i + 1 == parts.size()};
                    return false;
                }
            }
            if (placing) holders.emplace(keyOf(item.path), NameHolder{item.path});
            return true;
        };
        bool more = false;
        for (const NamedItem* item : movers) {
            const auto staying = stayingMovers.find(item->id);
            if (staying != stayingMovers.end()) {
                // Why it is left out now: what held its name when it was left out may be left out
                // itself since.
                if (judge(*item, false)) leftOut[item->id] = staying->second;
                continue;
            }
            if (!judge(*item)) {
                stayingMovers.emplace(item->id, leftOut[item->id]);
                more = true;
            }
        }
        if (more) continue;
        for (const NamedItem* item : fresh) judge(*item);
        for (const NamedItem* item : waiting) judge(*item);
        return leftOut;
    }
}

}  // namespace Sync
}  // namespace Brisel
