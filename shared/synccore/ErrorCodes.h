// Numbered error codes shown to the user as "TDNX-" + code + "-" + message. Each code is a small
// value class whose default constructor fills in its texts; they are built, rendered and dropped,
// never thrown. The start-up codes (501xx, 50201) carry a translated message, taken from the
// catalogue when the object is built; the sync codes (500xx) stay English, as the engine writes them
// into the log and the activity list (the service has no catalogue): the desktop program
// translates their messages where it shows them (Brisel::Sync::shownEngineText).
#pragma once

#include <string>

namespace Nimbrel {

class ErrorInfo {
public:
    ErrorInfo() = default;
    ErrorInfo(std::string name, std::string code, std::string message);
    virtual ~ErrorInfo();

    // "TDNX-" + code + "-" + message, with nothing around the dashes.
    std::string getErrorText() const;

    std::string name;     // the class name without "ErrorCode"
    std::string code;     // five decimal digits
    std::string message;  // as shown to the user
};

}  // namespace Nimbrel

namespace Brisel::Sync {

class DownloadFailedErrorCode : public Nimbrel::ErrorInfo {
public:
    DownloadFailedErrorCode();
};
class NoSyncFoldersErrorCode : public Nimbrel::ErrorInfo {
public:
    NoSyncFoldersErrorCode();
};
class UnexpectedServerResponseErrorCode : public Nimbrel::ErrorInfo {
public:
    UnexpectedServerResponseErrorCode();
};
class UnexpectedLargeServerResponseErrorCode : public Nimbrel::ErrorInfo {
public:
    UnexpectedLargeServerResponseErrorCode();
};
class UnexpectedXMLNumberServerResponseErrorCode : public Nimbrel::ErrorInfo {
public:
    UnexpectedXMLNumberServerResponseErrorCode();
};
class UnexpectedBadKwServerResponseErrorCode : public Nimbrel::ErrorInfo {
public:
    UnexpectedBadKwServerResponseErrorCode();
};
class UnexpectedBadNumRecsServerResponseErrorCode : public Nimbrel::ErrorInfo {
public:
    UnexpectedBadNumRecsServerResponseErrorCode();
};
class ProtocolMismatchErrorCode : public Nimbrel::ErrorInfo {
public:
    ProtocolMismatchErrorCode();
};
class AccessCheckErrorErrorCode : public Nimbrel::ErrorInfo {
public:
    AccessCheckErrorErrorCode();
};
class FailedLocalCreateErrorCode : public Nimbrel::ErrorInfo {
public:
    FailedLocalCreateErrorCode();
};
class FailedConflictCreateErrorCode : public Nimbrel::ErrorInfo {
public:
    FailedConflictCreateErrorCode();
};
class FailedCopyFileErrorCode : public Nimbrel::ErrorInfo {
public:
    FailedCopyFileErrorCode();
};
class EndSyncFailureErrorCode : public Nimbrel::ErrorInfo {
public:
    EndSyncFailureErrorCode();
};
class FailedRemoteCreateErrorCode : public Nimbrel::ErrorInfo {
public:
    FailedRemoteCreateErrorCode();
};
class UploadFailedErrorCode : public Nimbrel::ErrorInfo {
public:
    UploadFailedErrorCode();
};
class UploadFailedQuotaErrorCode : public Nimbrel::ErrorInfo {
public:
    UploadFailedQuotaErrorCode();
};
class SkipFileBadCharsErrorCode : public Nimbrel::ErrorInfo {
public:
    SkipFileBadCharsErrorCode();
};
class SkipInvalidExtensionErrorCode : public Nimbrel::ErrorInfo {
public:
    SkipInvalidExtensionErrorCode();
};
class SkipFileInUseErrorCode : public Nimbrel::ErrorInfo {
public:
    SkipFileInUseErrorCode();
};
class SkipFileReadonlyErrorCode : public Nimbrel::ErrorInfo {
public:
    SkipFileReadonlyErrorCode();
};
class SkipFileRegexErrorCode : public Nimbrel::ErrorInfo {
public:
    SkipFileRegexErrorCode();
};
class ApplyDeltaFailErrorCode : public Nimbrel::ErrorInfo {
public:
    ApplyDeltaFailErrorCode();
};
class MissingFileForUploadErrorCode : public Nimbrel::ErrorInfo {
public:
    MissingFileForUploadErrorCode();
};
class CannotConnectToServerErrorCode : public Nimbrel::ErrorInfo {
public:
    CannotConnectToServerErrorCode();
};
class InvalidProxyInputErrorCode : public Nimbrel::ErrorInfo {
public:
    InvalidProxyInputErrorCode();
};
class SkipRestrictedFilenameErrorCode : public Nimbrel::ErrorInfo {
public:
    SkipRestrictedFilenameErrorCode();
};

// The English message of the sync code with these five digits, "" for any other code.
std::string syncCodeMessage(const std::string& code);

}  // namespace Brisel::Sync

// Start-up and sign-in codes of the programs.
class FailedCreatingDataDirectoryErrorCode : public Nimbrel::ErrorInfo {
public:
    FailedCreatingDataDirectoryErrorCode();
};
class FailedWritingConfigFileErrorCode : public Nimbrel::ErrorInfo {
public:
    FailedWritingConfigFileErrorCode();
};
class FailedInitializingSSLErrorCode : public Nimbrel::ErrorInfo {
public:
    FailedInitializingSSLErrorCode();
};
class AppAlreadyRunningErrorCode : public Nimbrel::ErrorInfo {
public:
    AppAlreadyRunningErrorCode();
};
class FailedInitializingSyncEngineErrorCode : public Nimbrel::ErrorInfo {
public:
    FailedInitializingSyncEngineErrorCode();
};
class FailedInvalidCredentialsErrorCode : public Nimbrel::ErrorInfo {
public:
    FailedInvalidCredentialsErrorCode();
};
class BadSSLCertificateErrorCode : public Nimbrel::ErrorInfo {
public:
    BadSSLCertificateErrorCode();
};
