// The form-value encoder, log redaction and the small text helpers of the connector.
#include <gtest/gtest.h>

#include "connector/FormEncoding.h"
#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"

using namespace Nimbrel;

// Checks text helpers that need no server, by comparing their exact output for fixed input. The
// encoder turns every byte outside the unreserved set into a percent sign and two upper-case hex
// digits, and FormBody joins such values into a body. The redaction functions hide the values of
// secret fields but keep their names, so that log lines stay readable.
TEST(FormEncoding, Values) {
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d+e/f", "a%20b%26c%3Dd%2Be%2Ff"},
        {"#:?/\\$@!^&*()-;'><=+", "%23%3A%3F%2F%5C%24%40%21%5E%26%2A%28%29-%3B%27%3E%3C%3D%2B"},
        {"%{}|\"`,[]", "%25%7B%7D%7C%22%60%2C%5B%5D"},
        {"tab\tnl\ndel\x7f", "tab%09nl%0Adel%7F"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"Ostrel(PC 01)", "Ostrel%28PC%2001%29"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encodeFormValue(in), out) << in;
}

TEST(FormEncoding, EveryByteOutsideTheUnreservedSetIsEncoded) {
    // Counts in an int, because a char cannot hold 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // isalnum gets b and not c, since a negative char would be undefined there.
        const bool unreserved = std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~';
        // Built by length, so the zero byte is kept as a character.
        const std::string enc = encodeFormValue(std::string(1, c));
        if (unreserved)
            EXPECT_EQ(enc, std::string(1, c)) << b;
        else
            EXPECT_EQ(enc.size(), 3u) << b;
    }
}

TEST(FormEncoding, BodyItemsInOrder) {
    FormBody body;
    body.add("userid", "al ice").add("n", 42).add("empty", "");
    EXPECT_EQ(body.str(), "userid=al%20ice&n=42&empty=");
}

TEST(LogRedaction, FormBodiesLoseTheirSecrets) {
    EXPECT_EQ(redactFormBody("userid=alice&password=p%26w&dsc=123&code=9&token=t&x=1"),
              "userid=alice&password=***&dsc=***&code=***&token=***&x=1");
    // The second argument adds names to hide for this call.
    EXPECT_EQ(redactFormBody("a=1&message=m", {"message"}), "a=1&message=***");
    // Names match in any case and keep their spelling; an item without an equals sign passes
    // through.
    EXPECT_EQ(redactFormBody("noequals&Password=x"), "noequals&Password=***");
    EXPECT_EQ(redactFormBody(""), "");
}

TEST(LogRedaction, SettingsAndClientIdentityNames) {
    for (const char* name : {"passwd", "Secret", "RMC_CLIENT_ID", "rmc_client_id", "httpproxypassword", "ENC", "SALT"})
        EXPECT_EQ(redactField(name, "value"), "***") << name;
    // Only whole names count, so "secrets" is not caught by "secret".
    for (const char* name : {"RMC_CLIENT_DISP_NAME", "proxypasswd", "secrets", "url", "hostname"})
        EXPECT_EQ(redactField(name, "value"), "value") << name;
    EXPECT_EQ(redactXmlText("<r><RMC_CLIENT_ID>id-1</RMC_CLIENT_ID><passwd>x</passwd><name>n</name></r>"),
              "<r><RMC_CLIENT_ID>***</RMC_CLIENT_ID><passwd>***</passwd><name>n</name></r>");
}

TEST(TextHelpers, StripCrLfRemovesOnlyPairs) {
    EXPECT_EQ(stripCrLf("a\r\nb\rc\nd\r\n"), "ab\rc\nd");
    // The text is passed over once: removing the middle pair brings a new pair together, and that
    // one stays.
    EXPECT_EQ(stripCrLf("\r\r\n\n"), "\r\n");
}

TEST(TextHelpers, SsoCookies) {
    // Six items give three cookies: blanks are trimmed, and items with no equals sign or with two
    // are dropped.
    auto c = parseSsoCookies("A=1, B = 2 ,bad,x=y=z,  , E=");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].getName(), "A");
    EXPECT_EQ(c[0].getValue(), "1");
    EXPECT_EQ(c[1].getName(), "B");
    EXPECT_EQ(c[1].getValue(), "2");
    EXPECT_EQ(c[2].getName(), "E");
    EXPECT_EQ(c[2].getValue(), "");
    EXPECT_TRUE(parseSsoCookies("").empty());
}
