// An ordered map from key to Variant, with two written forms:
//  - XML, the format of every small settings and state file: root "variantrow", one "rowentry"
//    per non-null entry with the children "name", "type" and "value";
//  - a little-endian binary form in a RawData buffer: int32 count, then per entry the key as a
//    string (int32 length counting the NUL, the bytes, a NUL), the int32 kind and the value.
// Entries are kept and written in byte order of their keys; null entries exist in memory only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "synccore/Variant.h"

class TiXmlNode;
class TiXmlElement;

namespace Brisel {
namespace Data {

class VariantRow {
public:
    using Entries = std::map<std::string, Variant>;

    // The key's Variant; a missing key is inserted first with a null Variant.
    Variant& operator[](const std::string& key) { return entries_[key]; }
    // The key's Variant without inserting the key: a missing key gives a null Variant, whose
    // typed getters raise.
    const Variant& valueOf(const std::string& key) const;
    // True when the key is present, null or not.
    bool exists(std::string key) const { return entries_.count(key) != 0; }
    const Entries& entries() const { return entries_; }
    void clear() { entries_.clear(); }

    // Binary form. write always gives true; size the buffer with binarySize first. read clears the
    // row and gives false only when the buffer has nothing left; entries that cannot be read are
    // logged (logger "Variant") and skipped, and reading stops at the end of the buffer whatever
    // the stored count says.
    bool write(const RawDataPtr& buffer) const;
    bool read(const RawDataPtr& buffer);
    std::uint64_t binarySize() const;

    // Appends one "rowentry" per non-null entry to `parent`. Raises BadVariantRequest for a raw
    // bytes value, which has no XML form.
    bool toXml(TiXmlNode& parent) const;
    // Adds (or replaces) an entry for every child element of `element`, whatever its tag. Raises
    // Poco::AssertionViolationException for an unknown type name.
    bool fromXml(const TiXmlElement& element);

    // Writes the row as an XML file, created 0600 (settings hold secrets) and replaced atomically,
    // so a failed write leaves the old file as it was. False on any file failure, and without
    // touching the file when the text would not read back as written (a key or value with bytes
    // that are not UTF-8 or with a NUL; a value of white space only reads back empty, as always);
    // raises BadVariantRequest, before touching the file, for a raw bytes value.
    bool writeXmlFile(const std::string& path) const;

    enum class FileState {
        loaded,
        missing,
        unreadable,  // there, but could not be read now (permissions, descriptors, I/O)
        unparsable,  // read, but not well-formed or with an unknown type name
    };
    // Clears the row and loads the file. False, with the row empty, when the file is missing,
    // unreadable, not well-formed or holds an unknown type name; `state` (when given) says which.
    // Only an unparsable file is damaged and may be set aside and replaced: an unreadable one is
    // left alone, since a fresh file written over it would lose every setting it holds.
    bool readXmlFile(const std::string& path, FileState* state = nullptr);

private:
    Entries entries_;
};

}  // namespace Data
}  // namespace Brisel
