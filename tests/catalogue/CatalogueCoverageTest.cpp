// The desktop program's catalogues against its sources: every English text the sources pass to the
// translation functions (or mark with N_ for a later translation) must have a non-empty
// translation in each shipped catalogue but the English one, read by the program's own reader.
#include <Poco/DateTime.h>
#include <Poco/FileStream.h>
#include <Poco/Zip/Compress.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SourceTexts.h"
#include "connector/PoLoader.h"
#include "connector/PoManager.h"
#include "support/TestSupport.h"
#include "synccore/Translate.h"

using namespace dunmere::test;
namespace fs = std::filesystem;

namespace {

const std::string kSource = DUNMERE_SOURCE_DIR;
const std::string kCatalogues = kSource + "/dunmere/app/resources/translations";

// Where the program's translated texts are written: the desktop program, its engine and the
// error codes of the core library.
SourceScan scanProgram() {
    SourceScan scan;
    std::vector<std::string> files;
    for (const char* root : {"dunmere", "shared/synccore"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kSource + "/" + root)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
                files.push_back(fs::relative(entry.path(), kSource).string());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) scanSource(file, readFile(kSource + "/" + file), scan);
    return scan;
}

// Call sites whose text is not a literal. Their texts are marked with N_ where they are written
// (tables, constants, the helpers' callers), so the scan reads them there; a new site belongs here
// only once its texts are marked.
const std::set<std::string> kPassThroughs = {
    // The translation functions handing their text on.
    "dunmere/app/browser/CloudBrowser.cpp: translate(text)",
    "dunmere/app/browser/CloudBrowser.cpp: translateStd(text)",
    "dunmere/app/browser/logic/BrowserTransfers.h: translate(text)",
    "dunmere/app/shell/WxSyncAppTranslate.cpp: translateStd(text)",
    "dunmere/app/windows/WxMainDialogHome.cpp: translateStd(text)",
    "shared/synccore/ErrorCodes.cpp: translate(msgid)",
    "shared/synccore/Translate.cpp: translate(line)",
    "shared/synccore/Translate.cpp: translate(msgid)",
    // Texts marked with N_ where they are written.
    "dunmere/app/browser/CloudBrowser.cpp: browserTr(labels.at(id).first)",
    "dunmere/app/browser/CloudBrowser.cpp: browserTr(own)",
    "dunmere/app/browser/CloudBrowser.cpp: tr(logText)",
    "dunmere/app/browser/CloudBrowser.cpp: tr(verb)",
    "dunmere/app/properties/PropertiesDialog.cpp: translate(permitted?right.permittedTip:right.deniedTip)",
    "dunmere/app/properties/VersionsDialog.cpp: translate(action.tip)",
    "dunmere/app/properties/VersionsDialog.cpp: translate(titles[c])",
    "dunmere/app/shell/WxSettingsDialog.cpp: translateStd(route.text)",
    "dunmere/app/shell/WxSettingsDialog.cpp: translateStd(route.title)",
    "dunmere/app/settings/WxAdvancedSettingsDialog.cpp: "
    "translate(syncPermissionsText(folder.syncPermissions))",
    "dunmere/app/settings/WxAdvancedSettingsDialog.cpp: translate(syncTypeText(folder.syncType))",
    "dunmere/app/windows/WxMainDialog.cpp: translate(prefix)",
    "dunmere/engine/worker/KwWorkerTransfers.cpp: translateStd(kQuotaNotice)",
    "shared/synccore/Translate.cpp: translateStd(unit)",
    "dunmere/app/conflicts/WxResolveConflictDialog.cpp: translate(text)",
    "dunmere/app/settings/DialogSignIn.cpp: translate(text)",
    "dunmere/app/settings/FolderPickGrid.cpp: translate(label)",
    "dunmere/app/settings/FolderPickGrid.cpp: translate(okText)",
    "dunmere/app/settings/WxAdvancedSettingsDialog.cpp: translate(kCentralSchedule)",
    "dunmere/app/settings/WxAdvancedSettingsDialog.cpp: translate(lockedText)",
    "dunmere/app/settings/WxAdvancedSettingsDialog.cpp: translate(noSelectionText)",
    "dunmere/app/settings/WxAdvancedSettingsDialog.cpp: translate(text)",
    "dunmere/app/settings/WxBandwidthSettingsDialog.cpp: translate(bandwidthDayEntry(i))",
    "dunmere/app/settings/WxBandwidthSettingsDialog.cpp: translate(verdict.caption)",
    "dunmere/app/settings/WxBandwidthSettingsDialog.cpp: translate(verdict.message)",
    "dunmere/app/settings/WxNewFileServerFolderDialog.cpp: translate(refusal)",
    "dunmere/app/settings/WxRemoteFolderSelector.cpp: translate(own)",
    "dunmere/app/settings/WxScheduleDialog.cpp: translate(scheduleDayLabel(i))",
    "dunmere/app/shell/MyTaskBarIcon.cpp: translate(entry.label)",
    "dunmere/app/shell/MyTaskBarIcon.cpp: translateStd(kMinimisedNotice)",
    "dunmere/app/shell/OpenOnCommand.cpp: translate(text)",
    "dunmere/app/shell/ProxyDialog.cpp: translate(text)",
    "dunmere/app/shell/ProxyDialog.cpp: translate(tip)",
    "dunmere/app/shell/WxSettingsDialogSignIn.cpp: translate(kFailedToConnect)",
    "dunmere/app/windows/ActivityViewer.cpp: translate(activityTypeLabel(row.type))",
    "dunmere/app/windows/ActivityViewer.cpp: translate(column.title)",
    "dunmere/app/windows/WxMainDialog.cpp: translate(page.label)",
    "dunmere/app/properties/PropertiesDialogMetadata.cpp: translate(AddChoice::noneText)",
    "dunmere/app/properties/PropertiesDialogMetadata.cpp: translateStd(AddChoice::noneText)",
    "dunmere/app/permissions/logic/PermissionView.cpp: translateStd(kMissingAccountSuffix)",
    "dunmere/app/windows/logic/ActivityRows.cpp: translateStd(kLocalFileFriendlyName)",
    "dunmere/app/shell/logic/SignInRules.cpp: translateStd(known)",
    // The engine's messages, marked with N_ where the engine writes them (the tray's tool tip
    // shows its status, the hub every message it posts, the activity lists its messages): all go
    // through shownEngineText, which takes the messages of the error codes and the engine's
    // lead-ins and advice around them from the texts it is given.
    "shared/synccore/Translate.cpp: translateStd(english)",
    "shared/synccore/Translate.cpp: translateStd(known)",
    "shared/synccore/Translate.cpp: translateStd(text)",
    "dunmere/app/windows/WxMainDialogActivity.cpp: translate(activityTypeLabel(row.type))",
    "dunmere/app/windows/WxMainDialogActivity.cpp: translate(column.title)",
};

// Texts handed to the toolkit's lookup that are no user text: the heading font's face name, which
// must stay as it is.
const std::set<std::string> kNoUserTexts = {"Segoe UI"};

// The msgids whose msgstr is empty ("msgstr \"\"" with no continuation line): the program then
// shows the English text, which is what the check is there to prevent.
std::vector<std::string> emptyTranslations(const std::string& po) {
    std::vector<std::string> lines;
    std::istringstream in(po);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> empty;
    std::string msgid;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("msgid \"", 0) == 0) {
            msgid = line.substr(7, line.size() - 8);
            for (std::size_t j = i + 1; j < lines.size() && !lines[j].empty() && lines[j][0] == '"'; ++j)
                msgid += lines[j].substr(1, lines[j].size() - 2);
        } else if (line == "msgstr \"\"" && !msgid.empty() &&
                   (i + 1 == lines.size() || lines[i + 1].empty() || lines[i + 1][0] != '"')) {
            empty.push_back(msgid);
        }
    }
    return empty;
}

