// What a bound file with a write pending holds, told from the two copies kept for the write: what
// the file held as the write began and the version written. Only what the write can have left (cut
// at any point, or flushed in any order by a crash) is the write's to do again; any other content
// is a change of the user's, which must never be written over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dunmere/engine/worker/BoundFiles.h"
#include "support/TestSupport.h"

namespace Brisel::Sync {
namespace {

// Bytes that differ from the other version's at every place, across more than one read block.
std::string versionBytes(char first, std::size_t size) {
    std::string bytes(size, first);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i % 26);
    return bytes;
}

TEST(BoundWriteState, OnlyWhatTheWriteCanHaveLeftIsTheWrites) {
    using State = BoundWriteState;
    const std::string small = versionBytes('a', 100 << 10), large = versionBytes('A', 150 << 10);
    struct Case {
        const char* what;
        std::string before, version, now;
        State expected;
    };
    auto cut = [](const std::string& over, const std::string& written, std::size_t at) {
        std::string bytes = over;
        if (bytes.size() < at) bytes.resize(at);
        return bytes.replace(0, at, written.substr(0, at));
    };
    std::string outOfOrder = small;  // a later block of the write flushed, an earlier one not
    outOfOrder.replace(70 << 10, 10 << 10, large.substr(70 << 10, 10 << 10));
    std::string edited = cut(small, large, 30 << 10);
    edited[80 << 10] = '#';
    const std::vector<Case> cases = {
        {"as it was", small, large, small, State::unwritten},
        {"the version, whole", small, large, large, State::written},
        {"a longer version cut past the old end", small, large, cut(small, large, 120 << 10), State::cut},
        {"a longer version cut inside the old size", small, large, cut(small, large, 30 << 10), State::cut},
        {"a shorter version cut, not yet cut to size", large, small, cut(large, small, 60 << 10), State::cut},
        {"a crash flushed a later block only", small, large, outOfOrder, State::cut},
        {"a byte of neither, after a cut", small, large, edited, State::changed},
        {"the user cut it shorter than either could leave", large, small, large.substr(0, 120 << 10),
         State::changed},
        {"the user appended to it", small, small, small + "one more line", State::changed},
        {"the user emptied it", small, large, "", State::changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dunmere::test::TempDir dir;
        const std::string kept = dir.path() + "/kept", file = dir.path() + "/vault.bin";
        dunmere::test::makeDirs(kept);
        dunmere::test::writeFile(kept + "/before", c.before);
        dunmere::test::writeFile(kept + "/version", c.version);
        dunmere::test::writeFile(file, c.now);
        EXPECT_EQ(judgeBoundWrite(file, kept), c.expected);
    }

    // Without the copies (a record older than them) nothing tells what the write left.
    dunmere::test::TempDir dir;
    dunmere::test::writeFile(dir.path() + "/vault.bin", small);
    EXPECT_EQ(judgeBoundWrite(dir.path() + "/vault.bin", dir.path() + "/none"), State::unknown);
}

}  // namespace
}  // namespace Brisel::Sync
