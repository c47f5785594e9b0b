#include "oui/oui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace oui {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const Bytes& mac) {
  std::string out;
  for (std::uint8_t b : mac) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (!out.empty()) out += ':';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// The header's lines, then the assignment lines, of the embedded text.
struct Lines {
  std::vector<std::string_view> Header;
  std::vector<std::string_view> Data;
};

Lines SplitEmbedded() {
  Lines lines;
  std::string_view text = EmbeddedText();
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) break;
    const std::string_view line = text.substr(pos, eol - pos);
    (line.starts_with('#') && lines.Data.empty() ? lines.Header : lines.Data).push_back(line);
    pos = eol + 1;
  }
  return lines;
}

// Many first callers at once: exactly one parses the table, the others wait for it.
// First in this file, so that the table is not parsed yet.
TEST(FirstUse, ConcurrentCallersShareOneParse) {
  std::vector<std::jthread> threads;
  std::vector<std::string_view> got(16);
  const std::array<std::uint8_t, 6> mac = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, &mac, i] { got[i] = EmbeddedTable().Find(mac); });
  }
  threads.clear();
  for (const auto& g : got) EXPECT_EQ(g, "VMware, Inc.");
}

TEST(EmbeddedTable, TextIsWellFormedAndSorted) {
  std::string_view text = EmbeddedText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const Lines lines = SplitEmbedded();
  std::size_t byBits[37] = {};
  std::uint64_t previous = 0;
  for (std::string_view line : lines.Data) {
    const std::size_t slash = line.find('/');
    ASSERT_NE(slash, std::string_view::npos) << line;
    for (std::size_t i = 0; i < slash; ++i) {
      ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(line[i])) &&
                  !std::islower(static_cast<unsigned char>(line[i])))
          << line;
    }
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string_view::npos) << line;
    const int bits = std::stoi(std::string(line.substr(slash + 1, tab - slash - 1)));
    ASSERT_TRUE(bits == 24 || bits == 28 || bits == 36) << line;
    ASSERT_EQ(slash * 4, static_cast<std::size_t>(bits)) << line;
    ASSERT_GT(line.size(), tab + 1) << line;
    ASSERT_EQ(line.find('\t', tab + 1), std::string_view::npos) << line;
    ASSERT_EQ(line.find('\r'), std::string_view::npos) << line;
    ASSERT_FALSE(std::isspace(static_cast<unsigned char>(line.back()))) << line;
    // Written in lookup order, so the first load never sorts.
    const std::uint64_t order =
        (std::stoull(std::string(line.substr(0, slash)), nullptr, 16) << (36 - bits)) << 6 | bits;
    ASSERT_GT(order, previous) << line;
    previous = order;
    ++byBits[bits];
  }
  EXPECT_GE(byBits[24], 38000u);
  EXPECT_GE(byBits[28], 4000u);
  EXPECT_GE(byBits[36], 9000u);
  EXPECT_EQ(EmbeddedTable().Size(), lines.Data.size());
}

// "PACKAGE VERSION [FILE] (YYYY-MM-DD)" at the front of `text`: returns the version and
// moves `text` past it; empty when `text` does not start so.
std::string TakeSource(std::string_view& text, std::string_view package,
                       std::string_view file = {}) {
  std::string_view rest = text;
  if (!rest.starts_with(package)) return {};
  rest.remove_prefix(package.size());
  const std::string_view version = rest.substr(0, rest.find(' '));
  if (version.empty() || !std::isdigit(static_cast<unsigned char>(version.front()))) return {};
  rest.remove_prefix(version.size());
  if (!file.empty()) {
    if (!rest.starts_with(" ") || !rest.substr(1).starts_with(file)) return {};
    rest.remove_prefix(1 + file.size());
  }
  if (!rest.starts_with(" (") || rest.size() < 13 || rest[12] != ')') return {};
  for (std::size_t i = 2; i < 12; ++i) {
    if ((i == 6 || i == 9) ? rest[i] != '-' : !std::isdigit(static_cast<unsigned char>(rest[i]))) {
      return {};
    }
  }
  text = rest.substr(13);
  return std::string(version);
}

// ": N assignments" at the front of `text`.
bool HasCount(std::string_view text) {
  if (!text.starts_with(": ")) return false;
  text.remove_prefix(2);
  const std::size_t digits = text.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string_view::npos &&
         text.substr(digits).starts_with(" assignments");
}