// The printf conversions of a text, in order ("%%" included: it must stay a percent sign).
std::vector<std::string> conversions(const std::string& text) {
    static const std::regex spec("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z|j|t)?[diouxXeEfgGcsp%]");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), spec), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

// The lines translateStd looks up for a text: its non-empty lines, without a carriage return
// before a line break.
std::vector<std::string> catalogueLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// A catalogue made from the shipped .po files, as the build packs them.
void makeArchive(const std::string& path) {
    Poco::FileOutputStream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    Poco::Zip::Compress zip(out, true);
    for (const char* name : {"english.po", "french.po", "german.po"}) {
        std::istringstream in(readFile(kCatalogues + "/" + name));
        zip.addFile(in, Poco::DateTime(), name);
    }
    zip.close();
}

// The shipped catalogues loaded into the program's own lookup for one test, and unloaded (the
// language English again) after it.
class ShippedCatalogues {
public:
    ShippedCatalogues() {
        makeArchive(dir_ / "translationsqv.zip");
        Nimbrel::PoManager::instance().reset();
        loaded = Nimbrel::PoManager::instance().addMasterPoVfs(dir_ / "translationsqv.zip", "core");
    }
    ~ShippedCatalogues() {
        Nimbrel::PoManager::instance().setLanguage("english");
        Nimbrel::PoManager::instance().reset();
    }
    bool loaded = false;

private:
    TempDir dir_;
};

}  // namespace

