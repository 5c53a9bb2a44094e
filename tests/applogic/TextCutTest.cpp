// Labels cut at a byte limit: never inside a UTF-8 character.
#include <gtest/gtest.h>

#include "dunmere/app/shell/logic/TextCut.h"

using namespace Brisel::Sync;

TEST(TextCut, CutsAtCharacterBoundaries) {
    const std::string eighty(80, 'a');
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {eighty, 80, eighty},                // exactly the limit: whole
        {eighty + "b", 80, eighty + "..."},  // one over: 80 bytes and "..."
        {"", 80, ""},
        {std::string(79, 'a') + "\xC3\xA9", 80, std::string(79, 'a') + "..."},  // é split at 80
        {std::string(78, 'a') + "\xC3\xA9" + "x", 80, std::string(78, 'a') + "\xC3\xA9..."},
        {std::string(78, 'a') + "\xE2\x82\xAC", 80, std::string(78, 'a') + "..."},            // € split
        {std::string(77, 'a') + "\xF0\x9F\x98\x80" + "z", 80, std::string(77, 'a') + "..."},  // emoji split
        {"\xE2\x82\xAC\xE2\x82\xAC", 2, "..."},  // nothing fits but the ellipsis
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cutWithEllipsis(c.text, c.limit), c.expected)
            << c.text.size() << " bytes, limit " << c.limit;
    }
}
