/*
 * Checks the path from a zip of .po catalogues to a translated text. VirtualFS reads entries out
 * of the archive, PoLoader parses one catalogue into a map of msgid to msgstr, and PoManager
 * chooses the language, loads that language's entry from each registered archive and answers
 * translate(). Many tests share the archive from the data directory; the others write small or
 * damaged ones into a TempDir. Tests of the locale set environment variables through ScopedEnv,
 * and the test of the process-wide PoManager resets it at both ends because its state outlives a
 * test.
 */
#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Zip/Compress.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "connector/PoLoader.h"
#include "connector/PoManager.h"
#include "connector/VirtualFS.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using Nimbrel::PoLoader;
using Nimbrel::PoManager;
using Nimbrel::VirtualFS;
using Translations = std::map<std::string, std::string>;

namespace {

std::string catalogueArchive() { return dataDir() + "/translationsqv.zip"; }

// A zip of the given entries, made the way a release packs its catalogues.
void makeArchive(const std::string& path, const std::map<std::string, std::string>& entries) {
    // The `true` given to Compress says the output can seek, so sizes are written back into each
    // local header instead of following the data. The test that patches stated sizes relies on
    // finding them there.
    Poco::FileOutputStream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    Poco::Zip::Compress zip(out, true);
    for (const auto& entry : entries) {
        std::istringstream in(entry.second);
        zip.addFile(in, Poco::DateTime(), entry.first);
    }
    // close() writes the central directory, without which the file is no complete zip. It has to
    // run while `out` is still open.
    zip.close();
}

}  // namespace

// --- VirtualFS ---------------------------------------------------------------------------------

TEST(VirtualFS, ReadsEveryEntryAsStoredAndListsByPattern) {
    // One loaded archive serves all reads and listings below. Each entry must equal its source
    // file byte for byte, and the reported size must match it as well.
    VirtualFS vfs;
    vfs.load(catalogueArchive());
    for (const char* lang : {"english", "french", "german"}) {
        std::ostringstream out;
        std::size_t size = 0;
        vfs.readFile(std::string(lang) + ".po", out, size);
        // The archive is built from tests/data/translations by its make-archive script.
        std::string source = readFile(dataDir() + "/translations/" + lang + ".po");
        EXPECT_EQ(out.str(), source) << lang << ": run tests/data/translations/make-archive";
        EXPECT_EQ(size, source.size());
    }

    std::vector<std::string> names;
    vfs.listFiles(names, "*.po");
    EXPECT_EQ(names, (std::vector<std::string>{"english.po", "french.po", "german.po"}));
    names.clear();
    // An empty pattern selects all three entries. `names` is cleared before each listing so that
    // the check sees the result of one call alone.
    vfs.listFiles(names, "");
    EXPECT_EQ(names.size(), 3u);
    names.clear();
    vfs.listFiles(names, "fr*");
    EXPECT_EQ(names, std::vector<std::string>{"french.po"});
}

TEST(VirtualFS, FailuresAreReportedAsErrors) {
    TempDir dir;
    VirtualFS vfs;
    std::ostringstream out;
    std::size_t size = 0;
    // try and catch instead of EXPECT_THROW, because the message is checked too: reading before
    // any load and failing to load have different texts.
    try {
        vfs.readFile("french.po", out, size);
        FAIL() << "reading without an archive must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VFS Not Loaded");
    }

    try {
        vfs.load(dir / "missing.zip");
        FAIL() << "a missing archive must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VFS Load Failed");
    }

    // Not a zip, an empty file, a folder: all refused as archives or read as holding nothing.
    writeFile(dir / "garbage.zip", std::string(3000, 'x'));
    writeFile(dir / "empty.zip", "");
    makeDirs(dir / "folder.zip");
    for (const char* name : {"garbage.zip", "empty.zip", "folder.zip"}) {
        // A new object for each file, so nothing from an earlier load can answer. Either load()
        // throws with the usual message, or it accepts the file and then readFile() must throw,
        // since no entry can be found.
        VirtualFS broken;
        try {
            broken.load(dir / name);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "VFS Load Failed") << name;
            continue;
        }
        EXPECT_THROW(broken.readFile("french.po", out, size), std::runtime_error) << name;
    }

    // The object whose load of missing.zip failed is used again here: a failed load must not keep
    // a later one from working.
    vfs.load(catalogueArchive());
    EXPECT_THROW(vfs.readFile("klingon.po", out, size), std::runtime_error);
    EXPECT_THROW(vfs.readFile("French.po", out, size), std::runtime_error) << "names match exactly";
}

