// Hexadecimal digits: reading one digit and writing a byte as two digits.
//
//   base::HexDigitValue('b');                          // 11; -1 for a non-digit
//   std::string text;
//   base::AppendHexByte(text, 0x1e);                   // "1e"
//   base::AppendHexByte(text, 0x1e, base::HexCase::kUpper);  // "1e1E"
#pragma once

#include <cstdint>
#include <string>

namespace base {

enum class HexCase { kLower, kUpper };

// The value of one hexadecimal digit of either case, -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `byte` as two hexadecimal digits, high digit first.
inline void AppendHexByte(std::string& out, std::uint8_t byte, HexCase hexCase = HexCase::kLower) {
  const char* digits = hexCase == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  out += digits[byte >> 4];
  out += digits[byte & 0x0f];
}

}  // namespace base
