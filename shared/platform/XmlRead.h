// Reading settings and key files with TinyXML without its two failures on damaged text:
// it descends one call per nested element, so a file nested deeply enough exhausts the stack;
// and a multi-byte character cut off by the end of the text makes it step over the closing NUL
// and read on past the buffer. Also the two checks every such file passes through: whether it
// could be read at all (as opposed to read and found damaged), and whether what is about to be
// written reads back as it was meant.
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

// What became of reading a whole file. `unreadable` is every failure other than a missing file:
// no permission, no file descriptor left, an I/O error, a folder or other non-file in its place.
// A damaged file is set aside and a fresh one written; a file that merely could not be read this
// time is left as it is, so callers must never take `unreadable` for damage.
enum class FileRead { read, missing, unreadable };

// Reads the whole file at `path` into `bytes` (emptied first). `error`, when given, says why a
// read failed.
FileRead readWholeFile(const std::string& path, std::string& bytes, std::string* error = nullptr);

// True when `text`, the printed form of `document`, parses back into the same tree: the same
// elements in the same order, with the same attributes and byte-identical texts. A text made only
// of white space counts as equal to no text, since the reader drops such texts (a value of blanks
// reads back as the empty value). False, with `error` set, otherwise: the printer passes bytes
// that are not UTF-8 through as they are, where they take in what follows, and prints a NUL as
// a reference that reads back as the end of the text, so parsing alone does not show that a
// file holds what was meant.
bool readsBackAs(const TiXmlDocument& document, const std::string& text, std::string* error = nullptr);

}  // namespace Platform