TEST(VirtualFS, TruncatedArchiveFailsWithoutCrashing) {
    TempDir dir;
    std::string whole = readFile(catalogueArchive());
    // The cuts leave only the first 40 bytes, half the archive, and all but the last 10 bytes. The
    // last one falls inside the zip's end record, which is at least 22 bytes long, so the entries
    // are whole but the record that leads to them is not.
    for (std::size_t cut : {std::size_t(40), whole.size() / 2, whole.size() - 10}) {
        std::string path = dir / ("cut" + std::to_string(cut) + ".zip");
        writeFile(path, whole.substr(0, cut));
        VirtualFS vfs;
        std::ostringstream out;
        std::size_t size = 0;
        try {
            vfs.load(path);
            vfs.readFile("german.po", out, size);
        } catch (const std::exception&) {
            continue;  // refused: fine
        }
        // Read anyway: then it must be the whole entry.
        EXPECT_EQ(out.str(), readFile(dataDir() + "/translations/german.po")) << cut;
    }
}

// An entry whose header states fewer bytes than it inflates to (a zip bomb in a catalogue's
// clothing) is refused once its stated size is passed, not after all of it sits in memory.
TEST(VirtualFS, EntryLargerThanItsStatedSizeIsCutOffAndRefused) {
    TempDir dir;
    const std::string path = dir / "bomb.zip";
    // 32 MiB, which is 0x02000000 and so the bytes 00 00 00 02 in the header. A run of one letter
    // deflates to a small file, and the size is far above the 64 bytes stated later.
    const std::uint32_t real = 32u << 20;
    makeArchive(path, {{"german.po", std::string(real, 'x')}});
    // Every copy of the stated size (local header, central directory) now says 64 bytes.
    std::string zip = readFile(path);
    const std::string realBytes(reinterpret_cast<const char*>(&real), 4);  // little-endian host
    // The length 4 is needed: built from the literal alone, the string would end at the first zero
    // byte and replace() would shorten the file and shift all later offsets.
    const std::string statedBytes("\x40\0\0\0", 4);
    int patched = 0;
    for (std::size_t at = zip.find(realBytes); at != std::string::npos; at = zip.find(realBytes, at + 4)) {
        zip.replace(at, 4, statedBytes);
        ++patched;
    }
    // One copy sits in the local header and one in the central directory. With fewer than two
    // patched, the headers would disagree or still tell the real size, and the test would prove
    // nothing about the limit.
    ASSERT_GE(patched, 2);
    writeFile(path, zip);

    // Counts what reaches the caller's stream without keeping it.
    struct CountingBuf : std::streambuf {
        std::size_t count = 0;
        // Called for single characters, as the buffer has no room of its own. Returning `c`
        // reports success; EOF as a result would put the stream into a failed state.
        int overflow(int c) override {
            if (c != EOF) ++count;
            return c;
        }
        // Claims all n bytes as written. A smaller result would set the stream's badbit and stop
        // the copy for a reason other than the size limit under test.
        std::streamsize xsputn(const char*, std::streamsize n) override {
            count += static_cast<std::size_t>(n);
            return n;
        }
    } sink;
    std::ostream out(&sink);
    VirtualFS vfs;
    vfs.load(path);
    std::size_t size = 0;
    // The exception type is exact, so a refusal for another reason fails the test. At most the
    // stated 64 bytes may have reached the caller, and `size` keeps its 0 because the read did not
    // finish.
    EXPECT_THROW(vfs.readFile("german.po", out, size), Poco::AssertionViolationException);
    EXPECT_LE(sink.count, 64u);
    EXPECT_EQ(size, 0u);
}

// --- PoLoader::parse ---------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    std::string po;
    // Expected both as the result of parse() and as isLoaded() afterwards.
    bool ok;
    // Compared after a failed parse too: there it is empty, so entries read before the bad line
    // must be gone as well.
    Translations expected;
};

