// Texts the engine writes around a rendered error code in its notices and activity messages: the
// engine writes them in English (the log, the service); the desktop program finds them there
// and shows them in the user's language (shownEngineText, Translate.h).
#pragma once

#include "synccore/Translate.h"

namespace Brisel::Sync::EngineTexts {

// Before the code.
inline constexpr const char* kErrorLead = N_("Error: ");
inline constexpr const char* kFailedDownloadLead = N_("Failed Download: ");
// After it.
inline constexpr const char* kUploadAdvice =
    N_(": verify there is enough available storage and user has upload permissions. Please contact your "
       "administrator for assistance.");
inline constexpr const char* kDownloadAdvice =
    N_(": verify whether file download works via a web browser. Please contact your administrator for "
       "assistance.");

}  // namespace Brisel::Sync::EngineTexts
