// Reading settings and key files with TinyXML without its two failures on damaged text:
// it descends one call per nested element, so a file nested deeply enough exhausts the stack;
// and a multi-byte character cut off by the end of the text makes it step over the closing NUL
// and read on past the buffer.
#pragma once

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace Platform {

// The deepest element nesting our XML files may have before they are refused unread.
constexpr std::size_t kMaxXmlNesting = 256;

// True when no element of `text` opens more than `limit` levels deep as the reader would take
// it. Text the reader would not take as it looks (stray quotes, '<' inside values) is counted
// deeper than it is, never shallower; our own files count exactly.
bool xmlNestingWithin(const std::string& text, std::size_t limit = kMaxXmlNesting);

// Parses `text` (UTF-8) into `document`, keeping the blanks of values as they are (this turns
// TinyXML's process-wide white-space condensing off for good). False, with `error` (when given)
// set, when the text is nested too deeply or does not parse; the document is then not to be used.
// Files are checked with it before they are written, so that what is written reads back.
bool parseXmlText(TiXmlDocument& document, const std::string& text, std::string* error = nullptr);

}  // namespace Platform
