/*
 * Runs MwDefaultCfg against small XML files written to the machine defaults path and checks what
 * it loads, lists and expands. A test first sets the environment and writes the file, then
 * constructs the object, since construction takes no path and the file and variables must already
 * be in place. Two kinds of placeholder are kept apart: %NAME% comes back already replaced from
 * get, while ${HOME} and ${USER} are replaced by getExpanded or the static expandVariables. The
 * defaults file is shared by the tests, so those that read values write their own contents first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "connector/MwDefaultCfg.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using Nimbrel::MwDefaultCfg;

namespace {

// The body goes between the root tags as it stands, so a caller must pass well-formed value
// elements with any special characters already escaped.
void writeDefaults(const std::string& body) {
    writeFile(Platform::machineDefaultsFile(), "<registrykey>" + body + "</registrykey>");
}

}  // namespace

TEST(MwDefaultCfg, LoadsTextValuesAndSkipsOthers) {
    ScopedEnv drive("DUNMERE_TEST_DRIVE", "/mnt/c");
    // The rows mix text types with number, binary, multistring and an unknown type. The url name
    // occurs twice to show that the first value stays, and the last row follows a skipped type to
    // show that loading goes on.
    writeDefaults(
        "<value name=\"url\" type=\"string\">https://files.example.org</value>"
        "<value name=\"maxthreads\" type=\"number\">4</value>"
        "<value name=\"raw\" type=\"binary\">00ff</value>"
        "<value name=\"syncpath\" type=\"expandstring\">%DUNMERE_TEST_DRIVE%/Sync</value>"
        "<value name=\"profile\" type=\"string\">%DUNMERE_TEST_DRIVE%</value>"
        "<value name=\"list\" type=\"multistring\">a</value>"
        "<value name=\"link\" type=\"link\">l</value>"
        "<value name=\"empty\" type=\"string\"></value>"
        "<value name=\"url\" type=\"string\">second wins nothing</value>"
        "<value name=\"unknown\" type=\"%NOPE%\">x</value>"
        "<value name=\"after\" type=\"string\">still read</value>");
    // The file's time and bytes are taken before the object exists, so the comparison at the end
    // covers the load and the reads.
    struct stat before;
    ASSERT_EQ(::stat(Platform::machineDefaultsFile().c_str(), &before), 0);
    const std::string bytes = readFile(Platform::machineDefaultsFile());

    MwDefaultCfg cfg;
    EXPECT_EQ(cfg.get("url"), "https://files.example.org");
    EXPECT_EQ(cfg.get("syncpath"), "/mnt/c/Sync");
    EXPECT_EQ(cfg.get("profile"), "/mnt/c") << "%NAME% is expanded for every text type";
    EXPECT_EQ(cfg.get("link"), "l");
    EXPECT_EQ(cfg.get("empty"), "");
    EXPECT_EQ(cfg.get("after"), "still read") << "a value of another type does not end the load";
    for (const char* skipped : {"maxthreads", "raw", "list", "unknown"})
        EXPECT_EQ(cfg.get(skipped), "") << skipped;

    // The list starts with an entry to show that getKeys appends to it. The name "empty" is listed
    // although get returns the same empty text for it as for an absent name, so only the key list
    // tells the two apart.
    std::vector<std::string> keys{"kept"};
    cfg.getKeys(keys);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"kept", "after", "empty", "link", "profile", "syncpath", "url"}));

    struct stat after;
    ASSERT_EQ(::stat(Platform::machineDefaultsFile().c_str(), &after), 0);
    EXPECT_EQ(readFile(Platform::machineDefaultsFile()), bytes);
    // Equal bytes alone would not reveal a rewrite with the same content, so the modification time
    // is compared down to the nanosecond.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(MwDefaultCfg, NamesAreCaseSensitiveAndSortedByByte) {
    writeDefaults(
        "<value name=\"zeta\" type=\"string\">1</value>"
        "<value name=\"Zeta\" type=\"string\">2</value>"
        "<value name=\"allowcentralmgmtusermodify\" type=\"string\">0</value>");
    MwDefaultCfg cfg;
    EXPECT_EQ(cfg.get("zeta"), "1");
    EXPECT_EQ(cfg.get("Zeta"), "2");
    EXPECT_EQ(cfg.get("ZETA"), "");
    EXPECT_EQ(cfg.get("AllowCentralMgmtUserModify"), "");
    std::vector<std::string> keys;
    cfg.getKeys(keys);
    // Byte order puts 'Z' (0x5A) before 'a' (0x61) and 'z' (0x7A), so "Zeta" leads the list.
    EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "allowcentralmgmtusermodify", "zeta"}));
}

TEST(MwDefaultCfg, MissingOrBrokenFileGivesNoValues) {
    // The contents are an empty file, a document cut off inside a value, a foreign root and plain
    // text. The cut-off one already holds url with "x", yet nothing may remain from a parse that
    // failed halfway.
    for (const char* content : {"", "<registrykey><value name=\"url\">x", "<other/>", "not xml at all"}) {
        writeFile(Platform::machineDefaultsFile(), content);
        MwDefaultCfg cfg;
        EXPECT_EQ(cfg.get("url"), "") << content;
        std::vector<std::string> keys;
        cfg.getKeys(keys);
        EXPECT_TRUE(keys.empty()) << content;
    }
    ScopedEnv elsewhere("DUNMERE_DEFAULTS_FILE", isolatedHome() + "/no/such/file.xml");
    MwDefaultCfg cfg;
    EXPECT_EQ(cfg.get("url"), "");
    EXPECT_EQ(cfg.getExpanded("url"), "");
}

TEST(MwDefaultCfg, ExpandsUserAndHome) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path());
    // The config folder has no user-dirs.dirs, so the documents folder comes out as Documents
    // under the temporary home. ${HOME} stands for that folder, not for the HOME variable itself.
    ScopedEnv conf("XDG_CONFIG_HOME", dir / "cfg");
    makeDirs(dir / "cfg");
    const std::string user = Platform::currentUserName();
    ASSERT_FALSE(user.empty());
    const std::string docs = dir / "Documents";
    ASSERT_EQ(Nimbrel::getDocumentsFolder(), docs);
    ASSERT_EQ(Nimbrel::getCurrentUserName(), user);

    struct Case {
        std::string in, out;
    };
    // Names match only in exact case and with the full ${...} form. In "${${USER}}" just the inner
    // token is replaced, and the outer "${" and "}" stay as text.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain", "plain"},
        {"${HOME}\\Sync\\${USER}", docs + "\\Sync\\" + user},
        {"${USER}-${USER}", user + "-" + user},
        {"${user} ${home} $USER {HOME} ${ USER}", "${user} ${home} $USER {HOME} ${ USER}"},
        {"${${USER}}", "${" + user + "}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MwDefaultCfg::expandVariables(c.in), c.out) << c.in;
        // The two-argument form must overwrite its output, even when the input is empty and the
        // result is "".
        std::string out = "stale";
        MwDefaultCfg::expandVariables(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }

    writeDefaults("<value name=\"syncpath\" type=\"string\">${HOME}/Sync/${USER}</value>");
    MwDefaultCfg cfg;
    EXPECT_EQ(cfg.get("syncpath"), "${HOME}/Sync/${USER}");
    EXPECT_EQ(cfg.getExpanded("syncpath"), docs + "/Sync/" + user);
    EXPECT_EQ(cfg.getExpanded("absent"), "");
}

TEST(MwDefaultCfg, HomeIsExpandedAfterUser) {
    // What ${HOME} brings in is not expanded again for ${USER}.
    TempDir dir;
    ScopedEnv home("HOME", dir.path());
    ScopedEnv conf("XDG_CONFIG_HOME", dir / "cfg");
    makeDirs(dir / "cfg");
    // The documents path itself contains ${USER}. Replacing ${HOME} first would let the later user
    // step change that path.
    writeFile(dir / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/${USER}\"\n");
    EXPECT_EQ(MwDefaultCfg::expandVariables("${HOME}"), "/srv/${USER}");
}
