#include "synccore/SharedText.h"

#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>
#include <unordered_map>

#include "synccore/PoolRefs.h"

namespace Brisel {
namespace Util {

namespace {

// A value's text with its hash, so that a lookup hashes the text once for both the shard and
// the shard's table.
struct Key {
    std::string_view text;
    std::size_t hash;
};
struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept { return key.hash; }
};
struct KeyEqual {
    bool operator()(const Key& a, const Key& b) const noexcept { return a.text == b.text; }
};

const unsigned kShardBits = 4;

std::size_t hashOf(std::string_view text) noexcept { return std::hash<std::string_view>()(text); }
// The top bits: the tables pick their buckets from the low ones.
std::size_t shardOf(std::size_t hash) noexcept { return hash >> (sizeof(std::size_t) * 8 - kShardBits); }

}  // namespace

// Kept apart from the class so that its header needs neither the table nor the mutex.
struct TextPool {
    struct Shard {
        std::mutex mutex;
        // Keys view the text of the value they map to.
        std::unordered_map<Key, void*, KeyHash, KeyEqual> values;
    };
    Shard shards[1u << kShardBits];

    // Never destroyed: holders that outlive main (statics) still let go of their values.
    static TextPool& instance() {
        static TextPool* pool = new TextPool();
        return *pool;
    }
};

SharedText::SharedText(const std::string& text) : node_(intern(text.data(), text.size())) {}

SharedText::SharedText(const char* text) : node_(nullptr) {
    if (text) node_ = intern(text, std::char_traits<char>::length(text));
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
    retain(other.node_);
    release(node_);
    node_ = other.node_;
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    if (this != &other) {
        release(node_);
        node_ = other.node_;
        other.node_ = nullptr;
    }
    return *this;
}

SharedText& SharedText::operator=(const std::string& text) {
    if (str() == text) return *this;
    Node* next = intern(text.data(), text.size());
    release(node_);
    node_ = next;
    return *this;
}

SharedText& SharedText::operator=(const char* text) { return *this = std::string(text ? text : ""); }

SharedText::Node* SharedText::intern(const char* data, std::size_t size) {
    if (size == 0) return nullptr;
    const std::string_view text(data, size);
    const std::size_t hash = hashOf(text);
    TextPool::Shard& shard = TextPool::instance().shards[shardOf(hash)];
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.values.find(Key{text, hash});
    if (found != shard.values.end()) {
        Node* node = static_cast<Node*>(found->second);
        node->refs.fetch_add(1, std::memory_order_relaxed);
        return node;
    }
    std::unique_ptr<Node> node(new Node(data, size));
    shard.values.emplace(Key{node->text, hash}, node.get());
    return node.release();
}

void SharedText::release(Node* node) noexcept {
    if (!node || dropUnlessLast(node->refs)) return;
    const std::size_t hash = hashOf(node->text);
    TextPool::Shard& shard = TextPool::instance().shards[shardOf(hash)];
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    shard.values.erase(Key{node->text, hash});
    delete node;
}

const std::string& SharedText::emptyText() noexcept {
    static const std::string* empty = new std::string();
    return *empty;
}

std::size_t SharedText::pooledCount() {
    std::size_t count = 0;
    for (TextPool::Shard& shard : TextPool::instance().shards) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        count += shard.values.size();
    }
    return count;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

}  // namespace Util
}  // namespace Brisel
