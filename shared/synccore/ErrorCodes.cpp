/*
 * Defines the numbered error codes and a lookup from a sync code to its message. Each constructor
 * only passes its three texts to ErrorInfo, which stores them and renders them on request. The two
 * groups differ in when translation happens: the codes inside Brisel::Sync keep the marked English
 * text, while the codes at global scope ask for a translation during construction. syncCodeMessage
 * builds its table from the first group only, so a new sync code needs a constructor here and an
 * entry in that table.
 */
#include "synccore/ErrorCodes.h"

#include <initializer_list>
#include <map>
#include <utility>

#include "connector/PoManager.h"
#include "synccore/Translate.h"

namespace Nimbrel {

// The texts are taken by value and moved into the fields, so a temporary string made from a
// literal is not copied a second time. Nothing checks that the code has five digits.
ErrorInfo::ErrorInfo(std::string name_, std::string code_, std::string message_)
    : name(std::move(name_)), code(std::move(code_)), message(std::move(message_)) {}

ErrorInfo::~ErrorInfo() = default;

// UploadFailedErrorCode, for example, gives "TDNX-50018-Uploading of the file failed". The name is
// not part of the text.
std::string ErrorInfo::getErrorText() const { return "TDNX-" + code + "-" + message; }

}  // namespace Nimbrel

namespace {
// Translated once, when the code is built: a later change of language does not alter it.
std::string catalogue(const char* msgid) { return Nimbrel::PoManager::instance().translate(msgid); }
}  // namespace

