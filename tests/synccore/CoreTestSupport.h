// Helpers shared by the core library's tests: a version clock that stands still, record ids by
// number, and the comparison of two values kind and all.
#pragma once

#include <Poco/UUID.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "synccore/Variant.h"
#include "synccore/datasync/StatusSet.h"

namespace dunmere::test {

// Every version stamped while the object lives is `now`; the clock before it comes back after.
struct FixedClock {
    explicit FixedClock(Poco::Int64 now) : now(now) {
        previous = Brisel::DataSync::setVersionClock([this] { return this->now; });
    }
    ~FixedClock() { Brisel::DataSync::setVersionClock(previous); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    Poco::Int64 now;
    Brisel::DataSync::VersionClock previous;
};

// 00000000-0000-0000-0000-<n in twelve digits>.
inline Poco::UUID idOf(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return Poco::UUID(text);
}

// The same kind and the same value; raw bytes compare byte for byte.
inline void expectSameVariant(const Brisel::Data::Variant& want, const Brisel::Data::Variant& got,
                              const std::string& label = std::string()) {
    using Brisel::Data::Variant;
    ASSERT_EQ(want.kind(), got.kind()) << label;
    switch (want.kind()) {
        case Variant::KIND_BOOL:
            EXPECT_EQ(want.getBool(), got.getBool()) << label;
            break;
        case Variant::KIND_INT:
            EXPECT_EQ(want.getInt(), got.getInt()) << label;
            break;
        case Variant::KIND_DOUBLE:
            EXPECT_EQ(want.getDouble(), got.getDouble()) << label;
            break;
        case Variant::KIND_STRING:
            EXPECT_EQ(want.getString(), got.getString()) << label;
            break;
        case Variant::KIND_INT64:
            EXPECT_EQ(want.getInt64(), got.getInt64()) << label;
            break;
        case Variant::KIND_UINT64:
            EXPECT_EQ(want.getUInt64(), got.getUInt64()) << label;
            break;
        case Variant::KIND_UINT32:
            EXPECT_EQ(want.getUInt32(), got.getUInt32()) << label;
            break;
        default: {
            const auto& a = *want.getRawData();
            const auto& b = *got.getRawData();
            EXPECT_EQ(std::vector<unsigned char>(a.data(), a.data() + a.size()),
                      std::vector<unsigned char>(b.data(), b.data() + b.size()))
                << label;
        }
    }
}

}  // namespace dunmere::test
