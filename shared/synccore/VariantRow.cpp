#include "synccore/VariantRow.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <tinyxml.h>

#include <boost/lexical_cast.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale>
#include <mutex>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/XmlRead.h"
#include "synccore/Exception.h"

namespace Brisel {
namespace Data {

const Variant& VariantRow::valueOf(const std::string& key) const {
    static const Variant null;
    auto it = entries_.find(key);
    return it == entries_.end() ? null : it->second;
}

// ---------------------------------------------------------------------------------------------
// Binary form

std::uint64_t VariantRow::binarySize() const {
    std::uint64_t size = 4;
    for (const auto& entry : entries_) {
        if (entry.second.isNull()) continue;
        size += entry.first.size() + 5 + entry.second.binarySize();
    }
    return size;
}

bool VariantRow::write(const RawDataPtr& buffer) const {
    if (!buffer) return true;
    int count = 0;
    for (const auto& entry : entries_)
        if (!entry.second.isNull()) ++count;
    buffer->writeInt32(count);
    for (const auto& entry : entries_) {
        if (entry.second.isNull()) continue;
        buffer->writeString(entry.first);
        entry.second.write(buffer);
    }
    return true;
}

bool VariantRow::read(const RawDataPtr& buffer) {
    entries_.clear();
    if (!buffer || buffer->remaining() <= 0) return false;
    int count = -1;
    if (!buffer->readInt32(count)) count = -1;
    // The stored count is only trusted as far as the data goes: a damaged count must not send
    // the reader round millions of times over an exhausted buffer.
    for (int i = 0; i < count && buffer->remaining() > 0; ++i) {
        const std::int64_t before = buffer->remaining();
        std::string key;
        buffer->readString(key);
        Variant value;
        if (!value.read(buffer)) {
            Poco::Logger::get("Variant").error("Brisel::Data::VariantRow::readBad Variant Data for : " + key);
        } else if (!value.isNull()) {
            entries_[key] = value;
        }
        if (buffer->remaining() == before) break;  // a tail too short for any entry
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// XML form

namespace {

template <typename T>
std::string formatNumber(T value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

template <typename T>
T lexicalOrZero(const std::string& text) {
    try {
        return boost::lexical_cast<T>(text);
    } catch (const boost::bad_lexical_cast&) {
        return T(0);
    }
}

// atoi without its undefined behaviour on overflow: strtol's result narrowed as glibc's atoi does.
int atoiText(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// strtoul with a 32-bit result, as the files were first written by: base 0, a leading '-' negates
// modulo 2^32, and a magnitude too large for 32 bits reads as the largest value. (The 64-bit
// strtoul of this platform would keep the low 32 bits of a large value instead.)
std::uint32_t strtoul32(const std::string& text) {
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 0);
    if (errno == ERANGE) return std::numeric_limits<std::uint32_t>::max();
    const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    const bool negative = first != std::string::npos && text[first] == '-';
    const unsigned long long magnitude = negative ? 0 - value : value;
    if (magnitude > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    const auto low = static_cast<std::uint32_t>(magnitude);
    return negative ? static_cast<std::uint32_t>(0u - low) : low;
}

const char* textOf(const TiXmlElement* element) { return element ? element->GetText() : nullptr; }

void appendTextElement(TiXmlElement& parent, const char* tag, const std::string& text) {
    TiXmlElement* child = new TiXmlElement(tag);
    child->LinkEndChild(new TiXmlText(text));
    parent.LinkEndChild(child);
}

}  // namespace

bool VariantRow::toXml(TiXmlNode& parent) const {
    for (const auto& entry : entries_) {
        const Variant& value = entry.second;
        if (value.isNull()) continue;
        std::string type;
        std::string text;
        switch (value.kind()) {
            case Variant::KIND_BOOL:
                type = "bool";
                text = value.getBool() ? "1" : "0";
                break;
            case Variant::KIND_INT:
                type = "int";
                text = formatNumber(value.getInt());
                break;
            case Variant::KIND_DOUBLE:
                type = "double";
                text = formatNumber(value.getDouble());
                break;
            case Variant::KIND_STRING:
                type = "string";
                text = value.getString();
                break;
            case Variant::KIND_INT64:
                type = "int64";
                text = formatNumber(value.getInt64());
                break;
            case Variant::KIND_UINT64:
                type = "uint64";
                text = formatNumber(value.getUInt64());
                break;
            case Variant::KIND_UINT32:
                type = "uint32";
                text = formatNumber(value.getUInt32());
                break;
            default:
                throw BadVariantRequest();
        }
        TiXmlElement* rowEntry = new TiXmlElement("rowentry");
        appendTextElement(*rowEntry, "name", entry.first);
        appendTextElement(*rowEntry, "type", type);
        appendTextElement(*rowEntry, "value", text);
        parent.LinkEndChild(rowEntry);
    }
    return true;
}

bool VariantRow::fromXml(const TiXmlElement& element) {
    for (const TiXmlNode* node = element.FirstChild(); node; node = node->NextSibling()) {
        const TiXmlElement* rowEntry = node->ToElement();
        if (!rowEntry) continue;
        // An entry without a "name" element has no key to go under; it is left out rather than
        // failing the whole file. An empty "name" is the empty key, which the writer produces.
        const TiXmlElement* nameElement = rowEntry->FirstChildElement("name");
        if (!nameElement) continue;
        const char* name = textOf(nameElement);
        const char* type = textOf(rowEntry->FirstChildElement("type"));
        const char* text = textOf(rowEntry->FirstChildElement("value"));
        const std::string key = name ? name : "";
        const std::string typeName = type ? type : "string";
        const std::string valueText = text ? text : "";

        Variant value;
        if (typeName == "int") {
            value = Variant(atoiText(valueText));
        } else if (typeName == "string") {
            value = Variant(valueText);
        } else if (typeName == "bool") {
            value = Variant(atoiText(valueText) != 0);
        } else if (typeName == "uint32") {
            value = Variant(strtoul32(valueText));
        } else if (typeName == "uint64") {
            value = Variant(lexicalOrZero<std::uint64_t>(valueText));
        } else if (typeName == "int64") {
            value = Variant(lexicalOrZero<std::int64_t>(valueText));
        } else if (typeName == "double") {
            value = Variant(lexicalOrZero<double>(valueText));
        } else {
            std::string what = "unknown type name \"" + typeName + "\" for \"" + key + "\"";
            Poco::Bugcheck::assertion("false", __FILE__, __LINE__, what.c_str());
        }
        entries_[key] = value;
    }
    return true;
}

bool VariantRow::writeXmlFile(const std::string& path) const {
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* root = new TiXmlElement("variantrow");
    document.LinkEndChild(root);
    toXml(*root);  // a raw bytes value stops here, before the file is touched

    TiXmlPrinter printer;
    printer.SetIndent("\t");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    // TinyXML prints text bytes as they are. A byte that is not UTF-8 (a local path in another
    // encoding) opens a multi-byte character that takes in what follows: before an end tag the
    // whole file no longer reads and its caller would start again from empty settings; before an
    // escaped character the value reads back changed, and changes again on every save. A NUL is
    // printed as a reference that does not read back as one. Such a row is refused here and the
    // old file stays.
    if (!Platform::readsBackAs(document, printer.Str())) return false;
    return Platform::writeFileAtomically(path, printer.Str(), 0600);
}

bool VariantRow::readXmlFile(const std::string& path, FileState* state) {
    entries_.clear();
    FileState result = FileState::unreadable;
    try {
        std::string text;
        switch (Platform::readWholeFile(path, text)) {
            case Platform::FileRead::read: {
                result = FileState::unparsable;
                TiXmlDocument document;
                const TiXmlElement* root = nullptr;
                if (Platform::parseXmlText(document, text)) root = document.FirstChildElement();
                try {
                    if (root && fromXml(*root)) result = FileState::loaded;
                } catch (const Poco::AssertionViolationException&) {
                    // An unknown type name: the file was read, and is not one of ours.
                }
                break;
            }
            case Platform::FileRead::missing:
                result = FileState::missing;
                break;
            case Platform::FileRead::unreadable:
                break;
        }
    } catch (...) {
        // Out of memory on the way: nothing is known about the file, least of all that it is
        // damaged.
        result = FileState::unreadable;
    }
    if (state) *state = result;
    // A half-read file is no settings at all: callers treat false as "start from nothing".
    if (result != FileState::loaded) entries_.clear();
    return result == FileState::loaded;
}

}  // namespace Data
}  // namespace Brisel
