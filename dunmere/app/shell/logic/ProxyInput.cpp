/*
 * Trims the four proxy fields, then judges them by how many are filled; trimming must come first,
 * or a field of blanks would count as given.
 */
#include "dunmere/app/shell/logic/ProxyInput.h"

#include "dunmere/app/shell/logic/TextCut.h"

namespace Brisel {
namespace Sync {

ProxyInput trimmedProxyInput(const ProxyInput& input) {
    return ProxyInput{trimBlanks(input.host), trimBlanks(input.port), trimBlanks(input.user),
                      trimBlanks(input.password)};
}

ProxyVerdict judgeProxyInput(const ProxyInput& t) {
    // Host and port alone count 2, hence incomplete.
    const int given = !t.host.empty() + !t.port.empty() + !t.user.empty() + !t.password.empty();
    if (given == 0) return ProxyVerdict::clear;
    return given == 4 ? ProxyVerdict::save : ProxyVerdict::incomplete;
}

}  // namespace Sync
}  // namespace Brisel