// Each kind of assignment names the package, version and date it came from, and the
// oui-data named is the one the generator pins.
TEST(EmbeddedTable, HeaderNamesItsSources) {
  std::map<std::string, std::string_view, std::less<>> sources;
  for (std::string_view line : SplitEmbedded().Header) {
    if (!line.starts_with("# source ")) continue;
    line.remove_prefix(9);
    const std::size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string_view::npos) << line;
    sources[std::string(line.substr(0, colon))] = line.substr(colon + 2);
  }
  ASSERT_THAT(sources, ::testing::ElementsAre(::testing::Key("IAB"), ::testing::Key("MA-L"),
                                              ::testing::Key("MA-M"), ::testing::Key("MA-S")));

  std::string_view line = sources["MA-L"];
  const std::string ouiDataVersion = TakeSource(line, "npm oui-data ");
  EXPECT_FALSE(ouiDataVersion.empty()) << sources["MA-L"];
  EXPECT_EQ(line, "");
  std::set<std::string> ieeeDataVersions;
  for (const auto& [kind, file] : {std::pair{"MA-M", "mam.csv"}, std::pair{"MA-S", "oui36.csv"}}) {
    line = sources[kind];
    EXPECT_EQ(TakeSource(line, "npm oui-data "), ouiDataVersion) << kind;
    ASSERT_TRUE(line.starts_with(", checked against ")) << kind << ": " << line;
    line.remove_prefix(18);
    ieeeDataVersions.insert(TakeSource(line, "Debian ieee-data ", file));
    EXPECT_TRUE(HasCount(line)) << kind << ": " << line;
  }
  line = sources["IAB"];
  ieeeDataVersions.insert(TakeSource(line, "Debian ieee-data ", "iab.csv"));
  EXPECT_TRUE(HasCount(line)) << "IAB: " << line;
  EXPECT_EQ(ieeeDataVersions.size(), 1u);
  EXPECT_FALSE(ieeeDataVersions.begin()->empty());

  std::ifstream manifest(BVX_OUI_GENERATOR_MANIFEST);
  ASSERT_TRUE(manifest) << BVX_OUI_GENERATOR_MANIFEST;
  std::stringstream pinned;
  pinned << manifest.rdbuf();
  EXPECT_THAT(pinned.str(), ::testing::HasSubstr("\"oui-data\": \"" + ouiDataVersion + "\""))
      << "regenerate oui/oui_table.txt after changing the pinned oui-data";
}

// Blocks of the registration authority hand out 28- and 36-bit prefixes: an address
// there belongs to the small block's owner, not to the authority.
TEST(EmbeddedTable, LongestPrefixWins) {
  const Table& table = EmbeddedTable();
  constexpr std::string_view kAuthority = "IEEE Registration Authority";
  ASSERT_EQ(table.FindExact(0x70B3D5, 24), kAuthority);
  ASSERT_EQ(table.FindExact(0x208593, 24), kAuthority);
  ASSERT_EQ(table.FindExact(0x0050C2, 24), kAuthority);
  struct Case {
    Bytes Mac;
    std::string_view Vendor;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{0x70, 0xB3, 0xD5, 0xF2, 0xF0, 0x01}, "TELEPLATFORMS"},     // MA-S
           {{0x70, 0xB3, 0xD5, 0xF2, 0xFF, 0xFF}, "TELEPLATFORMS"},     // its last address
           {{0x20, 0x85, 0x93, 0xB0, 0x00, 0x01}, "IOG Products LLC"},  // MA-M
           {{0x20, 0x85, 0x93, 0xBF, 0xFF, 0xFF}, "IOG Products LLC"},
           {{0x00, 0x50, 0xC2, 0x7D, 0x50, 0x00}, "DEUTA-WERKE GmbH"},  // IAB
           {{0x40, 0xD8, 0x55, 0x11, 0xC0, 0x09}, "DEUTA-WERKE GmbH"},  // IAB
           {{0x20, 0x85, 0x93, 0xB0}, "IOG Products LLC"},  // 32 bits hold the 28-bit prefix
           {{0x70, 0xB3, 0xD5, 0xF2}, kAuthority},          // but not a 36-bit one
           {{0x70, 0xB3, 0xD5}, kAuthority},
           // Listed in the source as the authority itself: the 24-bit block answers.
           {{0x70, 0xB3, 0xD5, 0x9F, 0x30, 0x01}, kAuthority},
           // MA-L blocks as before.
           {{0x00, 0x03, 0x93, 0x12, 0x34, 0x56}, "Apple, Inc."},
           {{0xB8, 0x27, 0xEB, 0x00, 0x00, 0x01}, "Raspberry Pi Foundation"},
           {{0x00, 0x00, 0x0C, 0xFF, 0xFF, 0xFF}, "Cisco Systems, Inc"},
           {{0x00, 0x50, 0x56}, "VMware, Inc."},
           {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, ""},
           {{0x00, 0x03}, ""},
           {{}, ""}}) {
    EXPECT_EQ(table.Find(c.Mac), c.Vendor) << Hex(c.Mac);
  }
}

