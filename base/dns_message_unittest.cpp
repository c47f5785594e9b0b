#include "base/dns_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<std::uint8_t>;

// `before` filler bytes, then `name`'s bytes: names at offsets a pointer can reach.
Bytes At(std::size_t before, std::initializer_list<std::uint8_t> name) {
  Bytes out(before, 0xee);
  out.insert(out.end(), name);
  return out;
}

struct NameCase {
  const char* What;
  Bytes Message;
  std::size_t At;
  bool Reads;
  DnsLabels Labels{};
  std::size_t End = 0;
};

TEST(DnsName, ReadsNamesAndPointersThatLeadOnlyBackwards) {
  Bytes tooLong;
  for (int i = 0; i < 4; ++i) {
    tooLong.push_back(63);
    tooLong.insert(tooLong.end(), 63, 'x');
  }
  tooLong.push_back(0);  // 4 * 64 + 1 = 257 bytes on the wire
  Bytes longest = tooLong;
  longest[192] = 61;  // the last label two bytes shorter: 255 bytes
  longest.erase(longest.begin() + 254, longest.begin() + 256);

  const std::vector<NameCase> cases = {
      {"plain", {3, 'n', 'a', 's', 5, 'l', 'o', 'c', 'a', 'l', 0}, 0, true, {"nas", "local"}, 11},
      {"root", {0}, 0, true, {}, 1},
      {"a pointer back, ending the name where it sits",
       At(2, {5, 'l', 'o', 'c', 'a', 'l', 0, 3, 'n', 'a', 's', 0xc0, 2, 0xaa}),
       9,
       true,
       {"nas", "local"},
       15},
      {"pointers back twice",
       At(1, {1, 'b', 0, 1, 'a', 0xc0, 1, 0xc0, 4}),
       8,
       true,
       {"a", "b"},
       10},
      {"a label of any bytes", {2, '.', 0x01, 0}, 0, true, {std::string(".\x01", 2)}, 4},
      {"the longest name",
       longest,
       0,
       true,
       {std::string(63, 'x'), std::string(63, 'x'), std::string(63, 'x'), std::string(61, 'x')},
       255},
      {"a name of 256 bytes or more", tooLong, 0, false},
      {"a pointer at itself", {0xc0, 0}, 0, false},
      {"a pointer forward", {0xc0, 2, 0}, 0, false},
      {"a pointer into its own stretch", {1, 'a', 0xc0, 0}, 0, false},
      // The second name points back at the first, which points forward at the second.
      {"a loop", {1, 'a', 0xc0, 4, 1, 'b', 0xc0, 0}, 4, false},
      {"a pointer cut off", {1, 'a', 0xc0}, 0, false},
      {"a label past the end", {5, 'l', 'o', 'c'}, 0, false},
      {"no final zero", {1, 'a'}, 0, false},
      {"starting past the end", {0}, 1, false},
      {"a label of type 0x40", {0x41, 'a', 0}, 0, false},
      {"a label of type 0x80", {0x81, 'a', 0}, 0, false},
  };
  for (const NameCase& c : cases) {
    DnsLabels labels{"stale"};
    std::size_t end = 12345;
    EXPECT_EQ(ReadDnsName(c.Message, c.At, labels, end), c.Reads) << c.What;
    if (!c.Reads) continue;
    EXPECT_EQ(labels, c.Labels) << c.What;
    EXPECT_EQ(end, c.End) << c.What;
  }
}

// A response with one question for "a" and the given records after it.
Bytes Response(std::uint16_t flags, std::uint16_t answers, std::uint16_t authorities,
               std::uint16_t additionals, std::initializer_list<std::uint8_t> records) {
  Bytes out{0x12, 0x34, static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags), 0,
            1, 0, static_cast<std::uint8_t>(answers), 0, static_cast<std::uint8_t>(authorities), 0,
            static_cast<std::uint8_t>(additionals),
            // the question: "a" (at 12), type PTR, class IN
            1, 'a', 0, 0, 12, 0, 1};
  out.insert(out.end(), records);
  return out;
}