namespace Brisel::Sync {

// N_ marks the literal for the translators and leaves it in English. The same holds for the sync
// codes below, so building one does not touch the catalogue.
DownloadFailedErrorCode::DownloadFailedErrorCode()
    : ErrorInfo("DownloadFailed", "50001", N_("Downloading of the file failed")) {}
NoSyncFoldersErrorCode::NoSyncFoldersErrorCode()
    : ErrorInfo("NoSyncFolders", "50003", N_("Warning: No Folders available for synchronization")) {}
// This code and the four after it share the lead "Unexpected server response"; the later ones add
// the particular cause in brackets, and the number tells them apart.
UnexpectedServerResponseErrorCode::UnexpectedServerResponseErrorCode()
    : ErrorInfo("UnexpectedServerResponse", "50004", N_("Unexpected server response")) {}
UnexpectedLargeServerResponseErrorCode::UnexpectedLargeServerResponseErrorCode()
    : ErrorInfo("UnexpectedLargeServerResponse", "50005",
                N_("Unexpected server response (Response is too large)")) {}
UnexpectedXMLNumberServerResponseErrorCode::UnexpectedXMLNumberServerResponseErrorCode()
    : ErrorInfo("UnexpectedXMLNumberServerResponse", "50006",
                N_("Unexpected server response (Invalid XML response)")) {}
UnexpectedBadKwServerResponseErrorCode::UnexpectedBadKwServerResponseErrorCode()
    : ErrorInfo("UnexpectedBadKwServerResponse", "50007",
                N_("Unexpected server response (Bad Data Record)")) {}
UnexpectedBadNumRecsServerResponseErrorCode::UnexpectedBadNumRecsServerResponseErrorCode()
    : ErrorInfo("UnexpectedBadNumRecsServerResponse", "50008",
                N_("Unexpected server response (Invalid Num Records)")) {}
// The numbers are fixed texts, not positions: a code may be added anywhere in the list without
// renumbering the others.
ProtocolMismatchErrorCode::ProtocolMismatchErrorCode()
    : ErrorInfo("ProtocolMismatch", "50009",
                N_("Server Protocol version mismatch! Please upgrade server and client to latest version")) {}
AccessCheckErrorErrorCode::AccessCheckErrorErrorCode()
    : ErrorInfo("AccessCheckError", "50010", N_("Access Check Failure")) {}
FailedLocalCreateErrorCode::FailedLocalCreateErrorCode()
    : ErrorInfo("FailedLocalCreate", "50011", N_("Failed Creating Local Path")) {}
FailedConflictCreateErrorCode::FailedConflictCreateErrorCode()
    : ErrorInfo("FailedConflictCreate", "50012", N_("Failed Creating Local Conflict File")) {}
FailedCopyFileErrorCode::FailedCopyFileErrorCode()
    : ErrorInfo("FailedCopyFile", "50014", N_("Failed copying local file")) {}
EndSyncFailureErrorCode::EndSyncFailureErrorCode()
    : ErrorInfo("EndSyncFailure", "50015", N_("Failed completing sync")) {}
FailedRemoteCreateErrorCode::FailedRemoteCreateErrorCode()
    : ErrorInfo("FailedRemoteCreate", "50017", N_("Failed Creating Remote Path")) {}
// The general upload failure; a full quota has its own code, 50019, so that the two can be told
// apart by number as well as by text.
UploadFailedErrorCode::UploadFailedErrorCode()
    : ErrorInfo("UploadFailed", "50018", N_("Uploading of the file failed")) {}
UploadFailedQuotaErrorCode::UploadFailedQuotaErrorCode()
    : ErrorInfo("UploadFailedQuota", "50019", N_("Quota exceeded, Uploading of the file failed")) {}
SkipFileBadCharsErrorCode::SkipFileBadCharsErrorCode()
    : ErrorInfo("SkipFileBadChars", "50021", N_("Bad characters in file name")) {}
SkipInvalidExtensionErrorCode::SkipInvalidExtensionErrorCode()
    : ErrorInfo("SkipInvalidExtension", "50022", N_("Skipping file with bad extension")) {}
SkipFileInUseErrorCode::SkipFileInUseErrorCode()
    : ErrorInfo("SkipFileInUse", "50024", N_("File in use by another application")) {}
SkipFileReadonlyErrorCode::SkipFileReadonlyErrorCode()
    : ErrorInfo("SkipFileReadonly", "50025", N_("File is read only")) {}
SkipFileRegexErrorCode::SkipFileRegexErrorCode()
    : ErrorInfo("SkipFileRegex", "50026", N_("File matches skip filter")) {}
ApplyDeltaFailErrorCode::ApplyDeltaFailErrorCode()
    : ErrorInfo("ApplyDeltaFail", "50028", N_("Failed to apply delta record set, potential conflict")) {}
MissingFileForUploadErrorCode::MissingFileForUploadErrorCode()
    : ErrorInfo("MissingFileForUpload", "50029", N_("File marked for upload is missing")) {}
CannotConnectToServerErrorCode::CannotConnectToServerErrorCode()
    : ErrorInfo("CannotConnectToServer", "50030", N_("Unable to connect to Server")) {}
InvalidProxyInputErrorCode::InvalidProxyInputErrorCode()
    : ErrorInfo("InvalidProxyInput", "50031",
                N_("Please provide URL, port, username and password for the proxy server!")) {}
SkipRestrictedFilenameErrorCode::SkipRestrictedFilenameErrorCode()
    : ErrorInfo("SkipRestrictedFilename", "50032", N_("Skipping file restricted by the server")) {}

// Looks up by the digits alone, without "TDNX-". "50024" gives "File in use by another
// application"; "50104" gives "", because the start-up codes are not in the table.
std::string syncCodeMessage(const std::string& code) {
    // Built on the first call and constant afterwards. C++ runs the initializer of a local static
    // once even when several threads arrive together, so the later lookups need no lock.
    static const std::map<std::string, std::string> messages = [] {
        std::map<std::string, std::string> byCode;
        // The list holds plain ErrorInfo objects, so each code is cut down to its base part.
        // Nothing is lost by that, because the derived classes add no fields. A code left out of
        // this list still renders normally but is unknown to syncCodeMessage. If two entries had
        // the same number, emplace would keep the first.
        for (const Nimbrel::ErrorInfo& info :
             std::initializer_list<Nimbrel::ErrorInfo>{DownloadFailedErrorCode(),
                                                       NoSyncFoldersErrorCode(),
                                                       UnexpectedServerResponseErrorCode(),
                                                       UnexpectedLargeServerResponseErrorCode(),
                                                       UnexpectedXMLNumberServerResponseErrorCode(),
                                                       UnexpectedBadKwServerResponseErrorCode(),
                                                       UnexpectedBadNumRecsServerResponseErrorCode(),
                                                       ProtocolMismatchErrorCode(),
                                                       AccessCheckErrorErrorCode(),
                                                       FailedLocalCreateErrorCode(),
                                                       FailedConflictCreateErrorCode(),
                                                       FailedCopyFileErrorCode(),
                                                       EndSyncFailureErrorCode(),
                                                       FailedRemoteCreateErrorCode(),
                                                       UploadFailedErrorCode(),
                                                       UploadFailedQuotaErrorCode(),
                                                       SkipFileBadCharsErrorCode(),
                                                       SkipInvalidExtensionErrorCode(),
                                                       SkipFileInUseErrorCode(),
                                                       SkipFileReadonlyErrorCode(),
                                                       SkipFileRegexErrorCode(),
                                                       ApplyDeltaFailErrorCode(),
                                                       MissingFileForUploadErrorCode(),
                                                       CannotConnectToServerErrorCode(),
                                                       InvalidProxyInputErrorCode(),
                                                       SkipRestrictedFilenameErrorCode()})
            byCode.emplace(info.code, info.message);
        return byCode;
    }();
    // find leaves the table as it is for an unknown code; operator[] would insert an entry and
    // does not compile on a const map.
    const auto found = messages.find(code);
    return found == messages.end() ? std::string() : found->second;
}

}  // namespace Brisel::Sync

