// Translation of user texts for code that has no GUI application object to ask (the engine, the
// service). The desktop program's own translateStd forwards here, so both give the same text.
#pragma once

#include <string>

namespace Brisel::Sync {

// The first non-empty translation of `msgid` in the process-wide catalogue, else `msgid`.
std::string translateStd(const std::string& msgid);

}  // namespace Brisel::Sync
