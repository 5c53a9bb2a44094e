// The proxy dialog's rule: all four values or none, judged after trimming blanks.
#include <gtest/gtest.h>

#include "dunmere/app/shell/logic/ProxyInput.h"

using namespace Brisel::Sync;

TEST(ProxyInput, AllFourOrNoneAfterTrimming) {
    struct Case {
        ProxyInput typed;
        ProxyVerdict verdict;
        std::string host;  // trimmed
    } cases[] = {
        {{"", "", "", ""}, ProxyVerdict::clear, ""},
        {{" \t", "\r\n", "\v", "\f "}, ProxyVerdict::clear, ""},
        {{" proxy ", "3128", "u", "p"}, ProxyVerdict::save, "proxy"},
        {{"proxy", "x", "u", " p w "}, ProxyVerdict::save, "proxy"},  // a port need not be a number
        {{"proxy", "3128", "", ""}, ProxyVerdict::incomplete, "proxy"},
        {{"", "", "u", "p"}, ProxyVerdict::incomplete, ""},
        {{"proxy", "3128", "u", "  "}, ProxyVerdict::incomplete, "proxy"},
    };
    for (const auto& c : cases) {
        const ProxyInput t = trimmedProxyInput(c.typed);
        EXPECT_EQ(judgeProxyInput(t), c.verdict) << c.typed.host << "/" << c.typed.password;
        EXPECT_EQ(t.host, c.host);
    }
    EXPECT_EQ(trimmedProxyInput({"a", "b", "c", " p w "}).password, "p w");
}
