#include "oui/oui.h"

#include <algorithm>
#include <array>
#include <cctype>

// Bounds of the embedded table text (oui_table.S).
extern "C" const char bvx_oui_table_begin[];
extern "C" const char bvx_oui_table_end[];

namespace oui {
namespace {

constexpr std::size_t kExpectedEntries = 40000;

// Length of the Unicode white-space character that starts `s`, 0 when none.
std::size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  const auto c0 = static_cast<unsigned char>(s[0]);
  if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return 1;
  // U+0085 and U+00A0.
  if (s.size() >= 2 && c0 == 0xC2 &&
      (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0)) {
    return 2;
  }
  if (s.size() >= 3) {
    const auto c1 = static_cast<unsigned char>(s[1]);
    const auto c2 = static_cast<unsigned char>(s[2]);
    if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the Unicode white-space character that ends `s`, 0 when none.
std::size_t trailingSpace(std::string_view s) {
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (s.size() >= len && leadingSpace(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (std::size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::string_view tableText() {
  return {bvx_oui_table_begin, static_cast<std::size_t>(bvx_oui_table_end - bvx_oui_table_begin)};
}

Table parseTable(std::string_view text) {
  Table map;
  map.reserve(kExpectedEntries);
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    line = trimSpace(line);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    map.insert_or_assign(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  return map;
}

// Parsed on first use (thread-safe static initialisation) and destroyed with the other
// statics, after main has returned and every task that looks names up has been joined.
const Table& table() {
  static const Table parsed = parseTable(tableText());
  return parsed;
}

void load() { table(); }

std::size_t size() { return table().size(); }

std::string Lookup(std::string_view key) {
  std::string upper(key);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const Table& parsed = table();
  auto it = parsed.find(upper);
  return it == parsed.end() ? std::string() : it->second;
}

}  // namespace oui