TEST(ParseTable, TrimmingTabsAndDuplicates) {
  Table t = Table::Parse(
      "# a comment\t with a TAB\n"
      "080030/24\tNETWORK RESEARCH CORPORATION\n"
      "080030/24\tCERN\n"
      "  AABBCC/24\t Spaced, \"Quoted\" Name \r\n"
      "\tDDEEFF/24\n"  // key only: the trimmed TAB leaves nothing to split at
      "112233/24\t\n"  // name only empty: same
      "no tab here\n"
      "\n"
      "445566/24\tA\tB\n"
      "778899/24\tMüller GmbH\u00a0\n"
      "000001/24\tLast line without a line feed");
  EXPECT_EQ(t.FindExact(0x080030, 24), "CERN");
  EXPECT_EQ(t.FindExact(0xAABBCC, 24), " Spaced, \"Quoted\" Name");
  EXPECT_EQ(t.FindExact(0x445566, 24), "A\tB");
  EXPECT_EQ(t.FindExact(0x778899, 24), "Müller GmbH");
  EXPECT_EQ(t.FindExact(0x000001, 24), "Last line without a line feed");
  EXPECT_EQ(t.FindExact(0xDDEEFF, 24), "");
  EXPECT_EQ(t.FindExact(0x112233, 24), "");
  EXPECT_EQ(t.Size(), 5u);
}

TEST(ParseTable, KeysOfEachWidthInAnyOrder) {
  // Out of order, with a block listed only through its 28-bit prefixes, a repeated
  // 36-bit key and keys whose digits do not fit their width.
  Table t = Table::Parse(
      "AABBCC123/36\tSmall\n"
      "AABBCC1/28\tMedium\n"
      "DDEEFF0/28\tOnly medium\n"
      "aabbcc/24\tLarge\n"
      "AABBCC123/36\tSmall, renamed\n"
      "AABBCC4/24\tdigits and width differ\n"
      "AABBC/20\tno such width\n"
      "AABBCCDDEE/40\tno such width\n"
      "AABBCG/24\tnot hex\n"
      "AABBCD/24x\tbad width\n"
      "AABBCE\tno width\n"
      "AABBCF/\tempty width\n"
      "/24\tno digits\n"
      "112233/24\tNeighbour\n");
  EXPECT_EQ(t.Size(), 5u);
  struct Case {
    Bytes Mac;
    std::string_view Vendor;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{0xAA, 0xBB, 0xCC, 0x12, 0x30, 0x00}, "Small, renamed"},
           {{0xAA, 0xBB, 0xCC, 0x12, 0x3F, 0xFF}, "Small, renamed"},
           {{0xAA, 0xBB, 0xCC, 0x12, 0x40, 0x00}, "Medium"},  // next 36-bit prefix
           {{0xAA, 0xBB, 0xCC, 0x1F, 0xFF, 0xFF}, "Medium"},
           {{0xAA, 0xBB, 0xCC, 0x12}, "Medium"},
           {{0xAA, 0xBB, 0xCC, 0x20, 0x00, 0x00}, "Large"},
           {{0xAA, 0xBB, 0xCC, 0x0F, 0xFF, 0xFF}, "Large"},
           {{0xAA, 0xBB, 0xCC}, "Large"},
           {{0xDD, 0xEE, 0xFF, 0x0A, 0xBC, 0xDE}, "Only medium"},
           {{0xDD, 0xEE, 0xFF, 0x10, 0x00, 0x00}, ""},
           {{0x11, 0x22, 0x33, 0x12, 0x30, 0x00}, "Neighbour"},
           {{0xAA, 0xBB, 0xCD, 0x00, 0x00, 0x00}, ""},
           {{0xAA, 0xBB, 0xCB, 0xFF, 0xFF, 0xFF}, ""}}) {
    EXPECT_EQ(t.Find(c.Mac), c.Vendor) << Hex(c.Mac);
  }
  EXPECT_EQ(t.FindExact(0xAABBCC1, 28), "Medium");
  EXPECT_EQ(t.FindExact(0xAABBCC123, 36), "Small, renamed");
  EXPECT_EQ(t.FindExact(0xAABBCC12, 32), "");
  EXPECT_EQ(t.FindExact(0xDDEEFF, 24), "");
}

}  // namespace
}  // namespace oui
