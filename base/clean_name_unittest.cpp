#include "base/clean_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace base {
namespace {

struct Case {
  const char* What;
  std::string_view In;
  std::string_view Out;
};

// One table per kind of bad name; every row also checks that cleaning twice changes
// nothing and that the result counts as clean.
const Case kCases[] = {
    // Names that are fine stay byte for byte.
    {"ASCII", "alpha-pi.local", "alpha-pi.local"},
    {"empty", "", ""},
    {"Latin, CJK and emoji", "caf\u00e9 \u6771\u4eac \U0001F600",
     "caf\u00e9 \u6771\u4eac \U0001F600"},
    {"no-break space and variation selector", "a\u00a0b\u2764\ufe0f", "a\u00a0b\u2764\ufe0f"},
    {"replacement character", "x\ufffdy", "x\ufffdy"},
    {"markup characters", "<b>&amp;</b>", "<b>&amp;</b>"},
    {"an escape already made", "a\u27e8U+202E\u27e9b", "a\u27e8U+202E\u27e9b"},

    // Invalid UTF-8: one U+FFFD per ill-formed stretch.
    {"Latin-1 byte", "caf\xe9", "caf\ufffd"},
    {"stray continuation bytes",
     "a\x80\xbf"
     "b",
     "a\ufffd\ufffdb"},
    {"cut-off two-byte sequence at the end", "a\xc3", "a\ufffd"},
    {"cut-off three-byte sequence", "a\xe2\x80z", "a\ufffdz"},
    {"cut-off four-byte sequence", "\xf0\x9f\x98", "\ufffd"},
    {"overlong slash", "\xc0\xaf", "\ufffd\ufffd"},
    {"overlong three-byte NUL", "\xe0\x80\x80", "\ufffd\ufffd\ufffd"},
    {"surrogate", "\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},
    {"bytes never in UTF-8", "\xf5\xfe\xff", "\ufffd\ufffd\ufffd"},
    {"a lead byte eats no valid character",
     "\xe2"
     "A\xc3\xa9",
     "\ufffdA\u00e9"},

    // Controls are dropped: C0, DEL and C1, raw or in UTF-8.
    {"terminal title escape", "PC\x1b]2;owned\x07", "PC]2;owned"},
    {"NUL padding and line breaks", std::string_view("NAS\r\n\t\0\0", 8), "NAS"},
    {"DEL",
     "a\x7f"
     "b",
     "ab"},
    {"C1 CSI and next line", "x\u009b31m\u0085y", "x31my"},
    {"first and last C1", "\u0080a\u009f", "a"},
    {"raw C1 byte is not UTF-8",
     "x\x9b"
     "31m",
     "x\ufffd31m"},

    // Characters that reorder text become visible escapes.
    {"right-to-left override", "invoice\u202egpj.exe", "invoice\u27e8U+202E\u27e9gpj.exe"},
    {"embeddings and pop", "\u202a\u202b\u202c\u202d",
     "\u27e8U+202A\u27e9\u27e8U+202B\u27e9\u27e8U+202C\u27e9\u27e8U+202D\u27e9"},
    {"isolates", "\u2066a\u2067b\u2068c\u2069",
     "\u27e8U+2066\u27e9a\u27e8U+2067\u27e9b\u27e8U+2068\u27e9c\u27e8U+2069\u27e9"},
    {"marks", "\u200e\u200f\u061c", "\u27e8U+200E\u27e9\u27e8U+200F\u27e9\u27e8U+061C\u27e9"},

    // Characters that hide text become visible escapes too.
    {"zero-width characters", "pay\u200bpal\u200c\u200d",
     "pay\u27e8U+200B\u27e9pal\u27e8U+200C\u27e9\u27e8U+200D\u27e9"},
    {"byte order mark and word joiner", "\ufeffa\u2060b\u2064",
     "\u27e8U+FEFF\u27e9a\u27e8U+2060\u27e9b\u27e8U+2064\u27e9"},
    {"soft hyphen", "ad\u00admin", "ad\u27e8U+00AD\u27e9min"},
    {"line and paragraph separators", "a\u2028b\u2029", "a\u27e8U+2028\u27e9b\u27e8U+2029\u27e9"},
    {"Hangul filler makes a blank name", "\u3164", "\u27e8U+3164\u27e9"},
    {"interlinear annotation", "a\ufff9hidden\ufffb",
     "a\u27e8U+FFF9\u27e9hidden\u27e8U+FFFB\u27e9"},
    {"tag characters", "ok\U000E0041\U000E007F", "ok\u27e8U+E0041\u27e9\u27e8U+E007F\u27e9"},

    // All at once, in the order they came.
    {"mixed", "\xff\u202e\x1b\u009b\u200bz", "\ufffd\u27e8U+202E\u27e9\u27e8U+200B\u27e9z"},
};

TEST(CleanNameTest, EachKindOfBadName) {
  for (const auto& c : kCases) {
    const std::string cleaned = CleanName(c.In);
    EXPECT_EQ(cleaned, c.Out) << c.What;
    EXPECT_EQ(CleanName(cleaned), cleaned) << c.What;
    EXPECT_TRUE(IsCleanName(cleaned)) << c.What;
    EXPECT_EQ(IsCleanName(c.In), c.In == c.Out) << c.What;
  }
}

TEST(CleanNameTest, TreatmentAtTheEdgesOfEachRange) {
  struct Point {
    char32_t C;
    NameTreatment Want;
  };
  const Point points[] = {
      {0x1f, NameTreatment::kDrop},      {0x20, NameTreatment::kKeep},
      {0x7e, NameTreatment::kKeep},      {0x7f, NameTreatment::kDrop},
      {0x9f, NameTreatment::kDrop},      {0xa0, NameTreatment::kKeep},
      {0xac, NameTreatment::kKeep},      {0xad, NameTreatment::kEscape},
      {0x200a, NameTreatment::kKeep},    {0x200b, NameTreatment::kEscape},
      {0x200f, NameTreatment::kEscape},  {0x2010, NameTreatment::kKeep},
      {0x2027, NameTreatment::kKeep},    {0x202f, NameTreatment::kKeep},
      {0x2065, NameTreatment::kKeep},    {0x206f, NameTreatment::kEscape},
      {0x2070, NameTreatment::kKeep},    {0xfe0f, NameTreatment::kKeep},
      {0xfffc, NameTreatment::kKeep},    {0xfffd, NameTreatment::kKeep},
      {0xdffff, NameTreatment::kKeep},   {0xe0000, NameTreatment::kEscape},
      {0xe007f, NameTreatment::kEscape}, {0xe0080, NameTreatment::kKeep},
      {0xe0100, NameTreatment::kKeep},   {0x10ffff, NameTreatment::kKeep},
  };
  for (const auto& p : points) {
    EXPECT_EQ(TreatmentOf(p.C), p.Want) << std::hex << static_cast<unsigned>(p.C);
  }
}

TEST(CleanNameTest, ALongNameKeepsItsLength) {
  const std::string name(253, 'a');
  EXPECT_EQ(CleanName(name), name);
}

}  // namespace
}  // namespace base