TEST(PoLoader, ParsesEntriesAsWritten) {
    const std::string longText(5000, 'a');
    // The texts are C++ literals, so \\n in them is a backslash and an n in the catalogue, and
    // stays so in the result. Continuation lines lose their first and last character whatever
    // these are: after "A" the line #c# adds c, giving "Ac". The header, an entry with an empty
    // msgid, is absent from the expected map.
    const std::vector<ParseCase> cases = {
        {"single-line entries, comments and the header",
         "# comment\n"
         "msgid \"\"\n"
         "msgstr \"\"\n"
         "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
         "\n"
         "#: file.cpp:1\n"
         "msgid \"Connect\"\n"
         "msgstr \"Verbinden\"\n"
         "\n"
         "msgid \"Cancel\"\n"
         "msgstr \"Abbrechen\"\n",
         true,
         {{"Connect", "Verbinden"}, {"Cancel", "Abbrechen"}}},
        {"empty msgstr translates to the msgid",
         "msgid \"Keep me\"\nmsgstr \"\"\n\nmsgid \"b\"\nmsgstr \"B\"\n",
         true,
         {{"Keep me", "Keep me"}, {"b", "B"}}},
        {"continuation lines of msgid and msgstr are joined",
         "msgid \"\"\n\"Please wait...\"\n\"More changes\"\nmsgstr \"\"\n\"Bitte warten...\"\n\"Weitere\"\n\n"
         "msgid \"x\"\nmsgstr \"X\"\n",
         true,
         {{"Please wait...More changes", "Bitte warten...Weitere"}, {"x", "X"}}},
        {"a comment right after a multi-line msgstr is part of it",
         "msgid \"a\"\nmsgstr \"\"\n\"A\"\n#c#\n\nmsgid \"b\"\nmsgstr \"B\"\n",
         true,
         {{"a", "Ac"}, {"b", "B"}}},
        {"escapes are kept as written",
         "msgid \"Line\\none\"\nmsgstr \"Zeile\\neins\"\n\nmsgid \"Say \\\"hi\\\"\"\nmsgstr \"Sag "
         "\\\"hallo\\\"\"\n",
         true,
         {{"Line\\none", "Zeile\\neins"}, {"Say \\\"hi\\\"", "Sag \\\"hallo\\\""}}},
        {"UTF-8 passes through",
         "msgid \"File\"\nmsgstr \"Fichier é 文件\"\n",
         true,
         {{"File", "Fichier é 文件"}}},
        {"the first of two equal msgids wins",
         "msgid \"a\"\nmsgstr \"first\"\n\nmsgid \"a\"\nmsgstr \"second\"\n",
         true,
         {{"a", "first"}}},
        {"CRLF line ends",
         "msgid \"\"\r\nmsgstr \"\"\r\n\"Language: de\\n\"\r\n\r\nmsgid \"Connect\"\r\nmsgstr "
         "\"Verbinden\"\r\n\r\n"
         "msgid \"\"\r\n\"Two \"\r\n\"parts\"\r\nmsgstr \"\"\r\n\"Zwei \"\r\n\"Teile\"\r\n\r\n"
         "msgid \"Last\"\r\nmsgstr \"Letzte\"\r\n",
         true,
         {{"Connect", "Verbinden"}, {"Two parts", "Zwei Teile"}, {"Last", "Letzte"}}},
        {"lines of any length",
         "msgid \"long\"\nmsgstr \"" + longText + "\"\n\nmsgid \"" + longText +
             "\"\nmsgstr \"L\"\n\n"
             "msgid \"after\"\nmsgstr \"danach\"\n",
         true,
         {{"long", longText}, {longText, "L"}, {"after", "danach"}}},
        {"no line feed at the end", "msgid \"a\"\nmsgstr \"A\"", true, {{"a", "A"}}},
        {"a msgid at the very end translates to itself",
         "msgid \"a\"\nmsgstr \"A\"\n\nmsgid \"orphan\"\n",
         true,
         {{"a", "A"}, {"orphan", "orphan"}}},
        {"the end inside a multi-line msgid drops only that entry",
         "msgid \"a\"\nmsgstr \"A\"\n\nmsgid \"\"\n\"open\"\n",
         true,
         {{"a", "A"}}},
        {"empty text", "", true, {}},
        {"a msgid line too short to hold a quoted text",
         "msgid \"a\"\nmsgstr \"A\"\n\nmsgid\nmsgstr \"B\"\n",
         false,
         {}},
        {"a msgstr line too short to hold a quoted text", "msgid \"a\"\nmsgstr\n", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A loader of its own for each case, so neither entries nor the loaded flag carry over.
        PoLoader loader("core");
        std::istringstream in(c.po);
        EXPECT_EQ(loader.parse(in), c.ok);
        EXPECT_EQ(loader.isLoaded(), c.ok);
        EXPECT_EQ(loader.getTranslations(), c.expected);
    }
}

TEST(PoLoader, CountsEntriesAndAnswersMissingWithEmptyText) {
    PoLoader loader("core");
    std::istringstream in(
        "msgid \"a\"\nmsgstr \"A\"\n\nmsgid \"a\"\nmsgstr \"again\"\n\nmsgid \"b\"\nmsgstr \"\"\n");
    ASSERT_TRUE(loader.parse(in));
    // The text has the msgids a, a and b: three entries counted, though the map holds two because
    // the second a is ignored.
    EXPECT_EQ(loader.getCount(), 3u) << "every parsed entry counts, also a repeated msgid";
    EXPECT_EQ(loader.translate("a"), "A");
    EXPECT_EQ(loader.translate("b"), "b");
    // Empty text stands for "not in this catalogue". It can't be confused with an empty msgstr, as
    // that gives back the msgid, like "b" above.
    EXPECT_EQ(loader.translate("c"), "");
    EXPECT_EQ(loader.getDomain(), "core");

    // A stream that is already spent gives an empty, loaded catalogue.
    PoLoader spent;
    std::istringstream done("");
    std::string dummy;
    // Reading from the empty stream sets both eofbit and failbit, so parse() gets a stream already
    // in a failed state and must still take it as an empty text.
    std::getline(done, dummy);
    EXPECT_TRUE(spent.parse(done));
    EXPECT_TRUE(spent.isLoaded());
    EXPECT_EQ(spent.getCount(), 0u);
}

// --- Language from the locale -------------------------------------------------------------------

TEST(PoManager, LanguageForLocaleName) {
    // A language is found only for a name of the form language-REGION: "fr" alone and names with a
    // script part, such as "zh-Hans-CN", give english. The region matters for Chinese, where SG
    // and CN mean simplified and HK and TW traditional, while es-MX or de-AT follow their
    // language. Languages outside the list, and an empty name, fall back to english.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fr-FR", "french"},
        {"fr", "english"},
        {"sr-Latn-RS", "english"},
        {"zh-SG", "chinese-simplified"},
        {"zh-CN", "chinese-simplified"},
        {"zh-HK", "chinese-traditional"},
        {"zh-TW", "chinese-traditional"},
        {"zh-Hans-CN", "english"},
        {"es-MX", "spanish"},
        {"nl-BE", "dutch"},
        {"it-CH", "italian"},
        {"de-AT", "german"},
        {"ko-KR", "korean"},
        {"en-GB", "english"},
        {"pt-BR", "english"},
        {"", "english"},
    };
    for (const auto& c : cases) EXPECT_EQ(PoManager::languageForLocale(c.first), c.second) << c.first;
}

