#include "synccore/Translate.h"

#include "connector/PoManager.h"

namespace Brisel::Sync {

std::string translateStd(const std::string& msgid) { return Nimbrel::PoManager::instance().translate(msgid); }

}  // namespace Brisel::Sync