// The reader itself, on the forms the program's sources use.
TEST(SourceTexts, ReadsTheTextsAsTheProgramPassesThem) {
    struct Case {
        const char* code;
        std::vector<std::string> texts;
        std::vector<std::string> passThroughs;
        std::size_t problems;
    } cases[] = {
        {R"(x = app.translate("Sync Now");)", {"Sync Now"}, {}, 0},
        // Adjacent literals over several lines are one text; escapes are decoded.
        {"box(translate(\"Please start the \"\n   // not this\n   \"installer\\tnow \\\"x\\\"\\n\"), 1);",
         {"Please start the installer\tnow \"x\"\n"},
         {},
         0},
        {R"(label(app.translate(mode ? "Request Access" : "Login"));)", {"Request Access", "Login"}, {}, 0},
        {R"(f(wxGetApp().translateStd("a"), tr("b"), browserTr(u8"c"), catalogue("d"));)",
         {"a", "b", "c", "d"},
         {},
         0},
        {R"(const E rows[] = {{1, N_("Open Website")}, {2, N_("Exit")}};)", {"Open Website", "Exit"}, {}, 0},
        // The second argument is not a source text.
        {R"(t = translate("Title", other("x"));)", {"Title"}, {}, 0},
        // Texts in comments and other calls are not the catalogue's; the toolkit's lookup is.
        {"/* translate(\"old\") */ // tr(\"older\")\n s = other(\"x\") + wxGetTranslation(\"Settings\") + _(\"Mine\");",
         {"Settings", "Mine"},
         {},
         0},
        // The toolkit's lookup of a translated text; a name that only ends in '_' is no lookup.
        {R"(t = wxGetTranslation(app.translate(" Sync:")); my_("no");)", {" Sync:", " Sync:"}, {}, 0},
        {R"(menu->Append(id, app.translate(entry.label));)", {}, {"f.cpp: translate(entry.label)"}, 0},
        {R"(s = app.translate(labels.at(id).first);)", {}, {"f.cpp: translate(labels.at(id).first)"}, 0},
        // Declarations and definitions are not calls; nor is the marker's own definition.
        {"wxString translate(const std::string& text) const;\n#define N_(s) (s)\n", {}, {}, 0},
        {R"(s = translate("Failed to connect to " + product);)", {}, {}, 1},
        {R"(c = '"'; s = tr("after a quote char"); n = 1'000;)", {"after a quote char"}, {}, 0},
    };
    for (const auto& c : cases) {
        SourceScan scan;
        scanSource("f.cpp", c.code, scan);
        std::vector<std::string> texts;
        for (const auto& t : scan.texts) texts.push_back(t.text);
        EXPECT_EQ(texts, c.texts) << c.code;
        EXPECT_EQ(scan.passThroughs, c.passThroughs) << c.code;
        EXPECT_EQ(scan.problems.size(), c.problems) << c.code;
    }
    SourceScan scan;
    scanSource("f.cpp", "\n\nx = translate(\"a\"\n\"b\");", scan);
    ASSERT_EQ(scan.texts.size(), 1u);
    EXPECT_EQ(scan.texts[0].where, "f.cpp:3");
}

