#include "oui/oui.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace oui {
namespace {

TEST(Table, EmbeddedTextIsWellFormed) {
  std::string_view text = tableText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t eol = text.find('\n', pos);
    ASSERT_NE(eol, std::string_view::npos);
    std::string_view line = text.substr(pos, eol - pos);
    ASSERT_GE(line.size(), 10u) << line;
    for (std::size_t i : {0, 1, 3, 4, 6, 7}) ASSERT_TRUE(std::isxdigit(line[i])) << line;
    ASSERT_FALSE(std::islower(static_cast<unsigned char>(line[0]))) << line;
    ASSERT_EQ(line[2], ':') << line;
    ASSERT_EQ(line[5], ':') << line;
    ASSERT_EQ(line[8], '\t') << line;
    ASSERT_EQ(line.find('\t', 9), std::string_view::npos) << line;
    ASSERT_EQ(line.find('\r'), std::string_view::npos) << line;
    ++lines;
    pos = eol + 1;
  }
  EXPECT_GE(lines, 38000u);
  EXPECT_GE(size(), 38000u);
}

TEST(Lookup, KnownVendorsInEitherCase) {
  struct Case {
    const char* key;
    const char* vendor;
  };
  for (const Case& c : std::initializer_list<Case>{{"00:03:93", "Apple, Inc."},
                                                   {"b8:27:eb", "Raspberry Pi Foundation"},
                                                   {"00:00:0c", "Cisco Systems, Inc"},
                                                   {"00:50:56", "VMware, Inc."},
                                                   {"B8:27:EB", "Raspberry Pi Foundation"},
                                                   {"02:00:00", ""},
                                                   {"", ""},
                                                   {"00:03:9", ""}}) {
    EXPECT_EQ(Lookup(c.key), c.vendor) << c.key;
  }
}

TEST(ParseTable, TrimmingTabsAndDuplicates) {
  Table t = parseTable(
      "08:00:30\tNETWORK RESEARCH CORPORATION\n"
      "08:00:30\tCERN\n"
      "  AA:BB:CC\t Spaced, \"Quoted\" Name \r\n"
      "\tDD:EE:FF\n"  // key only: the trimmed TAB leaves nothing to split at
      "11:22:33\t\n"  // name only empty: same
      "no tab here\n"
      "\n"
      "44:55:66\tA\tB\n"
      "77:88:99\tMüller GmbH\u00a0\n"
      "00:00:01\tLast line without a line feed");
  EXPECT_EQ(t.at("08:00:30"), "CERN");
  EXPECT_EQ(t.at("AA:BB:CC"), " Spaced, \"Quoted\" Name");
  EXPECT_EQ(t.at("44:55:66"), "A\tB");
  EXPECT_EQ(t.at("77:88:99"), "Müller GmbH");
  EXPECT_EQ(t.at("00:00:01"), "Last line without a line feed");
  EXPECT_FALSE(t.contains("DD:EE:FF"));
  EXPECT_FALSE(t.contains("11:22:33"));
  EXPECT_EQ(t.size(), 5u);
}

// Many first callers at once: exactly one fills the map, the others wait for it.
TEST(Lookup, ConcurrentFirstUse) {
  std::vector<std::jthread> threads;
  std::vector<std::string> got(16);
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = Lookup("00:50:56"); });
  }
  threads.clear();
  for (const auto& g : got) EXPECT_EQ(g, "VMware, Inc.");
}

}  // namespace
}  // namespace oui
