// Small text helpers the identity readers share: ASCII case, collapsing white space
// and cutting UTF-8 text to a length.
//
//   identity::detail::EqualsIgnoringCase("_TCP", "_tcp");       // true
//   identity::detail::CollapseSpace("  Home \n Router ");         // "Home Router"
//   identity::detail::CutUtf8("caf\xc3\xa9", 4);                  // "caf"
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace identity::detail {

constexpr char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string Lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), LowerAscii);
  return out;
}

constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

constexpr bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Where `what` first occurs in `text` at or after `from`, ASCII case aside; npos if not.
constexpr std::size_t FindIgnoringCase(std::string_view text, std::string_view what,
                                       std::size_t from = 0) {
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    if (StartsWithIgnoringCase(text.substr(i), what)) return i;
  }
  return std::string_view::npos;
}

// Runs of ASCII white space become one space; none is left at either end.
inline std::string CollapseSpace(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
inline std::string CutUtf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace identity::detail
