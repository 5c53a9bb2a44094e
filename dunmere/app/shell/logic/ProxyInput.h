// What the proxy settings dialog decides about its four fields: all four or none.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

struct ProxyInput {
    std::string host;
    std::string port;  // any text: nothing requires a number
    std::string user;
    std::string password;
};

enum class ProxyVerdict {
    clear,       // all four empty: the proxy is removed
    save,        // all four given
    incomplete,  // some given, some not: nothing is saved
};

// Leading and trailing blanks (space, tab, line feed, vertical tab, form feed, carriage return)
// removed from each value.
ProxyInput trimmedProxyInput(const ProxyInput& input);
// The verdict over already trimmed values.
ProxyVerdict judgeProxyInput(const ProxyInput& trimmed);

}  // namespace Sync
}  // namespace Brisel
