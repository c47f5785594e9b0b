// Big-endian (network order) integers in byte buffers, bounds-checked: a read past the
// end gives nullopt and a write past the end writes nothing and gives false.
//
//   std::optional<std::uint16_t> id = base::ReadU16(packet, 0);
//   base::WriteU32(frame, 14, address.ToUint32());
//   base::AppendU16(query, id);                  // at the end of a growing message
//
//   base::ByteReader reader(reply);              // a cursor over the same rules
//   auto type = reader.U16(), count = reader.U16();
//   if (!reader.Skip(4) || !type || !count) return std::nullopt;
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace base {

// The unsigned integer of sizeof(T) bytes at `at`, most significant byte first.
template <std::unsigned_integral T>
constexpr std::optional<T> ReadBigEndian(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at > bytes.size() || bytes.size() - at < sizeof(T)) return std::nullopt;
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<T>((value << 8) | bytes[at + i]);
  }
  return value;
}

// Writes `value` at `at`, most significant byte first; false, writing nothing, when the
// bytes do not fit.
template <std::unsigned_integral T>
constexpr bool WriteBigEndian(std::span<std::uint8_t> bytes, std::size_t at, T value) {
  if (at > bytes.size() || bytes.size() - at < sizeof(T)) return false;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
  }
  return true;
}

constexpr std::optional<std::uint16_t> ReadU16(std::span<const std::uint8_t> bytes,
                                               std::size_t at) {
  return ReadBigEndian<std::uint16_t>(bytes, at);
}
constexpr std::optional<std::uint32_t> ReadU32(std::span<const std::uint8_t> bytes,
                                               std::size_t at) {
  return ReadBigEndian<std::uint32_t>(bytes, at);
}
constexpr bool WriteU16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  return WriteBigEndian(bytes, at, value);
}
constexpr bool WriteU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  return WriteBigEndian(bytes, at, value);
}

// Appends `value` to `bytes`, most significant byte first: a message written front to back.
inline void AppendU16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

// Reads a buffer front to back. A read that does not fit gives nullopt and leaves the
// cursor where it was, so a caller may check once after several reads.
class ByteReader {
 public:
  constexpr explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  constexpr std::optional<std::uint8_t> U8() { return Next<std::uint8_t>(); }
  constexpr std::optional<std::uint16_t> U16() { return Next<std::uint16_t>(); }
  constexpr std::optional<std::uint32_t> U32() { return Next<std::uint32_t>(); }

  // The next `count` bytes; nullopt, moving nowhere, when fewer are left.
  constexpr std::optional<std::span<const std::uint8_t>> Bytes(std::size_t count) {
    if (Remaining() < count) return std::nullopt;
    const auto taken = bytes_.subspan(at_, count);
    at_ += count;
    return taken;
  }
  constexpr bool Skip(std::size_t count) { return Bytes(count).has_value(); }

  constexpr std::size_t Offset() const { return at_; }
  constexpr std::size_t Remaining() const { return bytes_.size() - at_; }

 private:
  template <std::unsigned_integral T>
  constexpr std::optional<T> Next() {
    auto value = ReadBigEndian<T>(bytes_, at_);
    if (value) at_ += sizeof(T);
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace base
