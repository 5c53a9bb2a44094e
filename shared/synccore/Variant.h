// A tagged value of one of eight kinds, or null. The kind numbers are stored in the binary form
// of a row and must not change. Getters never convert: asking for another kind than the one held,
// or for any value of a null Variant, raises Poco::AssertionViolationException.
#pragma once

#include <boost/variant.hpp>
#include <cstdint>
#include <string>

#include "synccore/RawData.h"

namespace Brisel {
namespace Data {

class Variant {
public:
    enum Kind {
        KIND_BOOL = 0,
        KIND_INT = 1,
        KIND_DOUBLE = 2,
        KIND_STRING = 3,
        KIND_INT64 = 4,
        KIND_UINT64 = 5,
        KIND_UINT32 = 6,
        KIND_RAWDATA = 7,
    };

    // Null, holding kind 0 with the value false.
    Variant();
    Variant(bool value);
    Variant(int value);
    Variant(const std::string& value);
    Variant(const char* value);
    Variant(long value);
    Variant(long long value);
    Variant(unsigned long value);
    Variant(unsigned long long value);
    // Kinds 2, 6 and 7, which the readers set by assignment.
    Variant(double value);
    Variant(unsigned int value);
    Variant(const RawDataPtr& value);

    bool isNull() const { return null_; }
    // The kind index (0 for a null Variant).
    int kind() const { return value_.which(); }

    bool getBool() const;
    int getInt() const;
    double getDouble() const;
    std::string getString() const;
    std::int64_t getInt64() const;
    std::uint64_t getUInt64() const;
    std::uint32_t getUInt32() const;
    RawDataPtr& getRawData();
    const RawDataPtr& getRawData() const;

    // Binary form: the kind as int32, then the value (see VariantRow). write gives false for a null
    // Variant (nothing written) or when the value did not fit. read gives false when the kind or
    // the value cannot be read; an unknown kind reads nothing more and leaves the Variant as it was.
    bool write(const RawDataPtr& buffer) const;
    bool read(const RawDataPtr& buffer);
    std::uint64_t binarySize() const;

private:
    using Value = boost::variant<bool, int, double, std::string, std::int64_t, std::uint64_t, std::uint32_t,
                                 RawDataPtr>;
    template <typename T>
    const T& get(Kind kind) const;

    Value value_;
    bool null_;
};

}  // namespace Data
}  // namespace Brisel
