// Text from the network with the ASCII control bytes taken out: C0 (0x00-0x1f) and DEL.
// Names pass through this where they are captured, so no record ever carries a NUL, a
// line break or the ESC that starts a terminal escape sequence.
//
//   base::DropControlBytes("AB\x1b]2;x\x07");  // "AB]2;x"
//   base::IsControlByte('\t');                 // true
#pragma once

#include <string>
#include <string_view>

namespace base {

constexpr bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// The text without its C0 and DEL bytes; every other byte (UTF-8 included) stays.
inline std::string DropControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (!IsControlByte(c)) out += c;
  }
  return out;
}

}  // namespace base
