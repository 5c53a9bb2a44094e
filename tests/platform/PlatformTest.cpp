/*
 * Exercises the platform layer that keeps registry-style keys, autostart entries, trash and the
 * single-instance lock as files in the user's folders. A typical test makes a scratch folder with
 * TempDir, points HOME, TMPDIR or the XDG variables at it through ScopedEnv, then calls a Platform
 * function and checks both its result and what lies on disk. The environment and the launcher slot
 * belong to the whole process, so overrides are tied to scopes and a replaced launcher is taken
 * out again. Failure paths matter as much as successes: a refused operation has to report a reason
 * and leave existing data as it was. The lock tests end with a parameterized suite in which a
 * table entry plants a bad folder or file before the lock is tried.
 */
#include <Poco/File.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Autostart.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/Launcher.h"
#include "platform/Registry.h"
#include "platform/Trash.h"
#include "platform/XmlRead.h"
#include "support/TestSupport.h"

using namespace dunmere::test;

TEST(Folders, XdgVariablesAndDefaults) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path());
    {
        // With both variables out of the way the defaults show: .config below HOME, and /tmp.
        auto a = ScopedEnv::unset("XDG_CONFIG_HOME");
        auto b = ScopedEnv::unset("TMPDIR");
        EXPECT_EQ(Platform::configHome(), dir.path() + "/.config");
        EXPECT_EQ(Platform::tempFolder(), "/tmp");
    }
    // A relative XDG value is invalid and ignored; trailing slashes are dropped.
    ScopedEnv rel("XDG_CONFIG_HOME", "relative/conf");
    EXPECT_EQ(Platform::configHome(), dir.path() + "/.config");
    // This override is stacked on the relative one for the same variable. Locals are destroyed in
    // reverse order, so this one ends before the one beneath it.
    ScopedEnv abs("XDG_CONFIG_HOME", dir.path() + "/conf//");
    EXPECT_EQ(Platform::configHome(), dir.path() + "/conf");
    // Windows variable names are answered from their counterparts here: APPDATA gives the config
    // folder just set, with its slashes already dropped, and USERPROFILE gives HOME.
    EXPECT_EQ(Platform::environmentValue("APPDATA"), dir.path() + "/conf");
    EXPECT_EQ(Platform::environmentValue("USERPROFILE"), dir.path());
}

TEST(Folders, UserDirsFileAndFallback) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path());
    ScopedEnv conf("XDG_CONFIG_HOME", dir.path() + "/cfg");
    // At this point not even the cfg folder exists, so the answer is the fallback name below HOME.
    EXPECT_EQ(Platform::userFolder(Platform::UserFolder::Documents), dir.path() + "/Documents");
    makeDirs(dir.path() + "/cfg");
    // One line for each rule: $HOME is expanded, an absolute path is taken with its trailing slash
    // dropped, and a relative path is rejected, so Music falls back to its default below HOME.
    writeFile(dir.path() + "/cfg/user-dirs.dirs",
              "# comment\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
              "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
              "XDG_MUSIC_DIR=\"relative\"\n");
    EXPECT_EQ(Platform::userFolder(Platform::UserFolder::Desktop), dir.path() + "/Schreibtisch");
    EXPECT_EQ(Platform::userFolder(Platform::UserFolder::Documents), "/srv/docs");
    EXPECT_EQ(Platform::userFolder(Platform::UserFolder::Music), dir.path() + "/Music");
}

TEST(Folders, ExecutableFolderHoldsThisProgram) {
    std::string exe = Platform::executablePath();
    ASSERT_FALSE(exe.empty());
    // Comparing one character more than the folder's length takes in the slash. Without it, a
    // folder /opt/app would also match a program at /opt/apple/x.
    EXPECT_EQ(exe.substr(0, Platform::executableFolder().size() + 1), Platform::executableFolder() + "/");
    EXPECT_TRUE(fileExists(exe));
}

TEST(Folders, ExpandEnvironmentStrings) {
    ScopedEnv v("DUNMERE_X", "val");
    auto u = ScopedEnv::unset("DUNMERE_NOPE");
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    // A name is replaced if it stands between two percent signs and is known. An unknown one stays
    // as text, and its closing percent sign may open the next name: in "%DUNMERE_NOPE%DUNMERE_X%"
    // the part "%DUNMERE_NOPE" is kept, then "%DUNMERE_X%" becomes "val". TEMP is not set here as
    // such; its value comes from TMPDIR.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"%DUNMERE_X%", "val"},
        {"a%DUNMERE_X%b%DUNMERE_X%", "avalbval"},
        {"%TEMP%/x", "/var/tmp/x"},
        {"%DUNMERE_NOPE%", "%DUNMERE_NOPE%"},
        {"100%", "100%"},
        {"%DUNMERE_NOPE%DUNMERE_X%", "%DUNMERE_NOPEval"},
        {"%%", "%%"},
    };
    for (const auto& c : cases) EXPECT_EQ(Platform::expandEnvironmentStrings(c.in), c.out) << c.in;
}

