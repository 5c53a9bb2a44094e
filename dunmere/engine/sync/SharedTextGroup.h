// Several texts that many objects hold the same combination of, stored once per distinct
// combination: the records of a sync folder hold one sync folder, one friendly name and mostly
// the same attributes and flags, and a pointer to the combination costs a fourth of pointers to
// each text. Shared and immutable like SharedText: changing one text of a holder gives that holder
// another combination and leaves every other holder alone.
//
// The combinations live in one process-wide pool per size, under one mutex; as with SharedText
// the holder that lets go of the last reference takes the combination out under that mutex, so the
// pool holds exactly the combinations in use. The all-empty combination is no entry at all.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "synccore/PoolRefs.h"
#include "synccore/SharedText.h"

namespace Brisel {
namespace Sync {

template <std::size_t N>
class SharedTextGroup {
public:
    using Texts = std::array<Brisel::Util::SharedText, N>;

    SharedTextGroup() noexcept : node_(nullptr) {}
    explicit SharedTextGroup(Texts texts) : node_(intern(std::move(texts))) {}
    SharedTextGroup(const SharedTextGroup& other) noexcept : node_(other.node_) { retain(node_); }
    SharedTextGroup(SharedTextGroup&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    ~SharedTextGroup() { release(node_); }
    SharedTextGroup& operator=(const SharedTextGroup& other) noexcept {
        retain(other.node_);
        release(node_);
        node_ = other.node_;
        return *this;
    }
    SharedTextGroup& operator=(SharedTextGroup&& other) noexcept {
        if (this != &other) {
            release(node_);
            node_ = other.node_;
            other.node_ = nullptr;
        }
        return *this;
    }

    const std::string& operator[](std::size_t i) const noexcept {
        return node_ ? node_->texts[i].str() : emptyTexts()[i].str();
    }
    // Gives text `i` the value; a holder given the value it has keeps its combination.
    void set(std::size_t i, const std::string& value) {
        if ((*this)[i] == value) return;
        Texts texts = node_ ? node_->texts : Texts();
        texts[i] = value;
        *this = SharedTextGroup(std::move(texts));
    }
    bool sameAs(const SharedTextGroup& other) const noexcept { return node_ == other.node_; }

    // The number of distinct combinations held anywhere in the process (tests).
    static std::size_t pooledCount() {
        Pool& pool = Pool::instance();
        std::lock_guard<std::mutex> lock(pool.mutex);
        return pool.nodes.size();
    }

private:
    // One value is one SharedText entry, so the addresses of the texts tell combinations apart
    // without reading them; the node's own texts keep those addresses valid while it lives.
    using Key = std::array<const void*, N>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            std::size_t hash = 0;
            for (const void* p : key) hash = hash * 1000003u ^ std::hash<const void*>()(p);
            return hash;
        }
    };
    struct Node {
        explicit Node(Texts&& texts) : refs(1), texts(std::move(texts)) {}
        std::atomic<std::uint32_t> refs;  // bounded by the holders, as in SharedText
        const Texts texts;
    };
    struct Pool {
        std::mutex mutex;
        std::unordered_map<Key, Node*, KeyHash> nodes;
        // Never destroyed: holders that outlive main still let go of their combinations.
        static Pool& instance() {
            static Pool* pool = new Pool();
            return *pool;
        }
    };

    static Key keyOf(const Texts& texts) noexcept {
        Key key;
        for (std::size_t i = 0; i < N; ++i) key[i] = texts[i].empty() ? nullptr : &texts[i].str();
        return key;
    }
    static const Texts& emptyTexts() noexcept {
        static const Texts* empty = new Texts();
        return *empty;
    }

    static Node* intern(Texts&& texts) {
        const Key key = keyOf(texts);
        if (key == Key()) return nullptr;
        Pool& pool = Pool::instance();
        std::lock_guard<std::mutex> lock(pool.mutex);
        auto found = pool.nodes.find(key);
        if (found != pool.nodes.end()) {
            found->second->refs.fetch_add(1, std::memory_order_relaxed);
            return found->second;
        }
        std::unique_ptr<Node> node(new Node(std::move(texts)));
        pool.nodes.emplace(key, node.get());
        return node.release();
    }
    static void retain(Node* node) noexcept {
        if (node) node->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Node* node) noexcept {
        if (!node || Brisel::Util::dropUnlessLast(node->refs)) return;
        Pool& pool = Pool::instance();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        pool.nodes.erase(keyOf(node->texts));
        delete node;
    }

    Node* node_;
};

}  // namespace Sync
}  // namespace Brisel