TEST(PoManager, LocaleNameFromEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    // LC_ALL comes before LC_MESSAGES and that before LANG; an empty value counts as unset. The
    // first one set decides, even when it is C or POSIX: LC_ALL=C with LANG=fr_FR.UTF-8 gives an
    // empty name, not fr-FR. Encoding and modifier are cut and the underscore becomes a hyphen, so
    // de_DE.UTF-8@euro gives de-DE.
    const std::vector<Case> cases = {
        {"fr_FR.UTF-8", "de_DE.UTF-8", "it_IT.UTF-8", "fr-FR"},
        {nullptr, "de_DE.UTF-8@euro", "it_IT", "de-DE"},
        {"", "", "zh_TW.Big5", "zh-TW"},
        {nullptr, nullptr, "sr_RS@latin", "sr-RS"},
        {"C", nullptr, "fr_FR.UTF-8", ""},
        {nullptr, "POSIX", "fr_FR", ""},
        {nullptr, nullptr, "C.UTF-8", ""},
        {nullptr, nullptr, "fr", "fr"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        auto set = [](const char* name, const char* value) {
            return value ? ScopedEnv(name, value) : ScopedEnv::unset(name);
        };
        // Held in named variables so that all three settings last until the end of the loop body;
        // a temporary would be destroyed before userLocaleName() runs.
        ScopedEnv a = set("LC_ALL", c.lcAll);
        ScopedEnv m = set("LC_MESSAGES", c.lcMessages);
        ScopedEnv l = set("LANG", c.lang);
        EXPECT_EQ(PoManager::userLocaleName(), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// --- PoManager ---------------------------------------------------------------------------------

TEST(PoManager, InitFollowsLocaleUnlessOverridden) {
    // Both outrank LANG, so one set on the machine running the tests would hide the values given
    // below.
    ScopedEnv noAll = ScopedEnv::unset("LC_ALL");
    ScopedEnv noMessages = ScopedEnv::unset("LC_MESSAGES");
    {
        ScopedEnv lang("LANG", "fr_CA.UTF-8");
        PoManager po;
        EXPECT_TRUE(po.addMasterPoVfs(catalogueArchive(), "core"));
        // An empty argument means "take the locale": fr_CA becomes fr-CA and then french. The
        // archive was registered before, so init() also has to switch a catalogue that is already
        // there.
        po.init("");
        EXPECT_EQ(po.getLanguage(), "french");
        EXPECT_EQ(po.translate("Connect"), "Se connecter");
        EXPECT_EQ(po.translate("Please wait...More changes made"),
                  "Veuillez patienter...D'autres changements");
        EXPECT_EQ(po.translate("Line one\\nLine two"), "Ligne un\\nLigne deux");
        EXPECT_EQ(po.translate("Not translated yet"), "Not translated yet");
        // A single PoLoader answers a missing text with an empty one; PoManager turns that into
        // the msgid, so a caller gets readable text.
        EXPECT_EQ(po.translate("No catalogue holds this"), "No catalogue holds this");

        // A named language wins although LANG still says fr_CA.
        po.init("german");
        EXPECT_EQ(po.getLanguage(), "german");
        EXPECT_EQ(po.translate("Connect"), "Verbinden");
    }
    {
        ScopedEnv lang("LANG", "C.UTF-8");
        PoManager po;
        EXPECT_TRUE(po.addMasterPoVfs(catalogueArchive(), "core"));
        po.init("");
        EXPECT_EQ(po.getLanguage(), "english");
        EXPECT_EQ(po.translate("Connect"), "Connect");
    }
}

TEST(PoManager, MasterArchiveRegistersOnceAndListsLanguages) {
    PoManager po;
    EXPECT_EQ(po.getLanguage(), "english");
    EXPECT_TRUE(po.addMasterPoVfs(catalogueArchive(), "core"));
    EXPECT_EQ(po.getLanguages(), (std::vector<std::string>{"english", "french", "german"}));
    // The path is already registered, so the call returns false; the language list and
    // translations go on working from the first registration.
    EXPECT_FALSE(po.addMasterPoVfs(catalogueArchive(), "core"));
    EXPECT_FALSE(po.addPoVfs(catalogueArchive(), "core")) << "the same path twice loads nothing";

    po.setLanguage("french");
    // Registered only once, the archive must still follow each later change of language, including
    // the return to french below.
    EXPECT_EQ(po.translate("Connect"), "Se connecter");
    po.setLanguage("german");
    EXPECT_EQ(po.translate("Connect"), "Verbinden");
    EXPECT_EQ(po.translate("Invalid SSL Certificate on Server"), "Invalid SSL Certificate on Server");
    EXPECT_TRUE(po.setLanguage("french"));
    EXPECT_EQ(po.translate("Connect"), "Se connecter");
}

TEST(PoManager, MissingArchiveOrLanguageLeavesTextsAsTheyAre) {
    TempDir dir;
    {
        PoManager po;
        EXPECT_FALSE(po.addMasterPoVfs(dir / "translationsqv.zip", "core"));
        EXPECT_TRUE(po.getLanguages().empty());
        po.init("french");
        EXPECT_EQ(po.translate("Connect"), "Connect");
        // A missing master may still be registered once it exists.
        std::string copy = dir / "translationsqv.zip";
        writeFile(copy, readFile(catalogueArchive()));
        // The language chosen by init("french") was kept while no archive existed, so the
        // catalogue loads in french at once, without another init() or setLanguage().
        EXPECT_TRUE(po.addMasterPoVfs(copy, "core"));
        EXPECT_EQ(po.translate("Connect"), "Se connecter");
    }
    {
        PoManager po;
        po.setLanguage("klingon");
        // Registered, but there is no klingon.po: not loaded, so false, and nothing translates.
        EXPECT_FALSE(po.addMasterPoVfs(catalogueArchive(), "core"));
        // Returns false again: a registration whose catalogue failed to load does not turn into a
        // success by being repeated.
        EXPECT_FALSE(po.addPoVfs(catalogueArchive(), "core"));
        EXPECT_EQ(po.translate("Connect"), "Connect");
        // loadPo() gives back a loader even when the language has no entry; isLoaded() is what
        // tells the failure.
        EXPECT_FALSE(po.loadPo(catalogueArchive(), "core")->isLoaded());
        po.setLanguage("german");
        EXPECT_EQ(po.translate("Connect"), "Verbinden")
            << "the failed catalogue reloads for the new language";
        EXPECT_EQ(po.loadPo(catalogueArchive(), "core")->getDomain(), "core");
    }
}

TEST(PoManager, CataloguesAreAskedInPathOrderAndBrokenOnesSkipped) {
    TempDir dir;
    makeArchive(dir / "a.zip", {{"german.po", "msgid \"Connect\"\nmsgstr \"Anschliessen\"\n"}});
    makeArchive(dir / "b.zip", {{"german.po",
                                 "msgid \"Connect\"\nmsgstr \"Verbinden\"\n\n"
                                 "msgid \"Only in b\"\nmsgstr \"Nur in b\"\n"}});
    // The bare msgid line at the end makes the whole parse fail. Its path sorts before a.zip, so
    // if the entry read before that line were kept, "Connect" would come out as "Kaputt".
    makeArchive(dir / "0broken.zip", {{"german.po", "msgid \"Connect\"\nmsgstr \"Kaputt\"\n\nmsgid\n"}});
    PoManager po;
    po.setLanguage("german");
    // b.zip is added before a.zip on purpose: the answer "Anschliessen" can then come only from
    // path order, not from order of registration. "Only in b" is missing in a.zip and has to be
    // found in the next catalogue.
    EXPECT_TRUE(po.addPoVfs(dir / "b.zip", "core"));
    EXPECT_TRUE(po.addPoVfs(dir / "a.zip", "core"));
    EXPECT_FALSE(po.addPoVfs(dir / "0broken.zip", "core"));
    EXPECT_EQ(po.translate("Connect"), "Anschliessen");
    EXPECT_EQ(po.translate("Only in b"), "Nur in b");
}

TEST(PoManager, TranslateIsSafeWhileTheLanguageChanges) {
    PoManager po;
    ASSERT_TRUE(po.addMasterPoVfs(catalogueArchive(), "core"));
    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    std::atomic<int> bad{0};
    std::atomic<int> french{0}, german{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            // A few translations per language switch, then a pause until the next one: readers
            // that never pause starve the writer on a machine with fewer cores than threads (the
            // lock lets readers in while a writer waits), and the run would take minutes there.
            int seen = -1;
            int sinceSwitch = 0;
            while (!stop.load()) {
                // Only three answers are allowed: the two languages being switched and "Connect",
                // which holds until the first switch. Anything else counts as bad, such as a text
                // torn by a reload.
                const std::string s = po.translate("Connect");
                if (s == "Se connecter")
                    ++french;
                else if (s == "Verbinden")
                    ++german;
                else if (s != "Connect")
                    ++bad;
                // `seen` starts at -1, so the first pass always counts as a new switch. After 20
                // further passes without one, each pass sleeps 100 microseconds until the counter
                // moves again.
                const int now = switches.load();
                if (now != seen) {
                    seen = now;
                    sinceSwitch = 0;
                } else if (++sinceSwitch >= 20) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        po.setLanguage(i % 2 ? "french" : "german");
        // Raised after setLanguage() has returned, so readers that were pausing wake to translate
        // in the language just set.
        ++switches;
    }
    stop = true;
    // Joined before the counters are checked, and before the locals that the threads use by
    // reference go out of scope.
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    // The readers ran while the language changed: both languages were read.
    EXPECT_GT(french.load(), 0);
    EXPECT_GT(german.load(), 0);
}

TEST(PoManager, ProcessWideInstanceStartsEmpty) {
    PoManager& po = PoManager::instance();
    EXPECT_EQ(&po, &PoManager::instance());
    // The instance is shared by the whole process, so whatever an earlier user left behind is
    // dropped before the starting state is checked.
    po.reset();
    EXPECT_EQ(po.getLanguage(), "english");
    EXPECT_EQ(po.translate("Connect"), "Connect");
    EXPECT_TRUE(po.addMasterPoVfs(catalogueArchive(), "core"));
    po.setLanguage("french");
    EXPECT_EQ(po.translate("Connect"), "Se connecter");
    // Drops the registered archives as well as the language, and leaves nothing for later tests
    // that use the same instance.
    po.reset();
    EXPECT_EQ(po.translate("Connect"), "Connect");
    EXPECT_TRUE(po.getLanguages().empty());
}
