#include "oui/oui.h"

#include <algorithm>
#include <limits>
#include <optional>

// Bounds of the embedded table text (oui_table.S).
extern "C" const char
    bvx_oui_table_begin[];  // NOLINT(readability-identifier-naming): named by oui_table.S
extern "C" const char bvx_oui_table_end[];  // NOLINT(readability-identifier-naming)

namespace oui {
namespace {

// Room for the embedded table: its assignments and its 24-bit blocks.
constexpr std::size_t kExpectedEntries = 60000;
constexpr std::size_t kExpectedBlocks = 41000;
constexpr std::size_t kExpectedSubBlocks = 20000;

// Length of the Unicode white-space character that starts `s`, 0 when none.
std::size_t LeadingSpace(std::string_view s) {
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
std::size_t TrailingSpace(std::string_view s) {
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (s.size() >= len && LeadingSpace(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  while (std::size_t n = LeadingSpace(s)) s.remove_prefix(n);
  while (std::size_t n = TrailingSpace(s)) s.remove_suffix(n);
  return s;
}

// Parsed key of one table line.
struct Entry {
  std::uint64_t Key;  // the prefix aligned to 36 bits, << 6, | its width in bits
  std::string_view Name;
};

constexpr int kLongestBits = 36;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "70B3D5F2F/36" -> its Entry key; nullopt unless 6, 7 or 9 hex digits match the width.
std::optional<std::uint64_t> ParseKey(std::string_view key) {
  std::uint64_t prefix = 0;
  std::size_t digits = 0;
  for (; digits < key.size() && key[digits] != '/'; ++digits) {
    const int v = HexValue(key[digits]);
    if (v < 0 || digits == 9) return std::nullopt;
    prefix = prefix << 4 | static_cast<std::uint64_t>(v);
  }
  const std::string_view width = key.substr(std::min(digits + 1, key.size()));
  const int bits = static_cast<int>(digits) * 4;
  if (digits == key.size() || (bits != 24 && bits != 28 && bits != 36) || width.size() != 2 ||
      width[0] - '0' != bits / 10 || width[1] - '0' != bits % 10) {
    return std::nullopt;
  }
  return (prefix << (kLongestBits - bits)) << 6 | static_cast<std::uint64_t>(bits);
}

// Calls fn(key, name) for each assignment line of `text`, in order, while fn returns
// true; returns false when fn stopped it.
template <typename Fn>
bool ForEachEntry(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    line = TrimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    if (auto key = ParseKey(line.substr(0, tab))) {
      if (!fn(*key, line.substr(tab + 1))) return false;
    }
  }
  return true;
}

}  // namespace

std::string_view EmbeddedText() {
  return {bvx_oui_table_begin, static_cast<std::size_t>(bvx_oui_table_end - bvx_oui_table_begin)};
}

const Table& EmbeddedTable() {
  static const Table kTable = Table::Parse(EmbeddedText());
  return kTable;
}

Table Table::Parse(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return {};
  // The generator writes the lines in key order, so one pass builds the table. Text from
  // elsewhere that is out of order is parsed again and sorted; stable, so that of equal
  // keys the last line still wins.
  Table table;
  table.text_ = text;
  std::uint64_t lastKey = 0;
  const bool inOrder = ForEachEntry(text, [&](std::uint64_t key, std::string_view name) {
    if (table.size_ > 0 && key < lastKey) return false;
    table.Add(key, name);
    lastKey = key;
    return true;
  });
  if (inOrder) return table;

  std::vector<Entry> entries;
  entries.reserve(kExpectedEntries);
  ForEachEntry(text, [&](std::uint64_t key, std::string_view name) {
    entries.push_back({key, name});
    return true;
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.Key < b.Key; });
  table = Table();
  table.text_ = text;
  for (const Entry& e : entries) table.Add(e.Key, e.Name);
  return table;
}

void Table::Add(std::uint64_t key, std::string_view name) {
  const auto bits = static_cast<int>(key & 0x3F);
  const auto block24 = static_cast<std::uint32_t>(key >> (6 + kLongestBits - 24));
  if (keys_.empty()) {
    keys_.reserve(kExpectedBlocks);
    blocks_.reserve(kExpectedBlocks);
    subKeys_.reserve(kExpectedSubBlocks);
    subNames_.reserve(kExpectedSubBlocks);
  }
  // A 24-bit block's key sorts before every longer prefix inside it.
  if (keys_.empty() || keys_.back() != block24) {
    const auto end = static_cast<std::uint32_t>(subKeys_.size());
    keys_.push_back(block24);
    blocks_.push_back({end, end, {}});
  }
  Block& block = blocks_.back();
  const NameRef ref = {static_cast<std::uint32_t>(name.data() - text_.data()),
                       static_cast<std::uint32_t>(name.size())};
  if (bits == 24) {
    if (block.Name.Length == 0) ++size_;
    block.Name = ref;
  } else if (!subKeys_.empty() && subKeys_.back() == key) {
    subNames_.back() = ref;
  } else {
    subKeys_.push_back(key);
    subNames_.push_back(ref);
    block.SubEnd = static_cast<std::uint32_t>(subKeys_.size());
    ++size_;
  }
}

std::string_view Table::FindSub(const Block& block, std::uint64_t subKey) const {
  const auto first = subKeys_.begin() + block.SubBegin;
  const auto last = subKeys_.begin() + block.SubEnd;
  const auto it = std::lower_bound(first, last, subKey);
  if (it == last || *it != subKey) return {};
  return NameOf(subNames_[static_cast<std::size_t>(it - subKeys_.begin())]);
}

std::string_view Table::Find(std::span<const std::uint8_t> mac) const {
  if (mac.size() < 3) return {};
  const std::uint32_t block24 = std::uint32_t{mac[0]} << 16 | std::uint32_t{mac[1]} << 8 | mac[2];
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), block24);
  if (it == keys_.end() || *it != block24) return {};
  const Block& block = blocks_[static_cast<std::size_t>(it - keys_.begin())];
  if (block.SubBegin != block.SubEnd && mac.size() >= 4) {
    // The first 36 bits; the fifth byte's low half is not part of any prefix.
    const std::uint64_t bits36 = std::uint64_t{block24} << 12 | std::uint64_t{mac[3]} << 4 |
                                 (mac.size() >= 5 ? mac[4] >> 4 : 0);
    if (mac.size() >= 5) {
      if (auto name = FindSub(block, bits36 << 6 | 36); !name.empty()) return name;
    }
    if (auto name = FindSub(block, (bits36 & ~std::uint64_t{0xFF}) << 6 | 28); !name.empty()) {
      return name;
    }
  }
  return NameOf(block.Name);
}

std::string_view Table::FindExact(std::uint64_t prefix, int bits) const {
  if (bits != 24 && bits != 28 && bits != 36) return {};
  const auto block24 = static_cast<std::uint32_t>(prefix >> (bits - 24));
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), block24);
  if (it == keys_.end() || *it != block24) return {};
  const Block& block = blocks_[static_cast<std::size_t>(it - keys_.begin())];
  if (bits == 24) return NameOf(block.Name);
  return FindSub(block, (prefix << (kLongestBits - bits)) << 6 | static_cast<std::uint64_t>(bits));
}

}  // namespace oui