TEST(Registry, RoundTripKeepsOrderAndTypes) {
    TempDir dir;
    Platform::RegistryFile f(dir / "sub/key.xml");
    // Neither the file nor its folder "sub" exists yet, so loading fails, and the save below has
    // to make the folder too.
    EXPECT_FALSE(f.load());
    f.setString("zeta", "1");
    f.setString("Alpha", "with <xml> & \"quotes\"");
    // Setting a name that exists replaces its value in place: after the reload there are two
    // values and "zeta" is still first.
    f.setString("zeta", "2");
    ASSERT_TRUE(f.save());
    struct stat st;
    ASSERT_EQ(::stat((dir / "sub/key.xml").c_str(), &st), 0);
    // Only the owner may read or write the key file, whatever the umask of the process running the
    // test.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Platform::RegistryFile g(dir / "sub/key.xml");
    ASSERT_TRUE(g.load());
    ASSERT_EQ(g.values().size(), 2u);
    EXPECT_EQ(g.values()[0].name, "zeta");
    EXPECT_EQ(g.values()[0].data, "2");
    EXPECT_EQ(g.values()[1].data, "with <xml> & \"quotes\"");
    EXPECT_EQ(g.find("alpha"), nullptr) << "names are case-sensitive";
    // The result tells whether there was something to remove, so the second call for the same name
    // returns false.
    EXPECT_TRUE(g.remove("zeta"));
    EXPECT_FALSE(g.remove("zeta"));
}

TEST(Registry, TextValuesComeBackExactly) {
    // Blanks are part of a value (folder names, command lines): a reload must not trim or fold
    // them, whatever else the process has parsed before.
    TempDir dir;
    // TinyXML's folding of white space is a setting shared by the whole process, so a reader that
    // relied on its current state could lose the double blank, the tab or the line break. The last
    // text is valid UTF-8 with two-byte characters.
    const std::vector<std::string> texts = {
        " leading", "trailing ", "two  blanks", "tab\there", "line\nbreak", "\xc3\xa9t\xc3\xa9",
    };
    Platform::RegistryFile f(dir / "key.xml");
    for (size_t i = 0; i < texts.size(); ++i) f.setString("v" + std::to_string(i), texts[i]);
    ASSERT_TRUE(f.save());
    Platform::RegistryFile g(dir / "key.xml");
    ASSERT_TRUE(g.load());
    for (size_t i = 0; i < texts.size(); ++i) {
        const Platform::RegistryValue* v = g.find("v" + std::to_string(i));
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(v->data, texts[i]) << "[" << texts[i] << "]";
    }
}

TEST(Registry, ASavedKeyLoadsBackAsSaved) {
    // TinyXML prints bytes as they are. One that is not UTF-8 opens a multi-byte character that
    // swallows what follows: an end tag or closing quote (the key would no longer load) or an
    // escaped character (the value would load back changed, and change again on every save).
    // A NUL is printed as a reference that does not load back as one. Such a save fails and
    // leaves the file as it was.
    struct Case {
        std::string name;
        std::string text;
        bool saved;
    };
    // Worked example: 0xCB opens a two-byte character, so in the printed "\xcb&amp;" it swallows
    // the ampersand and "amp;" would come back as text. 0xE9 opens a three-byte one: at the end of
    // a value it swallows "</" of the end tag, but in "caf\xe9 x" it takes just the blank and the
    // x, so nothing is lost and the save is allowed. Texts with a NUL are built with an explicit
    // length, because a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"path", "/home/u/caf\xe9", false},
        {"caf\xe9", "x", false},
        {"path", "\xcb&", false},
        {"path", "/home/u/Caf\xe9&Co", false},
        {"path", "\xe9<x>", false},
        {"a\xcb&b", "x", false},
        {"path", std::string("a\0b", 3), false},
        {"path", std::string("\0", 1), false},
        {std::string("na\0me", 6), "x", false},
        {"path", "caf\xe9 x", true},
        {"path", "&#x41; &amp;", true},
        {"path", "caf\xc3\xa9 & Co <x> \"q\" 'a'", true},
        {"path", "line\r\nbreak\ttab", true},
        {"a&b<c>\"d\"", "x", true},
        {"path", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " = " + c.text);
        TempDir dir;
        Platform::RegistryFile f(dir / "key.xml");
        // This first save gives a failing one something to preserve. It also puts the value under
        // test at index 1 after a reload.
        f.setString("kept", "1");
        ASSERT_TRUE(f.save());
        const std::string before = readFile(dir / "key.xml");
        f.setString(c.name, c.text);
        std::string error;
        EXPECT_EQ(f.save(&error), c.saved);
        Platform::RegistryFile g(dir / "key.xml");
        ASSERT_TRUE(g.load()) << "the key file no longer loads";
        if (c.saved) {
            ASSERT_EQ(g.values().size(), 2u);
            EXPECT_EQ(g.values()[1].name, c.name);
            EXPECT_EQ(g.values()[1].data, c.text);
            const std::string saved = readFile(dir / "key.xml");
            // A second load and save must give the same bytes. A value altered slightly on the way
            // would otherwise drift further with each save.
            ASSERT_TRUE(g.save());
            EXPECT_EQ(readFile(dir / "key.xml"), saved) << "saving what was loaded changes nothing";
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(readFile(dir / "key.xml"), before);
        }
    }

    // A value of white space only has always loaded back empty; it is saved all the same.
    TempDir dir;
    Platform::RegistryFile f(dir / "key.xml");
    // Unlike blanks beside other text, these do not survive the reload. The test pins that the
    // save succeeds and the name is still there, with empty data.
    f.setString("blank", " \t\r\n ");
    ASSERT_TRUE(f.save());
    Platform::RegistryFile g(dir / "key.xml");
    ASSERT_TRUE(g.load());
    ASSERT_NE(g.find("blank"), nullptr);
    EXPECT_EQ(g.find("blank")->data, "");
}

