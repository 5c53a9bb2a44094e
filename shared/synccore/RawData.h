// A byte buffer with one read/write cursor: the carrier of a row's binary form and of raw-bytes
// values. Numbers are stored little-endian whatever the host. Every operation checks the room
// left before it touches the buffer and reports false instead of running past its end.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace Brisel {
namespace Data {

class RawData {
public:
    // A buffer of `size` zero bytes with the cursor at its start.
    explicit RawData(std::uint64_t size);
    RawData(const RawData&) = delete;
    RawData& operator=(const RawData&) = delete;

    std::uint64_t size() const { return bytes_.size(); }
    // Bytes between the cursor and the end of the buffer.
    std::int64_t remaining() const { return static_cast<std::int64_t>(bytes_.size() - pos_); }
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    // Moves the cursor back to the first byte, so a buffer just written can be read.
    void rewind() { pos_ = 0; }

    // Reads move the cursor past what they used; on failure they leave the destination alone.
    bool readInt32(int& value);
    bool readUInt32(std::uint32_t& value);
    bool readDouble(double& value);
    bool readInt64(std::int64_t& value);
    bool readInt64(std::uint64_t& value);
    // A length N that counts the closing NUL, then N - 1 bytes and the NUL. N = 0 succeeds and
    // leaves `value` unchanged. When the length is read but the text is short or not closed by a
    // NUL, the four length bytes stay consumed.
    bool readString(std::string& value);
    bool readBytes(void* destination, std::uint64_t count);

    bool writeInt32(int value);
    bool writeUInt32(std::uint32_t value);
    bool writeDouble(double value);
    bool writeInt64(std::int64_t value);
    bool writeInt64(std::uint64_t value);
    bool writeString(const std::string& value);
    bool writeBytes(const void* source, std::uint64_t count);

private:
    bool hasRoom(std::uint64_t count) const { return count <= bytes_.size() - pos_; }
    template <typename T>
    bool readNumber(T& value);
    template <typename T>
    bool writeNumber(T value);

    std::vector<unsigned char> bytes_;
    std::size_t pos_ = 0;
};

using RawDataPtr = boost::shared_ptr<RawData>;

}  // namespace Data
}  // namespace Brisel