// From here on the message comes from the catalogue at the moment of construction. Two objects of
// the same class can therefore hold different texts if the language changed between them, and an
// object kept for long shows the older one.
FailedCreatingDataDirectoryErrorCode::FailedCreatingDataDirectoryErrorCode()
    : ErrorInfo("FailedCreatingDataDirectory", "50101",
                catalogue("Failed to create required data directories. Exiting Application.")) {}
FailedWritingConfigFileErrorCode::FailedWritingConfigFileErrorCode()
    : ErrorInfo("FailedWritingConfigFile", "50102",
                catalogue("Failed to write configuration file, Exiting")) {}
FailedInitializingSSLErrorCode::FailedInitializingSSLErrorCode()
    : ErrorInfo("FailedInitializingSSL", "50103", catalogue("Failed to write SSL Configuration, Exiting")) {}
// The leading space belongs to the text that is looked up, so removing it here alone would ask the
// catalogue for a different entry. Left untranslated, the code renders with a space after the
// second dash.
AppAlreadyRunningErrorCode::AppAlreadyRunningErrorCode()
    : ErrorInfo("AppAlreadyRunning", "50104", catalogue(" Ostrel Application is already running. Exiting!")) {
}
FailedInitializingSyncEngineErrorCode::FailedInitializingSyncEngineErrorCode()
    : ErrorInfo(
          "FailedInitializingSyncEngine", "50105",
          catalogue("Failed to initialize Ostrel engine. Check Folder Settings. Exiting Application.")) {}
// Unlike the start-up messages above it, this one asks the user to sign in again and does not
// speak of exiting.
FailedInvalidCredentialsErrorCode::FailedInvalidCredentialsErrorCode()
    : ErrorInfo("FailedInvalidCredentials", "50106",
                catalogue("Failed to Login with credentials, please relogin")) {}
// Translated at construction as well, but through translateStd and not through the local helper.
BadSSLCertificateErrorCode::BadSSLCertificateErrorCode()
    : ErrorInfo("BadSSLCertificate", "50201",
                Brisel::Sync::translateStd("Invalid SSL Certificate on Server")) {}