TEST(DnsResponse, GivesEveryRecordWithItsSectionAndData) {
  const Bytes message = Response(0x8400, 1, 1, 1,
                                 {// an answer owned by the question's name: PTR, cache-flush IN
                                  0xc0, 12, 0, 12, 0x80, 1, 0, 0, 0, 120, 0, 4, 1, 'b', 0xc0, 12,
                                  // an authority record of no data, class CH
                                  0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0,
                                  // an additional AAAA owned by "c"
                                  1, 'c', 0, 0, 28, 0, 1, 0, 0, 0, 1, 0, 16, 0xfe, 0x80, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  const auto records = ReadDnsResponse(message);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 3u);
  const DnsRecord& answer = (*records)[0];
  EXPECT_THAT(answer.Owner, ElementsAre("a"));
  EXPECT_EQ(answer.Section, DnsSection::kAnswer);
  EXPECT_EQ(answer.Type, 12);
  EXPECT_EQ(answer.Class, 1) << "without the cache-flush bit";
  EXPECT_EQ(answer.DataAt, 31u);
  EXPECT_EQ(answer.DataLength, 4u);
  DnsLabels target;
  EXPECT_TRUE(ReadDnsDataName(message, answer, 0, target));
  EXPECT_THAT(target, ElementsAre("b", "a"));
  EXPECT_TRUE(ReadDnsDataName(message, answer, 2, target)) << "the pointer alone";
  EXPECT_THAT(target, ElementsAre("a"));

  const DnsRecord& authority = (*records)[1];
  EXPECT_THAT(authority.Owner, IsEmpty());
  EXPECT_EQ(authority.Section, DnsSection::kAuthority);
  EXPECT_EQ(authority.Class, 3);
  EXPECT_EQ(authority.DataLength, 0u);
  EXPECT_FALSE(ReadDnsDataName(message, authority, 0, target)) << "no data, no name";

  const DnsRecord& additional = (*records)[2];
  EXPECT_THAT(additional.Owner, ElementsAre("c"));
  EXPECT_EQ(additional.Section, DnsSection::kAdditional);
  EXPECT_EQ(additional.Type, 28);
  EXPECT_EQ(additional.DataLength, 16u);
  EXPECT_EQ(additional.DataEnd(), message.size());

  // A name that ends before its record's data does is not the record's.
  const Bytes trailing =
      Response(0x8400, 1, 0, 0, {0xc0, 12, 0, 12, 0, 1, 0, 0, 0, 120, 0, 5, 1, 'b', 0xc0, 12, 0});
  const auto trailingRecords = ReadDnsResponse(trailing);
  ASSERT_TRUE(trailingRecords.has_value());
  ASSERT_EQ(trailingRecords->size(), 1u);
  EXPECT_FALSE(ReadDnsDataName(trailing, trailingRecords->front(), 0, target));

  const auto none = ReadDnsResponse(Response(0x8000, 0, 0, 0, {}));
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());
}

TEST(DnsResponse, NothingFromAMessageThatIsNoWellFormedResponse) {
  // The answer of the test above, alone.
  const std::initializer_list<std::uint8_t> answer = {0xc0, 12,  0, 12, 0, 1,   0,    0,
                                                      0,    120, 0, 4,  1, 'b', 0xc0, 12};
  ASSERT_TRUE(ReadDnsResponse(Response(0x8400, 1, 0, 0, answer)).has_value());
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"a query", Response(0x0000, 1, 0, 0, answer)},
      {"another opcode", Response(0x8800, 1, 0, 0, answer)},
      {"an error code", Response(0x8403, 1, 0, 0, answer)},
      {"a record more than it holds", Response(0x8400, 1, 0, 1, answer)},
      {"data past the end", Response(0x8400, 1, 0, 0, {0xc0, 12, 0, 12, 0, 1, 0, 0, 0, 1, 0, 5})},
      {"a record head cut off", Response(0x8400, 1, 0, 0, {0xc0, 12, 0, 12, 0, 1, 0, 0, 0})},
      {"an owner pointing forward", Response(0x8400, 1, 0, 0, {0xc0, 40})},
      {"a header cut off", Bytes{0x12, 0x34, 0x84, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [what, message] : cases) EXPECT_FALSE(ReadDnsResponse(message)) << what;
  Bytes cutQuestion = Response(0x8400, 0, 0, 0, {});
  cutQuestion.pop_back();  // the question's class cut short
  EXPECT_FALSE(ReadDnsResponse(cutQuestion)) << "a question cut off";
}

}  // namespace
}  // namespace base
