/*
 * Moves numbers, strings and raw blocks in and out of a fixed-size buffer through one cursor that
 * reads and writes share. The typed number calls go through readNumber and writeNumber, while
 * strings put an int32 length before their text. No type or field marks are stored, so after
 * rewind the values must be read back in the order and with the types they were written.
 */
#include "synccore/RawData.h"

#include <Poco/BinaryReader.h>
#include <Poco/BinaryWriter.h>
#include <Poco/MemoryStream.h>

#include <cstring>

namespace Brisel {
namespace Data {

RawData::RawData(std::uint64_t size) : bytes_(size, 0) {}

template <typename T>
bool RawData::readNumber(T& value) {
    if (!hasRoom(sizeof(T))) return false;
    Poco::MemoryInputStream in(reinterpret_cast<const char*>(bytes_.data() + pos_), sizeof(T));
    Poco::BinaryReader reader(in, Poco::BinaryReader::LITTLE_ENDIAN_BYTE_ORDER);
    // Decoding into a local keeps the caller's value untouched if the stream fails; the cursor
    // also moves only after success.
    T decoded{};
    reader >> decoded;
    if (!reader.good()) return false;
    value = decoded;
    pos_ += sizeof(T);
    return true;
}

template <typename T>
bool RawData::writeNumber(T value) {
    if (!hasRoom(sizeof(T))) return false;
    Poco::MemoryOutputStream out(reinterpret_cast<char*>(bytes_.data() + pos_), sizeof(T));
    Poco::BinaryWriter writer(out, Poco::BinaryWriter::LITTLE_ENDIAN_BYTE_ORDER);
    writer << value;
    writer.flush();
    if (!writer.good()) return false;
    pos_ += sizeof(T);
    return true;
}

bool RawData::readInt32(int& value) {
    Poco::Int32 v;
    if (!readNumber(v)) return false;
    value = v;
    return true;
}

bool RawData::readUInt32(std::uint32_t& value) { return readNumber(value); }
bool RawData::readDouble(double& value) { return readNumber(value); }
bool RawData::readInt64(std::int64_t& value) { return readNumber(value); }
bool RawData::readInt64(std::uint64_t& value) { return readNumber(value); }

bool RawData::readString(std::string& value) {
    int length = 0;
    if (!readInt32(length)) return false;
    // Only the four length bytes are used here. An empty string from writeString has length 1
    // instead, and does clear the value.
    if (length == 0) return true;
    if (length < 0 || !hasRoom(static_cast<std::uint64_t>(length))) return false;
    const unsigned char* text = bytes_.data() + pos_;
    // Checked before the assignment, so an unclosed text never reaches the caller.
    if (text[length - 1] != 0) return false;
    value.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length - 1));
    pos_ += static_cast<std::size_t>(length);
    return true;
}

bool RawData::readBytes(void* destination, std::uint64_t count) {
    // A zero count fails here, whereas writeBytes accepts it.
    if (!destination || count == 0 || !hasRoom(count)) return false;
    std::memcpy(destination, bytes_.data() + pos_, count);
    pos_ += count;
    return true;
}

bool RawData::writeInt32(int value) { return writeNumber(static_cast<Poco::Int32>(value)); }
bool RawData::writeUInt32(std::uint32_t value) { return writeNumber(value); }
bool RawData::writeDouble(double value) { return writeNumber(value); }
bool RawData::writeInt64(std::int64_t value) { return writeNumber(value); }
bool RawData::writeInt64(std::uint64_t value) { return writeNumber(value); }

bool RawData::writeString(const std::string& value) {
    // The length is an int32 that also counts the closing NUL.
    if (value.size() >= 0x7fffffffu || !hasRoom(value.size() + 5)) return false;
    // The room check above covers four length bytes, the text and the NUL: "abc" stores length 4
    // and takes 8 bytes.
    writeInt32(static_cast<int>(value.size() + 1));
    std::memcpy(bytes_.data() + pos_, value.data(), value.size());
    pos_ += value.size();
    bytes_[pos_++] = 0;
    return true;
}

bool RawData::writeBytes(const void* source, std::uint64_t count) {
    if (!hasRoom(count)) return false;
    // Tested before the source pointer, so an empty block may come with a null source.
    if (count == 0) return true;
    if (!source) return false;
    std::memcpy(bytes_.data() + pos_, source, count);
    pos_ += count;
    return true;
}

}  // namespace Data
}  // namespace Brisel
