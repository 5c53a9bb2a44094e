// Text that many objects hold the same value of, stored once per distinct value: the records of
// a sync folder repeat a few parent folders, one sync folder, one peer and one friendly name
// hundreds of thousands of times. A value is immutable and reference counted; assigning to one
// holder gives it another value and leaves every other holder alone. It reads as a
// `const std::string&`.
//
// Every value lives in one process-wide pool, split into shards that each have their own mutex so
// that threads building records at once seldom wait for each other. The pool holds no reference
// of its own: the holder that lets go of the last reference takes the value out, and takes that
// step under the shard's mutex, the same mutex under which a lookup hands a value out, so a value
// is never handed out while it is being removed. The pool therefore holds exactly the values in
// use. The empty text is no entry at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace Brisel {
namespace Util {

class SharedText {
public:
    SharedText() noexcept : node_(nullptr) {}
    // Implicit, like the conversion back: it stands in for a string.
    SharedText(const std::string& text);
    SharedText(const char* text);
    SharedText(const SharedText& other) noexcept : node_(other.node_) { retain(node_); }
    SharedText(SharedText&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    ~SharedText() { release(node_); }

    SharedText& operator=(const SharedText& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;
    // A holder given the value it already has keeps it without visiting the pool.
    SharedText& operator=(const std::string& text);
    SharedText& operator=(const char* text);

    const std::string& str() const noexcept { return node_ ? node_->text : emptyText(); }
    operator const std::string&() const noexcept { return str(); }
    const char* c_str() const noexcept { return str().c_str(); }
    std::size_t size() const noexcept { return str().size(); }
    bool empty() const noexcept { return node_ == nullptr; }

    // Whether both hold the same value: one value is one entry, so this compares no bytes.
    bool sameAs(const SharedText& other) const noexcept { return node_ == other.node_; }

    // The number of distinct values held anywhere in the process (tests).
    static std::size_t pooledCount();

private:
    struct Node {
        explicit Node(const char* data, std::size_t size) : refs(1), text(data, size) {}
        // Bounded by the holders, each of which takes 8 bytes: 2^32 of them cannot exist here.
        std::atomic<std::uint32_t> refs;
        const std::string text;
    };

    static Node* intern(const char* data, std::size_t size);
    static void retain(Node* node) noexcept {
        if (node) node->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Node* node) noexcept;
    static const std::string& emptyText() noexcept;

    Node* node_;
};

inline bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.sameAs(b); }
inline bool operator!=(const SharedText& a, const SharedText& b) noexcept { return !a.sameAs(b); }
inline bool operator==(const SharedText& a, const std::string& b) noexcept { return a.str() == b; }
inline bool operator!=(const SharedText& a, const std::string& b) noexcept { return a.str() != b; }
inline bool operator==(const std::string& a, const SharedText& b) noexcept { return a == b.str(); }
inline bool operator!=(const std::string& a, const SharedText& b) noexcept { return a != b.str(); }
inline bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
inline bool operator!=(const SharedText& a, const char* b) { return a.str() != b; }
inline bool operator==(const char* a, const SharedText& b) { return a == b.str(); }
inline bool operator!=(const char* a, const SharedText& b) { return a != b.str(); }
inline bool operator<(const SharedText& a, const SharedText& b) { return a.str() < b.str(); }

inline std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
inline std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
inline std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
inline std::string operator+(const char* a, const SharedText& b) { return a + b.str(); }

std::ostream& operator<<(std::ostream& out, const SharedText& text);

}  // namespace Util
}  // namespace Brisel
