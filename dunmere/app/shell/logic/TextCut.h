// Small text helpers of the windows. Shortening texts for one-line labels at a byte limit without splitting a
// UTF-8 character: a cut inside a character would leave invalid UTF-8, which the toolkit shows as an empty
// label.
#pragma once

#include <cstddef>
#include <string>

namespace Brisel {
namespace Sync {

// The longest prefix of `text` of at most `maxBytes` bytes that ends at a character boundary.
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

// `text` without leading and trailing blanks of the C locale's space class (space, tab, line
// feed, vertical tab, form feed, carriage return).
std::string trimBlanks(const std::string& text);

// `text` itself when it has at most `maxBytes` bytes; else its prefix (as above) and "...".
std::string cutWithEllipsis(const std::string& text, std::size_t maxBytes);

}  // namespace Sync
}  // namespace Brisel
