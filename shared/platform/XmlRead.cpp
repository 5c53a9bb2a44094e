#include "platform/XmlRead.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// The position just past `close` at or after `from`, or the end of the text.
std::size_t after(const std::string& text, std::size_t from, const char* close, std::size_t closeLength) {
    const std::size_t at = text.find(close, from, closeLength);
    return at == std::string::npos ? text.size() : at + closeLength;
}

// A value's blanks belong to it (folder names, command lines). TinyXML folds and trims them
// unless its process-wide switch is off; it is turned off at the first parse and stays off.
void keepWhiteSpace() {
    static std::once_flag once;
    std::call_once(once, [] { TiXmlBase::SetCondenseWhiteSpace(false); });
}

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

// A node the reader keeps: anything but a text of white space only.
bool kept(const TiXmlNode* node) {
    return !(node->Type() == TiXmlNode::TINYXML_TEXT && isBlank(node->ValueStr()));
}

const TiXmlNode* nextKept(const TiXmlNode* node) {
    while (node && !kept(node)) node = node->NextSibling();
    return node;
}

// Readers take every text of a parsed document as a C string, so a text that holds a NUL after
// parsing (a "&#x0;" reference) is read only up to it: what was meant is compared with that.
bool sameText(const std::string& meant, const char* read) { return read && meant == read; }

bool sameAttributes(const TiXmlElement& meant, const TiXmlElement& read) {
    const TiXmlAttribute* x = meant.FirstAttribute();
    const TiXmlAttribute* y = read.FirstAttribute();
    for (; x && y; x = x->Next(), y = y->Next())
        if (!sameText(x->NameTStr(), y->Name()) || !sameText(x->ValueStr(), y->Value())) return false;
    return !x && !y;
}

// Our documents are a few levels deep, so recursion is bounded by what we build ourselves.
bool sameNode(const TiXmlNode& meant, const TiXmlNode& read) {
    if (meant.Type() != read.Type() || !sameText(meant.ValueStr(), read.Value())) return false;
    if (meant.Type() == TiXmlNode::TINYXML_DECLARATION) {
        const TiXmlDeclaration* x = meant.ToDeclaration();
        const TiXmlDeclaration* y = read.ToDeclaration();
        if (std::strcmp(x->Version(), y->Version()) != 0 || std::strcmp(x->Encoding(), y->Encoding()) != 0 ||
            std::strcmp(x->Standalone(), y->Standalone()) != 0)
            return false;
    }
    if (meant.Type() == TiXmlNode::TINYXML_ELEMENT && !sameAttributes(*meant.ToElement(), *read.ToElement()))
        return false;
    const TiXmlNode* x = nextKept(meant.FirstChild());
    const TiXmlNode* y = nextKept(read.FirstChild());
    for (; x && y; x = nextKept(x->NextSibling()), y = nextKept(y->NextSibling()))
        if (!sameNode(*x, *y)) return false;
    return !x && !y;
}

}  // namespace

// The count errs only on the deep side. Comments and CDATA end where the reader ends them. A tag
// (start tag, declaration, "<!...>") is taken to run to its first '>' outside any quotes, which is
// never before the reader's end of it; every '<' inside that span counts as an element opened,
// and no end tag inside it counts as one closed.
bool xmlNestingWithin(const std::string& text, std::size_t limit) {
    std::size_t depth = 0;
    auto open = [&] { return ++depth <= limit; };
    std::size_t i = text.find('<');
    while (i != std::string::npos && i < text.size()) {
        if (text.compare(i, 4, "<!--") == 0) {
            i = after(text, i + 4, "-->", 3);
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = after(text, i + 9, "]]>", 3);
        } else if (text.compare(i, 2, "</") == 0) {
            if (depth > 0) --depth;
            i = after(text, i + 2, ">", 1);
        } else {
            const bool element = text.compare(i, 2, "<?") != 0 && text.compare(i, 2, "<!") != 0;
            std::size_t j = i + 1;
            char quote = 0;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (c == '<' && text.compare(j, 2, "</") != 0 && !open()) return false;
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            const bool empty = j < text.size() && text[j - 1] == '/';
            if (element && !empty && !open()) return false;
            i = j < text.size() ? j + 1 : text.size();
        }
        i = text.find('<', i);
    }
    return true;
}

bool parseXmlText(TiXmlDocument& document, const std::string& text, std::string* error) {
    keepWhiteSpace();
    if (!xmlNestingWithin(text)) {
        if (error) *error = "elements nested too deeply";
        return false;
    }
    // The reader steps over a whole multi-byte character even when the text ends inside it, up to
    // three bytes past the end: those bytes are NULs here, where it stops.
    std::string padded;
    padded.reserve(text.size() + 4);
    padded.append(text).append(4, '\0');
    document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) {
        if (error) *error = document.ErrorDesc();
        return false;
    }
    return true;
}

FileRead readWholeFile(const std::string& path, std::string& bytes, std::string* error) {
    bytes.clear();
    auto fail = [&](FileRead result, const char* what) {
        if (error) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
        bytes.clear();
        return result;
    };
    // Non-blocking, so that a FIFO put in the file's place cannot hang the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(errno == ENOENT ? FileRead::missing : FileRead::unreadable, "cannot open");
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const FileRead r = fail(FileRead::unreadable, "cannot stat");
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = "not a regular file: " + path;
        return FileRead::unreadable;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const FileRead r = fail(FileRead::unreadable, "cannot read");
            ::close(fd);
            return r;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return FileRead::read;
}

bool readsBackAs(const TiXmlDocument& document, const std::string& text, std::string* error) {
    TiXmlDocument back;
    std::string why;
    if (!parseXmlText(back, text, &why)) {
        if (error) *error = "the text does not parse: " + why;
        return false;
    }
    if (!sameNode(document, back)) {
        if (error) *error = "the text does not read back as written";
        return false;
    }
    return true;
}

}  // namespace Platform
