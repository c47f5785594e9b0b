#include "testlan/responder_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace testlan {
namespace {

TEST(ResponderOptions, WholeNumbersInTheirRangeOnly) {
  struct Case {
    std::string_view Text;
    bool Parses;
    int Value;
  };
  for (const Case& c :
       {Case{"0", true, 0}, Case{"600000", true, 600000}, Case{"-1", false, 0},
        Case{"600001", false, 0}, Case{"", false, 0}, Case{"12ms", false, 0}, Case{" 5", false, 0},
        Case{"+5", false, 0}, Case{"99999999999", false, 0}}) {
    int out = 7;
    EXPECT_EQ(ParseIntOption(c.Text, 0, 600000, out), c.Parses) << c.Text;
    EXPECT_EQ(out, c.Parses ? c.Value : 7) << c.Text << ": unchanged when refused";
  }
}

TEST(ResponderOptions, HexBytesOfEitherCase) {
  EXPECT_EQ(ParseHexOption("1b5d00"), std::string("\x1b]\0", 3));
  EXPECT_EQ(ParseHexOption("fFaA"), std::string("\xff\xaa"));
  EXPECT_EQ(ParseHexOption(""), std::string());
  EXPECT_EQ(ParseHexOption("abc"), std::nullopt) << "an odd number of digits";
  EXPECT_EQ(ParseHexOption("0g"), std::nullopt);
  EXPECT_EQ(ParseHexOption("-1"), std::nullopt);
}

}  // namespace
}  // namespace testlan
