// The client settings file: which file is used, a damaged file kept aside, a file that cannot be
// read left alone, the proxy password written sealed, and values of the wrong kind.
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/CredentialCipher.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "platform/Folders.h"
#include "support/TestSupport.h"

using namespace Brisel::Sync;
using namespace dunmere::test;
using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

namespace {

// A failed ASSERT here returns from this helper only; the calling test records the failure but
// carries on.
void writeRow(const std::string& path, const std::map<std::string, Variant>& values) {
    VariantRow row;
    for (const auto& v : values) row[v.first] = v.second;
    ASSERT_TRUE(row.writeXmlFile(path));
}

// Replaces the global product name for one scope. The old name is saved before the constructor's
// body overwrites it and put back by the destructor, also when a failed ASSERT leaves the scope
// early, so later tests find the default folder name again.
struct ProductName {
    explicit ProductName(const std::string& name) : old(productName) { productName = name; }
    ~ProductName() { productName = old; }
    std::string old;
};

}  // namespace

TEST(RunnerSettingsFile, ProgramFolderFileWinsOnlyWhenTrustedAndReadable) {
    TempDir program;
    // This test writes no file here: the per-user path is the answer whenever the candidate is
    // passed over, whether or not a file exists there.
    const std::string perUser = Platform::configHome() + "/NimbrelOstrel/syncclientconfig.xml";
    const std::string candidate = program / "syncclientconfig.xml";

    EXPECT_EQ(findClientConfigFile(program.path()), perUser);  // none there

    writeRow(candidate, {{"language", Variant("german")}});
    EXPECT_EQ(findClientConfigFile(program.path()), candidate);
    // A trailing slash on the program folder must not double the separator in the result.
    EXPECT_EQ(findClientConfigFile(program.path() + "/"), candidate);

    // Another user could change it: ignored.
    for (mode_t loose : {mode_t(0620), mode_t(0602), mode_t(0666)}) {
        ::chmod(candidate.c_str(), loose);
        // One write bit is enough to rule the file out: 0620 gives it to the group, 0602 to
        // others, 0666 to both.
        EXPECT_EQ(findClientConfigFile(program.path()), perUser) << std::oct << loose;
    }
    ::chmod(candidate.c_str(), 0644);
    // Read permission for group and others, as in 0644, does not count against the file.
    EXPECT_EQ(findClientConfigFile(program.path()), candidate);

    // Not parsable: the per-user file, decided again on every call.
    writeFile(candidate, "<variantrow><rowentry>");
    EXPECT_EQ(findClientConfigFile(program.path()), perUser);
    // A file without any settings still parses, so it wins over the per-user one; being empty is
    // not being damaged.
    writeRow(candidate, {});
    EXPECT_EQ(findClientConfigFile(program.path()), candidate);
    ::unlink(candidate.c_str());
    EXPECT_EQ(findClientConfigFile(program.path()), perUser);
    EXPECT_EQ(findClientConfigFile(""), perUser);
}

TEST(RunnerSettingsFile, PerUserFolderFollowsTheProductName) {
    TempDir program;
    {
        // Lives only in this block, so the check after it expects the default product name again.
        ProductName name("Acme Sync");
        EXPECT_EQ(findClientConfigFile(program.path()),
                  Platform::configHome() + "/Acme Sync/syncclientconfig.xml");
    }
    TempDir config;
    // Trailing slashes of the variable are dropped before the product folder is appended.
    ScopedEnv env("XDG_CONFIG_HOME", config.path() + "//");
    EXPECT_EQ(findClientConfigFile(program.path()), config.path() + "/NimbrelOstrel/syncclientconfig.xml");
}

