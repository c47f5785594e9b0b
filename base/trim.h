// ASCII white space at the ends of text: the C locale's space, \t, \n, \v, \f and \r.
//
//   base::TrimSpace("  eth0 \r\n");  // "eth0"
//   base::TrimSpace(" \t ");         // ""
#pragma once

#include <string_view>

namespace base {

inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// The text without leading and trailing ASCII white space; other bytes (NUL, non-ASCII
// space) stay.
constexpr std::string_view TrimSpace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kAsciiSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace base
