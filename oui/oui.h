// The embedded IEEE assignment table (MA-L, MA-M, MA-S and IAB blocks) and its
// longest-prefix lookup.
//
//   const std::array<std::uint8_t, 6> mac = {0x70, 0xB3, 0xD5, 0xF2, 0xF0, 0x01};
//   std::string_view owner = oui::EmbeddedTable().Find(mac);  // the MA-S block's owner
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace oui {

// Assignments by prefix. A 36-bit prefix (MA-S, IAB) is preferred to a 28-bit one
// (MA-M), which is preferred to the 24-bit one (MA-L). Names are views into the text the
// table was parsed from. Immutable after Parse: any number of threads may call Find.
class Table {
 public:
  // Parses table text: "#" lines are comments; every other line, trimmed of white space,
  // is "HEX-PREFIX/BITS<TAB>name" with 6, 7 or 9 hex digits for 24, 28 or 36 bits.
  // Lines without a TAB or with another key are skipped; of a repeated key the last line
  // wins. The table refers to `text` (at most 4 GiB), which must outlive it.
  static Table Parse(std::string_view text);

  // Name of the longest listed prefix of `mac`; empty when none is listed. Only as many
  // bits as `mac` holds are matched: fewer than 3 bytes match nothing.
  std::string_view Find(std::span<const std::uint8_t> mac) const;

  // Name listed for exactly this prefix (`prefix` holds `bits` bits: 24, 28 or 36);
  // empty when none.
  std::string_view FindExact(std::uint64_t prefix, int bits) const;

  // Number of distinct listed prefixes.
  std::size_t Size() const { return size_; }

 private:
  // Where a name lies in text_; offsets rather than views keep the table small, so that
  // the first load touches fewer fresh pages.
  struct NameRef {
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
  };

  // A 24-bit block and, when longer prefixes lie inside it, their range in subKeys_.
  // A block with only longer prefixes listed has an empty name.
  struct Block {
    std::uint32_t SubBegin;
    std::uint32_t SubEnd;
    NameRef Name;
  };

  // Adds a key (as in subKeys_) not below any added before; an equal key renames.
  void Add(std::uint64_t key, std::string_view name);
  std::string_view FindSub(const Block& block, std::uint64_t subKey) const;
  std::string_view NameOf(NameRef ref) const { return text_.substr(ref.Offset, ref.Length); }

  std::string_view text_;
  std::vector<std::uint32_t> keys_;     // 24-bit prefixes, ascending
  std::vector<Block> blocks_;           // parallel to keys_
  std::vector<std::uint64_t> subKeys_;  // 36-bit-aligned prefix << 6 | bits, ascending
  std::vector<NameRef> subNames_;       // parallel to subKeys_
  std::size_t size_ = 0;
};

// The table text carried in the executable: the header's "# source ..." lines name
// where each kind of assignment came from.
std::string_view EmbeddedText();

// The embedded table, parsed on first use; safe to call from any thread.
const Table& EmbeddedTable();

}  // namespace oui
