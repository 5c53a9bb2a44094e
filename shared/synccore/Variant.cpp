/*
 * Keeps the value in a boost::variant whose type index doubles as the kind number, both for the
 * getters' check and in the binary form. Constructors pick the kind from the C++ type of their
 * argument, and the getters all go through get, which raises on null or a mismatch. write puts the
 * kind ahead of the value; read decodes by that kind and replaces the held value only once
 * decoding has succeeded. binarySize has to follow write's layout case by case, because VariantRow
 * sums it to size a whole row.
 */
#include "synccore/Variant.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>

namespace Brisel {
namespace Data {

namespace {

// Wrong-kind reads are programming errors that must stop the step whatever the build type, so the
// assertion is raised directly rather than through poco_assert, which some builds compile out.
[[noreturn]] void failKind(bool null, int held, int asked, int line) {
    std::string text =
        null ? "Variant is null, asked for kind " + std::to_string(asked)
             : "Variant holds kind " + std::to_string(held) + ", asked for kind " + std::to_string(asked);
    Poco::Bugcheck::assertion("false", __FILE__, line, text.c_str());
    throw Poco::AssertionViolationException(text);  // not reached: assertion() always throws
}

}  // namespace

Variant::Variant() : value_(false), null_(true) {}
Variant::Variant(bool value) : value_(value), null_(false) {}
Variant::Variant(int value) : value_(value), null_(false) {}
Variant::Variant(const std::string& value) : value_(value), null_(false) {}
// Without this overload a string literal would convert to bool, a built-in conversion that C++
// prefers to building a std::string. A null pointer gives an empty string, not a null Variant.
Variant::Variant(const char* value) : value_(std::string(value ? value : "")), null_(false) {}
// long and long long both land in the one signed 64-bit kind, so the kind stored does not depend
// on which of them std::int64_t is on the platform. The unsigned pair below works the same way.
Variant::Variant(long value) : value_(static_cast<std::int64_t>(value)), null_(false) {}
Variant::Variant(long long value) : value_(static_cast<std::int64_t>(value)), null_(false) {}
Variant::Variant(unsigned long value) : value_(static_cast<std::uint64_t>(value)), null_(false) {}
Variant::Variant(unsigned long long value) : value_(static_cast<std::uint64_t>(value)), null_(false) {}
Variant::Variant(double value) : value_(value), null_(false) {}
Variant::Variant(unsigned int value) : value_(static_cast<std::uint32_t>(value)), null_(false) {}
Variant::Variant(const RawDataPtr& value) : value_(value), null_(false) {}

template <typename T>
const T& Variant::get(Kind kind) const {
    // null_ has to be tested as well as the index: a null Variant holds kind 0, so getBool would
    // otherwise return false instead of raising. The index comparison relies on Kind listing the
    // types in the same order as Value does.
    if (null_ || value_.which() != kind) failKind(null_, value_.which(), kind, __LINE__);
    return boost::get<T>(value_);
}

bool Variant::getBool() const { return get<bool>(KIND_BOOL); }
int Variant::getInt() const { return get<int>(KIND_INT); }
double Variant::getDouble() const { return get<double>(KIND_DOUBLE); }
std::string Variant::getString() const { return get<std::string>(KIND_STRING); }
std::int64_t Variant::getInt64() const { return get<std::int64_t>(KIND_INT64); }
std::uint64_t Variant::getUInt64() const { return get<std::uint64_t>(KIND_UINT64); }
std::uint32_t Variant::getUInt32() const { return get<std::uint32_t>(KIND_UINT32); }
const RawDataPtr& Variant::getRawData() const { return get<RawDataPtr>(KIND_RAWDATA); }
// The const_cast only removes the const that get adds, as this overload runs on a non-const
// Variant. The caller can replace the pointer through the reference, and the kind stays
// KIND_RAWDATA.
RawDataPtr& Variant::getRawData() { return const_cast<RawDataPtr&>(get<RawDataPtr>(KIND_RAWDATA)); }

namespace {

// A null pointer counts as zero bytes, so binarySize and write agree on its length.
std::uint64_t rawSize(const RawDataPtr& raw) { return raw ? raw->size() : 0; }

}  // namespace

// Counts the 4-byte kind plus the value: 4 more bytes for bool, int and uint32, 8 more for the
// 64-bit kinds and double. A string adds a 4-byte length and a NUL, so "abc" takes 4 + 4 + 3 + 1 =
// 12. Raw bytes add an 8-byte length, so 10 of them take 22.
std::uint64_t Variant::binarySize() const {
    if (null_) return 0;
    switch (value_.which()) {
        case KIND_BOOL:
        case KIND_INT:
        case KIND_UINT32:
            return 8;
        case KIND_DOUBLE:
        case KIND_INT64:
        case KIND_UINT64:
            return 12;
        case KIND_STRING:
            return boost::get<std::string>(value_).size() + 9;
        // Only KIND_RAWDATA is left here. A kind added to Value without its own case would make
        // boost::get throw.
        default:
            return rawSize(boost::get<RawDataPtr>(value_)) + 12;
    }
}

bool Variant::write(const RawDataPtr& buffer) const {
    if (null_ || !buffer) return false;
    RawData& out = *buffer;
    out.writeInt32(value_.which());
    switch (value_.which()) {
        case KIND_BOOL:
            return out.writeInt32(boost::get<bool>(value_) ? 1 : 0);
        case KIND_INT:
            return out.writeInt32(boost::get<int>(value_));
        case KIND_DOUBLE:
            return out.writeDouble(boost::get<double>(value_));
        case KIND_STRING:
            return out.writeString(boost::get<std::string>(value_));
        case KIND_INT64:
            return out.writeInt64(boost::get<std::int64_t>(value_));
        case KIND_UINT64:
            // Takes the same 8 bytes as a signed value; the kind number written first is what
            // tells the two apart on reading.
            return out.writeInt64(boost::get<std::uint64_t>(value_));
        case KIND_UINT32:
            return out.writeUInt32(boost::get<std::uint32_t>(value_));
        default: {
            const RawDataPtr& raw = boost::get<RawDataPtr>(value_);
            std::uint64_t size = rawSize(raw);
            if (!out.writeInt64(static_cast<std::int64_t>(size))) return false;
            return out.writeBytes(raw ? raw->data() : nullptr, size);
        }
    }
}

bool Variant::read(const RawDataPtr& buffer) {
    if (!buffer) return false;
    RawData& in = *buffer;
    int kind = 0;
    if (!in.readInt32(kind)) return false;
    // Decoding goes into a local, so a failure part way leaves the Variant as it was. The buffer
    // is not rewound, and the bytes already read stay consumed.
    Value value;
    switch (kind) {
        case KIND_BOOL: {
            int v = 0;
            if (!in.readInt32(v)) return false;
            // write stores only 1 or 0; a number other than 1 reads as false.
            value = (v == 1);
            break;
        }
        case KIND_INT: {
            int v = 0;
            if (!in.readInt32(v)) return false;
            value = v;
            break;
        }
        case KIND_DOUBLE: {
            double v = 0;
            if (!in.readDouble(v)) return false;
            value = v;
            break;
        }
        case KIND_STRING: {
            std::string v;
            if (!in.readString(v)) return false;
            value = std::move(v);
            break;
        }
        case KIND_INT64: {
            std::int64_t v = 0;
            if (!in.readInt64(v)) return false;
            value = v;
            break;
        }
        case KIND_UINT64: {
            std::uint64_t v = 0;
            if (!in.readInt64(v)) return false;
            value = v;
            break;
        }
        case KIND_UINT32: {
            std::uint32_t v = 0;
            if (!in.readUInt32(v)) return false;
            value = v;
            break;
        }
        case KIND_RAWDATA: {
            std::int64_t size = 0;
            // The length is checked against what is left before anything is allocated, so a
            // damaged length cannot ask for a huge buffer.
            if (!in.readInt64(size) || size <= 0 || size > in.remaining()) return false;
            RawDataPtr raw(new RawData(static_cast<std::uint64_t>(size)));
            if (!in.readBytes(raw->data(), raw->size())) return false;
            value = raw;
            break;
        }
        default:
            // Success without a value: VariantRow::read passes in a fresh Variant, sees it still
            // null and drops the entry without logging an error.
            return true;
    }
    value_ = std::move(value);
    null_ = false;
    return true;
}

}  // namespace Data
}  // namespace Brisel