TEST(Catalogues, TranslateEveryTextOfTheProgram) {
    const SourceScan scan = scanProgram();
    ASSERT_GT(scan.texts.size(), 100u) << "the scan found too few texts: is DUNMERE_SOURCE_DIR right?";
    for (const auto& problem : scan.problems) ADD_FAILURE() << problem;

    // A catalogue entry is one line: a text of several lines is looked up line by line.
    std::map<std::string, std::string> texts;  // text -> where it is first used
    for (const auto& t : scan.texts)
        for (const auto& line : catalogueLines(t.text)) texts.emplace(line, t.where);
    for (const auto& text : kNoUserTexts)
        EXPECT_EQ(texts.erase(text), 1u) << "\"" << text << "\" is no longer looked up: drop it from the list";

    const std::set<std::string> sites(scan.passThroughs.begin(), scan.passThroughs.end());
    for (const auto& site : sites)
        EXPECT_TRUE(kPassThroughs.count(site))
            << site << ": its text is not a literal the check can read; mark the texts it passes with N_ "
            << "where they are written and add the site to kPassThroughs";
    for (const auto& site : kPassThroughs)
        EXPECT_TRUE(sites.count(site)) << site << " is gone: drop it from the list";

    std::vector<std::string> catalogues;
    for (const auto& entry : fs::directory_iterator(kCatalogues))
        if (entry.path().extension() == ".po" && entry.path().stem() != "english")
            catalogues.push_back(entry.path().filename().string());
    std::sort(catalogues.begin(), catalogues.end());
    for (const char* shipped : {"french.po", "german.po"})
        ASSERT_NE(std::find(catalogues.begin(), catalogues.end(), shipped), catalogues.end()) << shipped;

    for (const auto& name : catalogues) {
        const std::string po = readFile(kCatalogues + "/" + name);
        Nimbrel::PoLoader loader("core");
        std::istringstream in(po);
        ASSERT_TRUE(loader.parse(in)) << name;
        for (const auto& msgid : emptyTranslations(po))
            ADD_FAILURE() << name << ": \"" << msgid << "\" is empty";

        std::string missing;
        for (const auto& [text, where] : texts) {
            const std::string translation = loader.translate(text);
            if (translation.empty()) {
                missing += "\n  " + where + ": \"" + text + "\"";
                continue;
            }
            EXPECT_EQ(conversions(translation), conversions(text))
                << name << ": the translation of \"" << text << "\" must keep its conversions: \""
                << translation << "\"";
        }
        EXPECT_TRUE(missing.empty()) << name << " lacks these texts:" << missing;
    }
}

// The shipped catalogues through the program's own lookup: a text of several lines comes back line
// by line in the chosen language, its line breaks (and blank lines) where they were.
TEST(Catalogues, TranslateATextOfSeveralLinesLineByLine) {
    const ShippedCatalogues shipped;
    ASSERT_TRUE(shipped.loaded);
    Nimbrel::PoManager& catalogue = Nimbrel::PoManager::instance();
    const std::string first = "Do you want to remove this Server Folder? ";
    const std::string second =
        "Warning: This might require a re-synchronization from the server if added later.";
    const std::string text = first + "\n\n" + second;

    catalogue.setLanguage("german");
    EXPECT_EQ(Brisel::Sync::translateStd(text),
              "Möchten Sie diesen Serverordner entfernen? \n\n"
              "Warnung: Wenn Sie ihn später wieder hinzufügen, muss er unter "
              "Umständen erneut vom Server synchronisiert werden.");
    EXPECT_EQ(Brisel::Sync::translateStd("Settings\r\nNot in any catalogue\n"),
              "Einstellungen\r\nNot in any catalogue\n");
    catalogue.setLanguage("french");
    EXPECT_EQ(Brisel::Sync::translateStd(text),
              Brisel::Sync::translateStd(first) + "\n\n" + Brisel::Sync::translateStd(second));
    EXPECT_NE(Brisel::Sync::translateStd(first), first);
    catalogue.setLanguage("english");
    EXPECT_EQ(Brisel::Sync::translateStd(text), text);
}

