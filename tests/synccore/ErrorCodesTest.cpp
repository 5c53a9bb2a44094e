/*
 * Checks the name, number, message and rendered text of each listed sync error code, and which of
 * them follow the user's language. A table pairs a factory for each code with its expected English
 * values, and the tests walk that table once without a catalogue and once with the French one. The
 * translations come from a process-wide PoManager, so each test either resets it first or uses the
 * fixture that resets it before and after. Since a code takes its message when it is constructed,
 * the language has to be set before the object is made.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "connector/ConnectorErrors.h"
#include "connector/PoManager.h"
#include "support/TestSupport.h"
#include "synccore/ErrorCodes.h"
#include "synccore/Translate.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Holds a factory instead of a finished error, because the message is chosen at construction and
// each test must build the object under the catalogue it has set up. The message is the English
// text, which also serves as the key for the translation.
struct CodeCase {
    std::function<std::unique_ptr<Nimbrel::ErrorInfo>()> make;
    const char* name;
    const char* code;
    const char* message;
    // True for codes whose message goes through the catalogue, false for those that stay English
    // in each language.
    bool translated;
};

// Wraps the construction of T so that differing classes fit one table column. Each call makes a
// new object, which is returned as a pointer to the base class.
template <class T>
std::function<std::unique_ptr<Nimbrel::ErrorInfo>()> maker() {
    return [] { return std::make_unique<T>(); };
}

// The table is built on the first call and shared by the tests after that. This does not freeze
// any language, since it holds only factories and English texts.
const std::vector<CodeCase>& allCodes() {
    // Rows run in ascending order of code. In this table the codes from 50101 on are the
    // translated ones and those up to 50032 are not. Messages are compared exactly, so blanks,
    // capitals and punctuation count.
    static const std::vector<CodeCase> codes = {
        {maker<DownloadFailedErrorCode>(), "DownloadFailed", "50001", "Downloading of the file failed",
         false},
        {maker<NoSyncFoldersErrorCode>(), "NoSyncFolders", "50003",
         "Warning: No Folders available for synchronization", false},
        {maker<UnexpectedServerResponseErrorCode>(), "UnexpectedServerResponse", "50004",
         "Unexpected server response", false},
        {maker<UnexpectedLargeServerResponseErrorCode>(), "UnexpectedLargeServerResponse", "50005",
         "Unexpected server response (Response is too large)", false},
        {maker<UnexpectedXMLNumberServerResponseErrorCode>(), "UnexpectedXMLNumberServerResponse", "50006",
         "Unexpected server response (Invalid XML response)", false},
        {maker<UnexpectedBadKwServerResponseErrorCode>(), "UnexpectedBadKwServerResponse", "50007",
         "Unexpected server response (Bad Data Record)", false},
        {maker<UnexpectedBadNumRecsServerResponseErrorCode>(), "UnexpectedBadNumRecsServerResponse", "50008",
         "Unexpected server response (Invalid Num Records)", false},
        {maker<ProtocolMismatchErrorCode>(), "ProtocolMismatch", "50009",
         "Server Protocol version mismatch! Please upgrade server and client to latest version", false},
        {maker<AccessCheckErrorErrorCode>(), "AccessCheckError", "50010", "Access Check Failure", false},
        {maker<FailedLocalCreateErrorCode>(), "FailedLocalCreate", "50011", "Failed Creating Local Path",
         false},
        {maker<FailedConflictCreateErrorCode>(), "FailedConflictCreate", "50012",
         "Failed Creating Local Conflict File", false},
        {maker<FailedCopyFileErrorCode>(), "FailedCopyFile", "50014", "Failed copying local file", false},
        {maker<EndSyncFailureErrorCode>(), "EndSyncFailure", "50015", "Failed completing sync", false},
        {maker<FailedRemoteCreateErrorCode>(), "FailedRemoteCreate", "50017", "Failed Creating Remote Path",
         false},
        {maker<UploadFailedErrorCode>(), "UploadFailed", "50018", "Uploading of the file failed", false},
        {maker<UploadFailedQuotaErrorCode>(), "UploadFailedQuota", "50019",
         "Quota exceeded, Uploading of the file failed", false},
        {maker<SkipFileBadCharsErrorCode>(), "SkipFileBadChars", "50021", "Bad characters in file name",
         false},
        {maker<SkipInvalidExtensionErrorCode>(), "SkipInvalidExtension", "50022",
         "Skipping file with bad extension", false},
        {maker<SkipFileInUseErrorCode>(), "SkipFileInUse", "50024", "File in use by another application",
         false},
        {maker<SkipFileReadonlyErrorCode>(), "SkipFileReadonly", "50025", "File is read only", false},
        {maker<SkipFileRegexErrorCode>(), "SkipFileRegex", "50026", "File matches skip filter", false},
        {maker<ApplyDeltaFailErrorCode>(), "ApplyDeltaFail", "50028",
         "Failed to apply delta record set, potential conflict", false},
        {maker<MissingFileForUploadErrorCode>(), "MissingFileForUpload", "50029",
         "File marked for upload is missing", false},
        {maker<CannotConnectToServerErrorCode>(), "CannotConnectToServer", "50030",
         "Unable to connect to Server", false},
        {maker<InvalidProxyInputErrorCode>(), "InvalidProxyInput", "50031",
         "Please provide URL, port, username and password for the proxy server!", false},
        {maker<SkipRestrictedFilenameErrorCode>(), "SkipRestrictedFilename", "50032",
         "Skipping file restricted by the server", false},
        {maker<FailedCreatingDataDirectoryErrorCode>(), "FailedCreatingDataDirectory", "50101",
         "Failed to create required data directories. Exiting Application.", true},
        {maker<FailedWritingConfigFileErrorCode>(), "FailedWritingConfigFile", "50102",
         "Failed to write configuration file, Exiting", true},
        {maker<FailedInitializingSSLErrorCode>(), "FailedInitializingSSL", "50103",
         "Failed to write SSL Configuration, Exiting", true},
        {maker<AppAlreadyRunningErrorCode>(), "AppAlreadyRunning", "50104",
         " Ostrel Application is already running. Exiting!", true},
        {maker<FailedInitializingSyncEngineErrorCode>(), "FailedInitializingSyncEngine", "50105",
         "Failed to initialize Ostrel engine. Check Folder Settings. Exiting Application.", true},
        {maker<FailedInvalidCredentialsErrorCode>(), "FailedInvalidCredentials", "50106",
         "Failed to Login with credentials, please relogin", true},
        {maker<BadSSLCertificateErrorCode>(), "BadSSLCertificate", "50201",
         "Invalid SSL Certificate on Server", true},
    };
    return codes;
}

// The tests' catalogue, in the process-wide instance the codes read.
class WithCatalogue : public ::testing::Test {
protected:
    // Clears whatever an earlier test left in the shared instance, so that a test can also look at
    // the state before load().
    void SetUp() override { Nimbrel::PoManager::instance().reset(); }
    // Runs after a failed assertion too, so a loaded language does not leak into the next test in
    // the same process.
    void TearDown() override { Nimbrel::PoManager::instance().reset(); }
    // Adds the catalogue archive first and then picks the language. The ASSERT returns only from
    // this function: if the archive cannot be added, the calling test goes on without translations
    // and fails in its own comparisons.
    void load(const std::string& language) {
        auto& po = Nimbrel::PoManager::instance();
        ASSERT_TRUE(po.addMasterPoVfs(dataDir() + "/translationsqv.zip", "core"));
        po.setLanguage(language);
    }
};

}  // namespace

TEST(ErrorCodes, EveryCodeRendersItsEnglishTextWithoutCatalogue) {
    // This test does not use the fixture, so it clears the shared instance itself; a leftover
    // language would change the messages of the translated codes.
    Nimbrel::PoManager::instance().reset();
    for (const auto& c : allCodes()) {
        auto e = c.make();
        EXPECT_EQ(e->name, c.name);
        EXPECT_EQ(e->code, c.code) << c.name;
        EXPECT_EQ(e->message, c.message) << c.name;
        // The rendered form is the prefix, the number and the message joined by dashes, so code
        // 50001 gives "TDNX-50001-Downloading of the file failed".
        EXPECT_EQ(e->getErrorText(), std::string("TDNX-") + c.code + "-" + c.message) << c.name;
    }
}

TEST(ErrorCodes, RenderedTextsCallersDependOn) {
    Nimbrel::PoManager::instance().reset();
    // The expected texts are written out in full here and not put together from the table, so a
    // changed separator or prefix shows up as a plain difference.
    EXPECT_EQ(SkipFileInUseErrorCode().getErrorText(), "TDNX-50024-File in use by another application");
    // The message begins with a blank: dash and blank stand between code and word.
    EXPECT_EQ(AppAlreadyRunningErrorCode().getErrorText(),
              "TDNX-50104- Ostrel Application is already running. Exiting!");
    // The class name carries "Error" twice, but only the ErrorCode ending is absent from the name:
    // "AccessCheckError" stays.
    EXPECT_EQ(AccessCheckErrorErrorCode().name, "AccessCheckError");

    // Plain values: copies and slices keep their texts.
    Nimbrel::ErrorInfo copy = ProtocolMismatchErrorCode();
    EXPECT_EQ(
        copy.getErrorText(),
        "TDNX-50009-Server Protocol version mismatch! Please upgrade server and client to latest version");
}

TEST_F(WithCatalogue, StartUpCodesAreTranslatedSyncCodesStayEnglish) {
    load("french");
    // Only the message is translated; prefix, number and dashes are the same in each language, so
    // the number can still be found in a French text.
    EXPECT_EQ(FailedWritingConfigFileErrorCode().getErrorText(),
              "TDNX-50102-Échec de l'écriture du fichier de configuration, fermeture");
    EXPECT_EQ(BadSSLCertificateErrorCode().message, "Certificat SSL non valide sur le serveur");
    // The French catalogue knows this text, yet the sync codes are never translated.
    EXPECT_EQ(UploadFailedErrorCode().getErrorText(), "TDNX-50018-Uploading of the file failed");
    // A translated code whose text the catalogue lacks keeps its English message.
    EXPECT_EQ(FailedInitializingSSLErrorCode().message, "Failed to write SSL Configuration, Exiting");

    auto& po = Nimbrel::PoManager::instance();
    for (const auto& c : allCodes()) {
        // For a translated row the expectation comes from the catalogue itself, which covers the
        // rows whose French text is not spelled out above. For the others it is the English text
        // unchanged.
        std::string expected = c.translated ? po.translate(c.message) : c.message;
        EXPECT_EQ(c.make()->message, expected) << c.name;
    }
}

TEST_F(WithCatalogue, TextIsFixedWhenTheCodeIsMade) {
    FailedWritingConfigFileErrorCode before;  // no catalogue yet
    load("french");
    FailedWritingConfigFileErrorCode french;
    // No second load is needed: the archive added before serves both languages, and only the
    // selection changes.
    Nimbrel::PoManager::instance().setLanguage("german");
    FailedWritingConfigFileErrorCode german;
    // The comparisons come after the last language switch on purpose. If the message were looked
    // up on reading, all three objects would now show the German text.
    EXPECT_EQ(before.message, "Failed to write configuration file, Exiting");
    EXPECT_EQ(french.message, "Échec de l'écriture du fichier de configuration, fermeture");
    EXPECT_EQ(german.message, "Konfigurationsdatei konnte nicht geschrieben werden, Programmende");
}

TEST_F(WithCatalogue, TranslateStdMatchesTheCatalogue) {
    // With no catalogue in place the text comes back as it went in.
    EXPECT_EQ(translateStd("Connect"), "Connect");
    load("german");
    EXPECT_EQ(translateStd("Connect"), "Verbinden");
    // The German catalogue lacks this text while the French one has it, as the last check shows. A
    // gap in one language falls back to the English input.
    EXPECT_EQ(translateStd("Invalid SSL Certificate on Server"), "Invalid SSL Certificate on Server");
    EXPECT_EQ(translateStd(""), "");
    Nimbrel::PoManager::instance().setLanguage("french");
    EXPECT_EQ(translateStd("Not translated yet"), "Not translated yet");
    EXPECT_EQ(translateStd("Invalid SSL Certificate on Server"), "Certificat SSL non valide sur le serveur");
}

// The connector sits below the core and repeats two rendered texts; they must not drift apart.
TEST(ErrorCodes, ConnectorTextsMatchTheCoreCodes) {
    // The connector's constants are fixed English texts. A language left over from another test
    // would translate code 50201 and make the second comparison fail although the two sides agree.
    Nimbrel::PoManager::instance().reset();
    EXPECT_EQ(CannotConnectToServerErrorCode().getErrorText(), Nimbrel::ConnectorErrors::kCannotConnectToServer);
    EXPECT_EQ(BadSSLCertificateErrorCode().getErrorText(), Nimbrel::ConnectorErrors::kBadSslCertificate);
}
