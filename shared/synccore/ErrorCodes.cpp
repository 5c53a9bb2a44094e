#include "synccore/ErrorCodes.h"

#include <utility>

#include "connector/PoManager.h"
#include "synccore/Translate.h"

namespace Nimbrel {

ErrorInfo::ErrorInfo(std::string name_, std::string code_, std::string message_)
    : name(std::move(name_)), code(std::move(code_)), message(std::move(message_)) {}

ErrorInfo::~ErrorInfo() = default;

std::string ErrorInfo::getErrorText() const { return "TDNX-" + code + "-" + message; }

}  // namespace Nimbrel

namespace {
// Translated once, when the code is built: a later change of language does not alter it.
std::string catalogue(const char* msgid) { return Nimbrel::PoManager::instance().translate(msgid); }
}  // namespace

namespace Brisel::Sync {

DownloadFailedErrorCode::DownloadFailedErrorCode()
    : ErrorInfo("DownloadFailed", "50001", "Downloading of the file failed") {}
NoSyncFoldersErrorCode::NoSyncFoldersErrorCode()
    : ErrorInfo("NoSyncFolders", "50003", "Warning: No Folders available for synchronization") {}
UnexpectedServerResponseErrorCode::UnexpectedServerResponseErrorCode()
    : ErrorInfo("UnexpectedServerResponse", "50004", "Unexpected server response") {}
UnexpectedLargeServerResponseErrorCode::UnexpectedLargeServerResponseErrorCode()
    : ErrorInfo("UnexpectedLargeServerResponse", "50005",
                "Unexpected server response (Response is too large)") {}
UnexpectedXMLNumberServerResponseErrorCode::UnexpectedXMLNumberServerResponseErrorCode()
    : ErrorInfo("UnexpectedXMLNumberServerResponse", "50006",
                "Unexpected server response (Invalid XML response)") {}
UnexpectedBadKwServerResponseErrorCode::UnexpectedBadKwServerResponseErrorCode()
    : ErrorInfo("UnexpectedBadKwServerResponse", "50007", "Unexpected server response (Bad Data Record)") {}
UnexpectedBadNumRecsServerResponseErrorCode::UnexpectedBadNumRecsServerResponseErrorCode()
    : ErrorInfo("UnexpectedBadNumRecsServerResponse", "50008",
                "Unexpected server response (Invalid Num Records)") {}
ProtocolMismatchErrorCode::ProtocolMismatchErrorCode()
    : ErrorInfo("ProtocolMismatch", "50009",
                "Server Protocol version mismatch! Please upgrade server and client to latest version") {}
AccessCheckErrorErrorCode::AccessCheckErrorErrorCode()
    : ErrorInfo("AccessCheckError", "50010", "Access Check Failure") {}
FailedLocalCreateErrorCode::FailedLocalCreateErrorCode()
    : ErrorInfo("FailedLocalCreate", "50011", "Failed Creating Local Path") {}
FailedConflictCreateErrorCode::FailedConflictCreateErrorCode()
    : ErrorInfo("FailedConflictCreate", "50012", "Failed Creating Local Conflict File") {}
FailedCopyFileErrorCode::FailedCopyFileErrorCode()
    : ErrorInfo("FailedCopyFile", "50014", "Failed copying local file") {}
EndSyncFailureErrorCode::EndSyncFailureErrorCode()
    : ErrorInfo("EndSyncFailure", "50015", "Failed completing sync") {}
FailedRemoteCreateErrorCode::FailedRemoteCreateErrorCode()
    : ErrorInfo("FailedRemoteCreate", "50017", "Failed Creating Remote Path") {}
UploadFailedErrorCode::UploadFailedErrorCode()
    : ErrorInfo("UploadFailed", "50018", "Uploading of the file failed") {}
UploadFailedQuotaErrorCode::UploadFailedQuotaErrorCode()
    : ErrorInfo("UploadFailedQuota", "50019", "Quota exceeded, Uploading of the file failed") {}
SkipFileBadCharsErrorCode::SkipFileBadCharsErrorCode()
    : ErrorInfo("SkipFileBadChars", "50021", "Bad characters in file name") {}
SkipInvalidExtensionErrorCode::SkipInvalidExtensionErrorCode()
    : ErrorInfo("SkipInvalidExtension", "50022", "Skipping file with bad extension") {}
SkipFileInUseErrorCode::SkipFileInUseErrorCode()
    : ErrorInfo("SkipFileInUse", "50024", "File in use by another application") {}
SkipFileReadonlyErrorCode::SkipFileReadonlyErrorCode()
    : ErrorInfo("SkipFileReadonly", "50025", "File is read only") {}
SkipFileRegexErrorCode::SkipFileRegexErrorCode()
    : ErrorInfo("SkipFileRegex", "50026", "File matches skip filter") {}
ApplyDeltaFailErrorCode::ApplyDeltaFailErrorCode()
    : ErrorInfo("ApplyDeltaFail", "50028", "Failed to apply delta record set, potential conflict") {}
MissingFileForUploadErrorCode::MissingFileForUploadErrorCode()
    : ErrorInfo("MissingFileForUpload", "50029", "File marked for upload is missing") {}
CannotConnectToServerErrorCode::CannotConnectToServerErrorCode()
    : ErrorInfo("CannotConnectToServer", "50030", "Unable to connect to Server") {}
InvalidProxyInputErrorCode::InvalidProxyInputErrorCode()
    : ErrorInfo("InvalidProxyInput", "50031",
                "Please provide URL, port, username and password for the proxy server!") {}
SkipRestrictedFilenameErrorCode::SkipRestrictedFilenameErrorCode()
    : ErrorInfo("SkipRestrictedFilename", "50032", "Skipping file restricted by the server") {}

}  // namespace Brisel::Sync

FailedCreatingDataDirectoryErrorCode::FailedCreatingDataDirectoryErrorCode()
    : ErrorInfo("FailedCreatingDataDirectory", "50101",
                catalogue("Failed to create required data directories. Exiting Application.")) {}
FailedWritingConfigFileErrorCode::FailedWritingConfigFileErrorCode()
    : ErrorInfo("FailedWritingConfigFile", "50102",
                catalogue("Failed to write configuration file, Exiting")) {}
FailedInitializingSSLErrorCode::FailedInitializingSSLErrorCode()
    : ErrorInfo("FailedInitializingSSL", "50103", catalogue("Failed to write SSL Configuration, Exiting")) {}
AppAlreadyRunningErrorCode::AppAlreadyRunningErrorCode()
    : ErrorInfo("AppAlreadyRunning", "50104", catalogue(" Ostrel Application is already running. Exiting!")) {
}
FailedInitializingSyncEngineErrorCode::FailedInitializingSyncEngineErrorCode()
    : ErrorInfo(
          "FailedInitializingSyncEngine", "50105",
          catalogue("Failed to initialize Ostrel engine. Check Folder Settings. Exiting Application.")) {}
FailedInvalidCredentialsErrorCode::FailedInvalidCredentialsErrorCode()
    : ErrorInfo("FailedInvalidCredentials", "50106",
                catalogue("Failed to Login with credentials, please relogin")) {}
BadSSLCertificateErrorCode::BadSSLCertificateErrorCode()
    : ErrorInfo("BadSSLCertificate", "50201",
                Brisel::Sync::translateStd("Invalid SSL Certificate on Server")) {}