// What the engine wrote, as the desktop shows it in the shipped catalogues: a text the catalogue
// has whole; else the message of each rendered sync code, the engine's lead-in before it and its
// advice after it. The server's codes and words, names and paths, and a code whose message is not
// its own stay as they are.
TEST(Catalogues, ShowTheEnginesTextsInTheUsersLanguage) {
    const ShippedCatalogues shipped;
    ASSERT_TRUE(shipped.loaded);
    Nimbrel::PoManager& catalogue = Nimbrel::PoManager::instance();
    const std::string advice =
        ": verify whether file download works via a web browser. Please contact your administrator for "
        "assistance.";
    struct Case {
        const char* language;
        std::string written;
        std::string shown;
    } cases[] = {
        {"german", "Idle", "Bereit"},
        {"german", "TDNX-50021-Bad characters in file name ", "TDNX-50021-Ungültige Zeichen im Dateinamen "},
        {"french", "Error: TDNX-50004-Unexpected server response",
         "Erreur : TDNX-50004-Réponse inattendue du serveur"},
        // The server's own code and message inside, the download's code after it.
        {"french",
         "Failed Download: TDNX-01449-A file or folder with this name already existsTDNX-50001-Downloading "
         "of "
         "the file failed" +
             advice,
         "Échec du téléchargement : TDNX-01449-A file or folder with this name already existsTDNX-50001-Le "
         "téléchargement du fichier a échoué : vérifiez si le téléchargement du fichier fonctionne dans un "
         "navigateur web. Contactez votre administrateur pour obtenir de l'aide."},
        {"german",
         "TDNX-50030-Unable to connect to Server : TDNX-50011-Failed Creating Local Path : /d/Error: x",
         "TDNX-50030-Verbindung zum Server nicht möglich : TDNX-50011-Lokaler Pfad konnte nicht erstellt "
         "werden : "
         "/d/Error: x"},
        // Not a code of ours, or not its message: as written.
        {"german", "TDNX-50021-Unable to connect to Server", "TDNX-50021-Unable to connect to Server"},
        {"german", "TDNX-5002-Bad characters in file name", "TDNX-5002-Bad characters in file name"},
        {"german", "/home/a/TDNX-50021-", "/home/a/TDNX-50021-"},
        {"german", "/home/a/TDNX-", "/home/a/TDNX-"},
        {"german", "Uploaded /x/Error: a.txt", "Uploaded /x/Error: a.txt"},
        {"english", "Error: TDNX-50004-Unexpected server response",
         "Error: TDNX-50004-Unexpected server response"},
    };
    for (const auto& c : cases) {
        catalogue.setLanguage(c.language);
        EXPECT_EQ(Brisel::Sync::shownEngineText(c.written), c.shown) << c.language << ": " << c.written;
    }
}

// Sizes as the desktop shows them: the unit in the language, the number with the decimal point the
// desktop set for its user's locale; a server's text that is no number and unit keeps its form.
TEST(Catalogues, ShowSizesWithTheLanguagesUnitAndDecimalPoint) {
    const ShippedCatalogues shipped;
    ASSERT_TRUE(shipped.loaded);
    Nimbrel::PoManager& catalogue = Nimbrel::PoManager::instance();
    struct Case {
        const char* language;
        const char* point;
        std::string serverText;  // a number alone is a count of bytes
        std::string shown;
    } cases[] = {
        {"french", ",", "1572864", "1,50 Mo"},
        {"german", ",", "1572864", "1,50 MB"},
        {"english", ".", "1572864", "1.50 MB"},
        {"french", ",", "2048", "2 Ko"},
        {"french", ",", "23", "23 o"},
        {"french", ",", "150.00 KB", "150,00 Ko"},
        {"german", ",", "150.00 KB", "150,00 KB"},
        // Not a number with one decimal point, or not one of our units: as sent.
        {"french", ",", "1.2.3 KB", "1.2.3 Ko"},
        {"french", ",", ".5 KB", ".5 Ko"},
        {"french", ",", "1.5 PB", "1.5 PB"},
        // No point given: the program's own.
        {"german", "", "1572864", "1.50 MB"},
    };
    for (const auto& c : cases) {
        catalogue.setLanguage(c.language);
        Brisel::Sync::setShownDecimalPoint(c.point);
        EXPECT_EQ(Brisel::Sync::shownSizeText(c.serverText), c.shown) << c.language << ": " << c.serverText;
    }
    Brisel::Sync::setShownDecimalPoint(".");
}