// A key file that is there but cannot be read now is not a damaged one: callers set damaged
// files aside and write them anew, which for a file that merely could not be read would throw
// away every value it holds.
TEST(Registry, CannotReadIsToldFromCannotParse) {
    using Result = Platform::RegistryFile::LoadResult;
    TempDir dir;
    const std::string good = "<registrykey><value name=\"a\" type=\"string\">x</value></registrykey>";
    writeFile(dir / "good.xml", good);
    writeFile(dir / "broken.xml", "<registrykey><value name=\"a\">x");
    writeFile(dir / "other.xml", "<other/>");
    writeFile(dir / "locked.xml", good);
    ::chmod((dir / "locked.xml").c_str(), 0);
    makeDirs(dir / "folder.xml");
    // Reading this one fails with an I/O error, for root as well.
    ASSERT_EQ(::symlink("/proc/self/mem", (dir / "eio.xml").c_str()), 0);
    // `exhausted` asks for the load to run while the process has no file descriptor to spare, so
    // that even the intact good.xml cannot be opened.
    struct Case {
        std::string what, file;
        Result result;
        bool exhausted;
    };
    std::vector<Case> cases = {
        {"readable", "good.xml", Result::loaded, false},
        {"missing", "none.xml", Result::missing, false},
        {"missing folder", "none/key.xml", Result::missing, false},
        {"truncated", "broken.xml", Result::unparsable, false},
        {"another root", "other.xml", Result::unparsable, false},
        {"a folder in its place", "folder.xml", Result::unreadable, false},
        {"an I/O error", "eio.xml", Result::unreadable, false},
        {"no file descriptor left", "good.xml", Result::unreadable, true},
    };
    // Root reads any file whatever its mode.
    if (::geteuid() != 0) cases.push_back({"no read permission", "locked.xml", Result::unreadable, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // load() and read() are called on the same object and must agree: load() is true exactly
        // when read() gives `loaded`.
        Platform::RegistryFile f(dir / c.file);
        std::string error;
        Result result;
        bool loaded;
        if (c.exhausted) {
            // The shortage is confined to this block, so descriptors are available again when the
            // checks and later cases run.
            NoFreeFileDescriptors none;
            loaded = f.load();
            result = f.read(&error);
        } else {
            loaded = f.load();
            result = f.read(&error);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(loaded, c.result == Result::loaded);
        if (c.result != Result::loaded) {
            EXPECT_FALSE(error.empty());
            // No failure may leave part of a file behind as values, or a caller could take them
            // for the whole key.
            EXPECT_TRUE(f.values().empty());
        }
    }

    // The old content shows that the buffer is replaced, not appended to. After a missing file it
    // is empty as well, so bytes of the previous file cannot be mistaken for this one's.
    std::string bytes = "stale";
    std::string error;
    EXPECT_EQ(Platform::readWholeFile(dir / "good.xml", bytes), Platform::FileRead::read);
    EXPECT_EQ(bytes, good);
    EXPECT_EQ(Platform::readWholeFile(dir / "none.xml", bytes, &error), Platform::FileRead::missing);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(Platform::readWholeFile(dir / "folder.xml", bytes, &error), Platform::FileRead::unreadable);
    // Here the path runs through a plain file, which the system reports differently from a name
    // that does not exist. It counts as unreadable, while a missing folder in the table above
    // counts as missing.
    EXPECT_EQ(Platform::readWholeFile(dir / "good.xml/x", bytes, &error), Platform::FileRead::unreadable)
        << "a file where a folder should be";
    {
        NoFreeFileDescriptors none;
        EXPECT_EQ(Platform::readWholeFile(dir / "good.xml", bytes, &error), Platform::FileRead::unreadable);
    }
    EXPECT_NE(error.find(dir / "good.xml"), std::string::npos) << error;
}

TEST(Registry, ReadsTypedValuesAndRejectsMalformedFiles) {
    TempDir dir;
    // Four elements give three values, since the one without a name is dropped. A type other than
    // text is kept but marked as not text; "expandstring" counts as text, and its empty element
    // gives empty data.
    writeFile(dir / "m.xml",
              "<registrykey><value name=\"a\" type=\"string\">x</value>"
              "<value name=\"n\" type=\"number\">5</value><value name=\"e\" type=\"expandstring\"/>"
              "<value type=\"string\">nameless</value></registrykey>");
    Platform::RegistryFile f(dir / "m.xml");
    ASSERT_TRUE(f.load());
    ASSERT_EQ(f.values().size(), 3u);
    EXPECT_TRUE(f.values()[0].isText());
    EXPECT_FALSE(f.values()[1].isText());
    EXPECT_TRUE(f.values()[2].isText());
    EXPECT_EQ(f.values()[2].data, "");

    // Cut-off markup, a foreign root element and a file of zero bytes are failures alike, each
    // with a message and without values.
    for (const char* bad : {"<registrykey><value", "<other/>", ""}) {
        writeFile(dir / "bad.xml", bad);
        Platform::RegistryFile b(dir / "bad.xml");
        std::string err;
        EXPECT_FALSE(b.load(&err)) << bad;
        EXPECT_FALSE(err.empty());
        EXPECT_TRUE(b.values().empty());
    }
}

// The XML reader recurses once per nested element: a file nested deeply enough would overflow
// the stack, so such a file is refused as unreadable before the reader sees it.
TEST(Registry, DeeplyNestedKeyFileIsRefusedNotACrash) {
    TempDir dir;
    std::string deep = "<registrykey>";
    // Each pass opens an element and none is closed, so the depth grows to 200001.
    for (int i = 0; i < 200000; ++i) deep += "<value name=\"a\">";
    writeFile(dir / "deep.xml", deep);
    Platform::RegistryFile f(dir / "deep.xml");
    std::string err;
    EXPECT_FALSE(f.load(&err));
    // The text is malformed too and would fail to parse in any case. Checking the message proves
    // that the depth check stopped it.
    EXPECT_NE(err.find("nested too deeply"), std::string::npos) << err;
    EXPECT_TRUE(f.values().empty());
}

TEST(XmlNesting, CountsAsTheReaderNestsAndNeverShallower) {
    // The count may come out too high but never too low: refusing a harmless file costs less than
    // overflowing the stack. An empty element such as <c/> adds no level, while a '<' inside a
    // quoted value does, so <a><b v="<c>"> counts as three and exceeds the limit of 2.
    struct Case {
        const char* name;
        std::string xml;
        bool within;  // at a limit of 2
    };
    const std::vector<Case> cases = {
        {"two levels and an empty third", "<?xml version=\"1.0\"?><a><b><c/><c x='1'/></b><b></b></a>", true},
        {"three levels", "<a><b><c></c></b></a>", false},
        {"unclosed tags count", "<a><b><c>", false},
        {"comments, CDATA and declarations hold no elements",
         "<!DOCTYPE a><a><!-- <x><x><x> --><b><![CDATA[<x><x><x>]]><?pi x?></b></a>", true},
        {"a '>' inside a quoted value does not end the tag", "<a v=\"x>y\" w='>'><b/></a>", true},
        {"an end tag inside a value closes nothing", "<a v=\"</a>\"><a v='</a>'><a>", false},
        {"an end tag inside a declaration closes nothing", "<a><?x v=\"></a>\"?><a><?x v=\"></a>\"?><a>", false},
        {"a '<' inside a value counts", "<a><b v=\"<c>\"></b></a>", false},
        {"an unclosed quote runs to the end and counts", "<a v=\"<b><c>", false},
        {"siblings do not add up", std::string("<r>") + [] {
             // Each <e> goes from level 1 to 2 and back again. A counter that missed an end tag
             // would pass the limit at the second sibling.
             std::string s;
             for (int i = 0; i < 1000; ++i) s += "<e>x</e><e/>";
             return s;
         }() + "</r>",
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(Platform::xmlNestingWithin(c.xml, 2), c.within) << c.name;
}

// A text cut off inside a multi-byte character: the reader steps over the whole character,
// past the end of the text. What lies beyond the end (here the rest of a longer text) must not
// be read into the document.
TEST(XmlNesting, TextEndingInsideACharacterIsNotReadPastItsEnd) {
    std::string cut = "<a>x\xc3LEAK</a>";
    // The terminating NUL now stands right behind 0xC3, which announces a two-byte character. A
    // reader that trusts this steps over the NUL and goes on in the old bytes.
    cut.resize(5);  // "<a>x\xc3"; the old bytes stay in the buffer behind the end
    TiXmlDocument doc;
    // Within its five bytes the text never closes <a>. Success would mean that the end tag was
    // found beyond the end.
    EXPECT_FALSE(Platform::parseXmlText(doc, cut));
    // A failed parse may leave part of a document, so both the root and its text are checked
    // before use.
    const TiXmlElement* a = doc.RootElement();
    if (a && a->GetText()) {
        EXPECT_EQ(std::string(a->GetText()).find("LEAK"), std::string::npos);
    }

    // A key file that ends the same way is unreadable, not half-read.
    TempDir dir;
    writeFile(dir / "cut.xml", "<registrykey><value name=\"a\">caf\xc3");
    Platform::RegistryFile f(dir / "cut.xml");
    EXPECT_FALSE(f.load());
}

TEST(Registry, KeyPathsMapIntoTheConfigFolder) {
    TempDir dir;
    ScopedEnv conf("XDG_CONFIG_HOME", dir.path());
    // The leading "Software" is dropped, backslashes become folders and ".xml" is added.
    EXPECT_EQ(Platform::userKeyFile("Software\\Quenzar\\NimbrelSync"), dir.path() + "/Quenzar/NimbrelSync.xml");
    // A key without the middle part lands in the same file as the one above.
    EXPECT_EQ(Platform::userKeyFile("Software\\NimbrelSync"), dir.path() + "/Quenzar/NimbrelSync.xml");
    // The ".." parts are dropped, not followed, so a key name cannot lead out of the config
    // folder.
    EXPECT_EQ(Platform::userKeyFile("Software\\..\\..\\etc\\x"), dir.path() + "/Quenzar/etc/x.xml");
    {
        // The variable names the defaults file directly. Once it is unset below, the fixed path
        // applies.
        ScopedEnv f("DUNMERE_DEFAULTS_FILE", "/x/y.xml");
        EXPECT_EQ(Platform::machineDefaultsFile(), "/x/y.xml");
    }
    auto u = ScopedEnv::unset("DUNMERE_DEFAULTS_FILE");
    EXPECT_EQ(Platform::machineDefaultsFile(), "/etc/xdg/Quenzar/Nimbrel/DefaultCfg.xml");
}

TEST(Autostart, WritesReadsAndRemovesTheEntry) {
    TempDir dir;
    ScopedEnv conf("XDG_CONFIG_HOME", dir.path());
    // An argument with a blank or special character is put in double quotes, with quotes and
    // dollar signs escaped by a backslash. The percent sign is doubled because it starts a field
    // code in a desktop entry. "-m" needs none of this and stays bare.
    std::string exec = Platform::execLineFromArgv({"/opt/dun mere/Dunmere", "-m", "50%", "a\"b$c"});
    EXPECT_EQ(exec, "\"/opt/dun mere/Dunmere\" -m \"50%%\" \"a\\\"b\\$c\"");
    std::string got;
    EXPECT_FALSE(Platform::readAutostart("Dunmere", got));
    ASSERT_TRUE(Platform::setAutostart("Dunmere", exec));
    ASSERT_TRUE(Platform::readAutostart("Dunmere", got));
    // The line comes back in its escaped form, just as it was passed in, so callers can compare it
    // with a freshly built one.
    EXPECT_EQ(got, exec);
    EXPECT_EQ(Platform::autostartFile("Dunmere"), dir.path() + "/autostart/Dunmere.desktop");
    // The slash becomes an underscore, which keeps the file inside the autostart folder whatever
    // the name holds.
    EXPECT_EQ(Platform::autostartFile("../x"), dir.path() + "/autostart/.._x.desktop");
    EXPECT_TRUE(Platform::removeAutostart("Dunmere"));
    EXPECT_FALSE(Platform::readAutostart("Dunmere", got));
    // Removing an entry that is already gone succeeds, so callers need not check for it first.
    EXPECT_TRUE(Platform::removeAutostart("Dunmere"));
}

TEST(MachineWide, KeyAndAutostartFilesLiveUnderTheFirstConfigDir) {
    TempDir dir;
    {
        auto u = ScopedEnv::unset("XDG_CONFIG_DIRS");
        EXPECT_EQ(Platform::machineConfigFolder(), "/etc/xdg");
    }
    // Relative and empty entries are not valid XDG folders and are passed over.
    ScopedEnv dirs("XDG_CONFIG_DIRS", ":relative:" + dir.path() + "/etc//:/etc/xdg");
    // The list splits at colons into an empty entry, "relative", the scratch folder and /etc/xdg.
    // The first valid one wins, with its trailing slashes dropped.
    EXPECT_EQ(Platform::machineConfigFolder(), dir.path() + "/etc");
    EXPECT_EQ(Platform::machineKeyFile("Software\\Quenzar\\NimbrelSync"), dir.path() + "/etc/Quenzar/NimbrelSync.xml");
    EXPECT_EQ(Platform::machineAutostartFile("../Dunmere"), dir.path() + "/etc/autostart/.._Dunmere.desktop");

    makeDirs(dir / "etc/autostart");
    // The Exec of the other section comes first in the file, so a reader that ignored section
    // headers would return "no". The carriage returns must not end up in the section name or the
    // value.
    writeFile(dir / "etc/autostart/Dunmere.desktop", "[Other]\nExec=no\n[Desktop Entry]\r\nExec=\"/usr/bin/x\"\r\n");
    std::string got;
    ASSERT_TRUE(Platform::readAutostartFile(Platform::machineAutostartFile("Dunmere"), got));
    EXPECT_EQ(got, "\"/usr/bin/x\"");
    EXPECT_FALSE(Platform::readAutostartFile(dir / "etc/autostart/none.desktop", got));
}

TEST(Trash, MovesFilesAndFoldersIntoTheTrash) {
    // TestMain put XDG_DATA_HOME and TMPDIR on the same file system, so the home Trash is used.
    TempDir dir;
    writeFile(dir / "doc.txt", "keep me");
    makeDirs(dir / "folder/inner");
    writeFile(dir / "folder/inner/f", "x");
    ASSERT_TRUE(Platform::moveToTrash(dir / "doc.txt"));
    ASSERT_TRUE(Platform::moveToTrash(dir / "folder"));
    EXPECT_FALSE(fileExists(dir / "doc.txt"));
    EXPECT_FALSE(fileExists(dir / "folder"));
    // The trash is outside `dir` and may be shared with other tests in the process. The bare names
    // expected below rely on nothing of the same name having been trashed before.
    std::string trash = Platform::dataHome() + "/Trash";
    EXPECT_EQ(readFile(trash + "/files/doc.txt"), "keep me");
    EXPECT_EQ(readFile(trash + "/files/folder/inner/f"), "x");
    // Beside the moved file the trash holds an info record, which desktops use to restore it to
    // its old place.
    EXPECT_TRUE(fileExists(trash + "/info/doc.txt.trashinfo"));

    std::string err;
    EXPECT_FALSE(Platform::moveToTrash(dir / "missing", &err));
    EXPECT_FALSE(err.empty());
}

namespace {
// Notes each request and reports success without starting anything. open() puts the word "open" in
// front of its target, while run() stores the arguments unchanged, so both kinds share one list.
struct RecordingLauncher : Platform::Launcher {
    std::vector<std::vector<std::string>> calls;
    bool open(const std::string& t, std::string*) override {
        calls.push_back({"open", t});
        return true;
    }
    bool run(const std::vector<std::string>& argv, std::string*) override {
        calls.push_back(argv);
        return true;
    }
};
}  // namespace

TEST(Launcher, ReplaceableAndRunsByArgumentVector) {
    // The test keeps its own share of the recorder and can read the calls after handing it over.
    auto rec = std::make_shared<RecordingLauncher>();
    Platform::setLauncher(rec);
    Platform::launcher().open("https://example.org/a b");
    ASSERT_EQ(rec->calls.size(), 1u);
    EXPECT_EQ(rec->calls[0][1], "https://example.org/a b");
    // Takes the recorder out of the process-wide slot, so that later tests do not have their
    // launches silently swallowed.
    Platform::setLauncher(nullptr);

    TempDir dir;
    // A shell would split this name at the semicolon, touch "ran" and then run a second command.
    // The file "ran" is therefore the telltale checked below.
    std::string marker = dir / "ran; touch injected";
    Platform::SystemLauncher sys;
    ASSERT_TRUE(sys.run({"touch", marker}));
    // The program may still be at work when run() returns, so the file is waited for.
    EXPECT_TRUE(eventually([&] { return fileExists(marker); }))
        << "the argument reaches the program as one argument";
    EXPECT_FALSE(fileExists(dir / "ran")) << "no shell splits it";
    std::string err;
    // A program that cannot be started has to be reported by run() itself, as must an empty
    // argument list.
    EXPECT_FALSE(sys.run({"/nonexistent/program"}, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(sys.run({}, &err));
}

TEST(InstanceLock, LivesInAFolderOfTheUsersOwnAndALockInTheTemporaryFolderDoesNotCount) {
    {
        Platform::InstanceLock lock("dunmere");
        // XDG_RUNTIME_DIR must be set before this test runs, since a std::string cannot be built
        // from a null pointer.
        EXPECT_EQ(lock.path(), std::string(std::getenv("XDG_RUNTIME_DIR")) + "/dunmere.lock");
    }
    TempDir dir;
    auto unset = ScopedEnv::unset("XDG_RUNTIME_DIR");
    ScopedEnv cache("XDG_CACHE_HOME", dir / "cache");
    ScopedEnv tmp("TMPDIR", dir / "tmp");
    makeDirs(dir / "tmp");
    // Where the lock used to be without $XDG_RUNTIME_DIR, held by someone else: a second open
    // file description conflicts with flock() exactly as another process's does.
    const std::string old = dir / "tmp" + "/dunmere-" + std::to_string(::geteuid()) + ".lock";
    const int other = ::open(old.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    // The cache folder does not exist yet, so taking the lock has to make the whole chain down to
    // "runtime".
    Platform::InstanceLock lock("dunmere");
    EXPECT_EQ(lock.path(), dir / "cache" + "/Quenzar/runtime/dunmere.lock");
    EXPECT_EQ(lock.tryLock(), Platform::InstanceLock::Outcome::acquired) << lock.problem();
    struct stat st;
    // lstat() does not follow a link, so a link to a folder would fail the next check.
    ASSERT_EQ(::lstat((dir / "cache" + "/Quenzar/runtime").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ::close(other);
}

namespace {

// One way the lock's folder or file may be what another user made or planted. Each case runs
// with $XDG_RUNTIME_DIR at "<dir>/run" unless `sessionFolder` is false (then the fallback folder
// below "<dir>/cache" is used).
struct LockTrap {
    // Also becomes the test's name through the generator below, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    bool sessionFolder;
    // Prepares `folder` (the lock's folder, not yet made) in `dir`.
    std::function<void(const std::string& dir, const std::string& folder)> plant;
    // The test looks for this text within the message, so rewording a message in the lock means
    // changing it here too.
    const char* problem;  // a part of problem()
};

// The expected messages of the two cases with a foreign owner spell out this number, so change
// them together.
const uid_t kNobody = 65534;

void privateFolder(const std::string& path) {
    // Which mode a new folder gets depends on the umask, hence the explicit chmod() after it.
    makeDirs(path);
    ::chmod(path.c_str(), 0700);
}

// Giving a file away takes privileges. GTEST_SKIP would return from this helper alone, so an
// exception carries the outcome through the lambda to the test body, which then skips.
void chownOrSkip(const std::string& path) {
    if (::lchown(path.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("needs root");
}

// Each entry spoils one thing and keeps the rest proper, so the reason reported can only be the
// one planted.
const LockTrap kLockTraps[] = {
    {"SessionFolderIsALink", true,
     [](const std::string& dir, const std::string& folder) {
         // The link's target is a private folder that would pass on its own, so the link itself
         // must be the ground for refusal.
         privateFolder(dir + "/elsewhere");
         ::symlink((dir + "/elsewhere").c_str(), folder.c_str());
     },
     "is a symbolic link"},
    {"SessionFolderOpenToOthers", true,
     [](const std::string&, const std::string& folder) {
         makeDirs(folder);
         ::chmod(folder.c_str(), 0755);
     },
     "(mode 0755); it must be 0700"},
    {"SessionFolderOfAnotherUser", true,
     [](const std::string&, const std::string& folder) {
         privateFolder(folder);
         chownOrSkip(folder);
     },
     "belongs to another user (uid 65534)"},
    {"OwnFolderPlantedAsALink", false,
     [](const std::string& dir, const std::string& folder) {
         privateFolder(dir + "/elsewhere");
         // The parent is made for real, because the link has to take the place of the last path
         // part alone.
         makeDirs(folder.substr(0, folder.rfind('/')));
         ::symlink((dir + "/elsewhere").c_str(), folder.c_str());
     },
     "is a symbolic link"},
    {"OwnFolderOfTheWrongMode", false,
     [](const std::string&, const std::string& folder) {
         makeDirs(folder);
         ::chmod(folder.c_str(), 0777);
     },
     "(mode 0777); it must be 0700"},
    {"LockFileIsALink", true,
     [](const std::string& dir, const std::string& folder) {
         privateFolder(folder);
         // The content is compared after the refusal, to show that the target was neither emptied
         // nor written through the link.
         writeFile(dir + "/target", "kept");
         ::symlink((dir + "/target").c_str(), (folder + "/dunmere.lock").c_str());
     },
     "is a symbolic link"},
    {"LockFileOfAnotherUser", true,
     [](const std::string&, const std::string& folder) {
         privateFolder(folder);
         writeFile(folder + "/dunmere.lock", "");
         ::chmod((folder + "/dunmere.lock").c_str(), 0644);
         chownOrSkip(folder + "/dunmere.lock");
     },
     "belongs to another user (uid 65534)"},
    {"LockFileIsAFifo", true,
     [](const std::string&, const std::string& folder) {
         // Opening a FIFO in one direction can wait for a peer, so a careless open would hang here
         // instead of failing.
         privateFolder(folder);
         ::mkfifo((folder + "/dunmere.lock").c_str(), 0600);
     },
     "is not a plain file"},
};

// Without this, GoogleTest would print a parameter as raw bytes in its messages.
void PrintTo(const LockTrap& trap, std::ostream* out) { *out << trap.name; }

class InstanceLockTrap : public ::testing::TestWithParam<LockTrap> {};

}  // namespace

TEST_P(InstanceLockTrap, IsRefusedWithItsReason) {
    const LockTrap& trap = GetParam();
    TempDir dir;
    ScopedEnv cache("XDG_CACHE_HOME", dir / "cache");
    // Whether the variable is set or removed is decided at run time, yet the override has to last
    // to the end of the test. The optional gives both branches one object with that lifetime.
    std::optional<ScopedEnv> run;
    if (trap.sessionFolder)
        run.emplace("XDG_RUNTIME_DIR", dir / "run");
    else
        run.emplace(ScopedEnv::unset("XDG_RUNTIME_DIR"));
    const std::string folder = trap.sessionFolder ? dir / "run" : dir / "cache" + "/Quenzar/runtime";
    try {
        // Runs before the lock object exists, so the lock meets the planted state from its first
        // look.
        trap.plant(dir.path(), folder);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "making a file of another user needs root";
    }

    Platform::InstanceLock lock("dunmere");
    EXPECT_EQ(lock.tryLock(), Platform::InstanceLock::Outcome::failed);
    EXPECT_FALSE(lock.held());
    EXPECT_NE(lock.problem().find(trap.problem), std::string::npos) << lock.problem();
    // Nothing was made or changed through a link.
    EXPECT_FALSE(fileExists(dir / "elsewhere" + "/dunmere.lock"));
    if (fileExists(dir / "target")) {
        EXPECT_EQ(readFile(dir / "target"), "kept");
    }
}

INSTANTIATE_TEST_SUITE_P(InstanceLock, InstanceLockTrap, ::testing::ValuesIn(kLockTraps),
                         [](const ::testing::TestParamInfo<LockTrap>& info) {
                             return std::string(info.param.name);
                         });

// Both objects live in one process and must still exclude each other. fcntl() record locks belong
// to the process and would let the second one through.
TEST(InstanceLock, SecondHolderIsRefusedUntilRelease) {
    Platform::InstanceLock a("dunmere-test");
    Platform::InstanceLock b("dunmere-test");
    ASSERT_TRUE(a.tryAcquire());
    EXPECT_FALSE(b.tryAcquire());
    a.release();
    EXPECT_TRUE(b.tryAcquire());
}

TEST(InstanceLock, TellsALockHeldElsewhereFromOneThatCannotBeTaken) {
    using Outcome = Platform::InstanceLock::Outcome;
    Platform::InstanceLock a("dunmere-outcome");
    Platform::InstanceLock b("dunmere-outcome");
    EXPECT_EQ(a.tryLock(), Outcome::acquired);
    // Asking again while holding the lock is a success, not a conflict with itself.
    EXPECT_EQ(a.tryLock(), Outcome::acquired);
    EXPECT_EQ(b.tryLock(), Outcome::heldElsewhere);
    EXPECT_FALSE(b.held());

    TempDir dir;
    // A session folder that is named but missing is a failure; the lock does not turn to the cache
    // folder as it does when the variable is unset.
    ScopedEnv missing("XDG_RUNTIME_DIR", dir / "no-such-folder");
    Platform::InstanceLock c("dunmere-outcome");
    EXPECT_EQ(c.tryLock(), Outcome::failed);
    // tryAcquire() reduces the outcome to a bool, so "held elsewhere" and "failed" look alike.
    // Callers that must tell them apart need tryLock().
    EXPECT_FALSE(c.tryAcquire());
}
