// The Unicode forms under which local names are compared. A name may sit on disk decomposed
// (NFD) while the server and the records hold it composed, so names are compared in NFC; names
// that differ only in letter case are told apart through the Unicode case fold. Linux allows
// names that are not UTF-8 at all: those have no normal form.
#pragma once

#include <string>

namespace Brisel {
namespace Util {

// NFC form of a UTF-8 name. False, `out` untouched, when the name is not valid UTF-8.
bool toNfc(const std::string& name, std::string& out);
// The NFC form, or the name unchanged when it is not valid UTF-8.
std::string nfcOrSelf(const std::string& name);
// The Unicode case fold of an NFC name, for telling names apart that differ only in letter case.
std::string caseFold(const std::string& name);

}  // namespace Util
}  // namespace Brisel