TEST(RunnerSettingsFile, ReadForUpdate) {
    TempDir dir;
    const std::string path = dir / "syncclientconfig.xml";
    VariantRow row;
    std::string why;
    EXPECT_EQ(readSettingsForUpdate(path, row, &why), SettingsRead::missing);

    writeRow(path, {{"ipcport", Variant("34330")}});
    // The reason is optional: this call passes no pointer for it.
    EXPECT_EQ(readSettingsForUpdate(path, row), SettingsRead::loaded);
    EXPECT_EQ(row.valueOf("ipcport").getString(), "34330");

    const std::string broken = "<?xml version=\"1.0\"?><variantrow><rowentry><name>ipcport";
    writeFile(path, broken);
    // With ".bad" taken, the damaged file must go to the next free name, ".bad.1", so that an
    // earlier rescued copy is not lost.
    writeFile(path + ".bad", "earlier");
    EXPECT_EQ(readSettingsForUpdate(path, row, &why), SettingsRead::setAside);
    // The row still held "ipcport" from the successful read above; it has to be emptied, or old
    // values would pass for the contents of the damaged file.
    EXPECT_TRUE(row.entries().empty());
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(readFile(path + ".bad"), "earlier");
    EXPECT_EQ(readFile(path + ".bad.1"), broken);
    EXPECT_NE(why.find(".bad.1"), std::string::npos);

    // Something that cannot be read (here a folder in its place) is left alone.
    makeDirs(path);
    // Reported apart from setAside, so a caller can tell a path that is still occupied from one
    // that is free for a new file.
    EXPECT_EQ(readSettingsForUpdate(path, row, &why), SettingsRead::unreadable);
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(RunnerSettingsFile, WriteSealsThePlainProxyPassword) {
    TempDir data;
    TempDir config;
    // "Sub" does not exist yet: the write has to create it, open to the owner alone, as the modes
    // below show.
    const std::string path = config / "Sub/syncclientconfig.xml";
    VariantRow row;
    row["httpproxypassword"] = Variant("pr0xy-pw");
    row["httpproxyuser"] = Variant("proxyuser");
    row["syncfrequency"] = Variant(60);
    ASSERT_TRUE(writeSettingsFile(path, row, data.path()));

    struct stat st;
    ASSERT_EQ(::stat((config / "Sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string text = readFile(path);
    EXPECT_EQ(text.find("pr0xy-pw"), std::string::npos);
    VariantRow back;
    ASSERT_TRUE(back.readXmlFile(path));
    const std::string stored = back.valueOf("httpproxypassword").getString();
    EXPECT_EQ(stored.compare(0, 4, "enc:"), 0);
    // The same data folder is given for sealing and for opening. The "enc:" prefix tells a sealed
    // value from a plain one.
    EXPECT_EQ(proxyPasswordFromFile(stored, data.path()), "pr0xy-pw");
    EXPECT_EQ(back.valueOf("httpproxyuser").getString(), "proxyuser");
    EXPECT_EQ(back.valueOf("syncfrequency").getInt(), 60);

    // A sealed value is written as it is; both forms read.
    ASSERT_TRUE(writeSettingsFile(path, back, data.path()));
    VariantRow again;
    ASSERT_TRUE(again.readXmlFile(path));
    // Sealing an already sealed value again would change the stored text, and opening it once
    // would then give back another "enc:" value instead of the password.
    EXPECT_EQ(again.valueOf("httpproxypassword").getString(), stored);
    // Without the prefix the text is taken to be the password itself.
    EXPECT_EQ(proxyPasswordFromFile("plain", data.path()), "plain");
}

TEST(RunnerSettingsFile, ValuesOfTheWrongKindReadAsAbsent) {
    VariantRow row;
    row["text"] = Variant("value");
    row["empty"] = Variant("");
    row["flag"] = Variant(true);
    row["number"] = Variant(7);
    // Widened before the shift, since shifting a 32-bit int by 40 is undefined. The result,
    // 1099511627776, does not fit such an int.
    row["big"] = Variant(static_cast<long long>(1) << 40);

    LogCapture log;
    std::string text = "default";
    EXPECT_TRUE(readText(row, "text", text, false));
    EXPECT_EQ(text, "value");
    text = "default";
    // The last argument says whether empty text counts as a value. With false the default stays,
    // and no warning is logged, because the kind is right.
    EXPECT_FALSE(readText(row, "empty", text, false));
    EXPECT_EQ(text, "default");
    EXPECT_TRUE(readText(row, "empty", text, true));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_WARNING).empty());

    // No kind is converted into another: 7 is refused as a bool and even as an int64, although it
    // would fit, and 2 to the power of 40 is refused as an int rather than cut down.
    const struct {
        const char* key;
        int kind;  // 0 text, 1 bool, 2 int, 3 int64
    } wrong[] = {{"flag", 0}, {"text", 1},   {"number", 1}, {"big", 2},
                 {"text", 2}, {"number", 3}, {"flag", 3}};
    for (const auto& w : wrong) {
        // Each target starts with a value of its own, so a refused read that still wrote to it
        // would show; "taken" starts true so that false can only come from the call.
        std::string t = "d";
        bool b = true;
        int i = -5;
        std::int64_t l = -6;
        bool taken = true;
        switch (w.kind) {
            case 0:
                taken = readText(row, w.key, t, true);
                break;
            case 1:
                taken = readBool(row, w.key, b);
                break;
            case 2:
                taken = readInt(row, w.key, i);
                break;
            default:
                taken = readInt64(row, w.key, l);
                break;
        }
        EXPECT_FALSE(taken) << w.key << " as " << w.kind;
        EXPECT_EQ(t, "d");
        EXPECT_TRUE(b);
        EXPECT_EQ(i, -5);
        EXPECT_EQ(l, -6);
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_WARNING, std::string("\"") + w.key + "\""));
    }
    bool flag = false;
    EXPECT_TRUE(readBool(row, "flag", flag));
    EXPECT_TRUE(flag);
    int number = 0;
    EXPECT_TRUE(readInt(row, "number", number));
    EXPECT_EQ(number, 7);
    std::int64_t big = 0;
    EXPECT_TRUE(readInt64(row, "big", big));
    EXPECT_EQ(big, static_cast<std::int64_t>(1) << 40);
    // A missing key gives the same false as a value of the wrong kind.
    EXPECT_FALSE(readBool(row, "absent", flag));
}
