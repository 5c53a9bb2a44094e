// The main window's two status lines as text: the shortening rule both lines share and the text
// a step or a progress composes from the line's saved message.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

// Longest text a status line shows before it is cut and "..." appended.
constexpr std::size_t kStatusTextLimit = 40;

// With dropPrefix the text loses everything up to its first ':' and every later ':' too
// ("a:b:c" -> "bc"; a text without ':' gives ""). A result longer than 40 bytes keeps its first
// 40 bytes, cut back to a character boundary, followed by "...".
std::string shortenStatusText(const std::string& text, bool dropPrefix);

// "message : detail" when the line has a saved message, else the detail alone.
std::string composeStatusText(const std::string& savedMessage, const std::string& detail);

// The detail of a progress: "value / range".
std::string progressDetail(int value, int range);

}  // namespace Sync
}  // namespace Brisel
