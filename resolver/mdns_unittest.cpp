// The multicast-DNS codec, the source check and the exchange against a responder on
// loopback (no privileges, no packet leaves the machine).
#include "resolver/mdns.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "resolver/hostname.h"
#include "resolver/internal/mdns_message.h"
#include "resolver/lookup_test_support.h"

namespace resolver::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

nic::IPv4Address Addr(const char* text) {
  const auto ip = nic::IPv4Address::Parse(text);
  EXPECT_TRUE(ip.has_value()) << text;
  return ip.value_or(nic::IPv4Address());
}

nic::IPv4Prefix Net(const char* text) {
  const auto prefix = nic::IPv4Prefix::Parse(text);
  EXPECT_TRUE(prefix.has_value()) << text;
  return prefix.value_or(nic::IPv4Prefix());
}

// --- building replies -----------------------------------------------------------------

void U16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void Name(Bytes& b, const std::string& dotted) {
  std::size_t start = 0;
  while (start < dotted.size()) {
    auto dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    b.push_back(static_cast<std::uint8_t>(dot - start));
    b.insert(b.end(), dotted.begin() + static_cast<long>(start),
             dotted.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  b.push_back(0);
}

Bytes Header(std::uint16_t questions, std::uint16_t answers, std::uint16_t flags = 0x8400) {
  Bytes b;
  U16(b, 0);
  U16(b, flags);
  U16(b, questions);
  U16(b, answers);
  U16(b, 0);
  U16(b, 0);
  return b;
}

// One resource record whose data is the encoded name `target`.
void Record(Bytes& b, const std::string& owner, std::uint16_t type, std::uint16_t rrClass,
            const std::string& target) {
  Name(b, owner);
  U16(b, type);
  U16(b, rrClass);
  b.insert(b.end(), {0, 0, 0x0e, 0x10});  // TTL 3600
  Bytes data;
  Name(data, target);
  U16(b, static_cast<std::uint16_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
}

constexpr char kQuestion[] = "7.1.77.10.in-addr.arpa";

Bytes GoodReply(const std::string& target = "kitchen-pi.local") {
  Bytes b = Header(0, 1);
  Record(b, kQuestion, kTypePTR, 0x8001, target);  // with the cache-flush bit
  return b;
}

// One address record (type 1 or 28) owned by `owner` with the raw `address` bytes.
void AddressRecord(Bytes& b, const std::string& owner, std::uint16_t type, std::uint16_t rrClass,
                   const Bytes& address) {
  Name(b, owner);
  U16(b, type);
  U16(b, rrClass);
  b.insert(b.end(), {0, 0, 0x00, 0x78});  // TTL 120
  U16(b, static_cast<std::uint16_t>(address.size()));
  b.insert(b.end(), address.begin(), address.end());
}

// --- the query ------------------------------------------------------------------------

TEST(MdnsMessageTest, ReverseNameAndQueryBytes) {
  EXPECT_EQ(ReversePointerName(Addr("10.77.1.7")), kQuestion);
  EXPECT_EQ(ReversePointerName(Addr("192.168.0.255")), "255.0.168.192.in-addr.arpa");

  const Bytes want = {
      0x12, 0x34, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // header
      1,    '7',  1,    '1',  2,    '7',  '7',  2,    '1',  '0',               //
      7,    'i',  'n',  '-',  'a',  'd',  'd',  'r',  4,    'a',  'r',  'p',
      'a',  0,    0x00, 0x0c, 0x00, 0x01};  // PTR, IN, unicast-response bit clear
  EXPECT_EQ(PointerQuery(kQuestion, 0x1234), want);
  EXPECT_TRUE(PointerQuery("a..b", 1).empty());
  EXPECT_TRUE(PointerQuery("", 1).empty());
  EXPECT_TRUE(PointerQuery(std::string(64, 'x') + ".local", 1).empty());

  // Several questions in one query: the count, then each question in turn.
  const std::string_view two[] = {"1.0.77.10.in-addr.arpa", "2.0.77.10.in-addr.arpa"};
  const Bytes both = PointerQuery(std::span<const std::string_view>(two), 0xbeef);
  Bytes first = PointerQuery(two[0], 0xbeef);
  const Bytes second = PointerQuery(two[1], 0xbeef);
  first[5] = 2;
  first.insert(first.end(), second.begin() + 12, second.end());
  EXPECT_EQ(both, first);
  const std::string_view bad[] = {"ok.local", "a..b"};
  EXPECT_TRUE(PointerQuery(std::span<const std::string_view>(bad), 1).empty());
  EXPECT_TRUE(PointerQuery(std::span<const std::string_view>(), 1).empty());
}

// --- the reply table ------------------------------------------------------------------

struct ReplyCase {
  const char* Label;
  std::function<Bytes()> Make;
  std::optional<std::string> Want;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.Label; }

const ReplyCase kReplies[] = {
    {"RightAnswer", [] { return GoodReply(); }, "kitchen-pi.local"},
    {"RightAnswerAfterTheQuestion",
     [] {
       Bytes b = Header(1, 1);
       Name(b, kQuestion);
       U16(b, kTypePTR);
       U16(b, kClassIN);
       // The owner name as a pointer to the question's name.
       b.insert(b.end(), {0xc0, 12});
       U16(b, kTypePTR);
       U16(b, kClassIN);
       b.insert(b.end(), {0, 0, 0, 10, 0, 6});
       b.insert(b.end(), {3, 'n', 'a', 's', 0xc0, 30});  // "nas" + the question's "arpa"
       return b;
     },
     "nas.arpa"},
    {"OwnerNameInOtherCase",
     [] {
       Bytes b = Header(0, 1);
       Record(b, "7.1.77.10.IN-ADDR.Arpa", kTypePTR, kClassIN, "upper.local");
       return b;
     },
     "upper.local"},
    {"MarkupStaysLiteral", [] { return GoodReply("<b>x</b>.local"); }, "<b>x</b>.local"},
    {"Utf8StaysLiteral",
     [] {
       return GoodReply(
           "k\xc3\xbc"
           "che.local");
     },
     "k\xc3\xbc"
     "che.local"},
    // Cleaned label by label; a label that cleaning empties names nothing.
    {"BidiAndC1Controls", [] { return GoodReply("a\u202eb\u0085.local"); },
     "a\u27e8U+202E\u27e9b.local"},
    {"InvalidUtf8", [] { return GoodReply("caf\xe9.local"); }, "caf\ufffd.local"},
    {"LabelOfC1ControlsOnly", [] { return GoodReply("pi.\u009b.local"); }, std::nullopt},
    {"WrongName",
     [] {
       Bytes b = Header(0, 1);
       Record(b, "8.1.77.10.in-addr.arpa", kTypePTR, kClassIN, "other.local");
       return b;
     },
     std::nullopt},
    {"WrongType",
     [] {
       Bytes b = Header(0, 1);
       Record(b, kQuestion, 5 /* CNAME */, kClassIN, "kitchen-pi.local");
       return b;
     },
     std::nullopt},
    {"WrongClass",
     [] {
       Bytes b = Header(0, 1);
       Record(b, kQuestion, kTypePTR, 3 /* CH */, "kitchen-pi.local");
       return b;
     },
     std::nullopt},
    {"NotAResponse",
     [] {
       Bytes b = GoodReply();
       b[2] = 0x00;
       return b;
     },
     std::nullopt},
    {"ErrorCode",
     [] {
       Bytes b = GoodReply();
       b[3] = 0x03;
       return b;
     },
     std::nullopt},
    {"RightRecordInAdditionalSection",
     [] {
       Bytes b = Header(0, 0);
       b[11] = 1;  // ARCOUNT 1
       Record(b, kQuestion, kTypePTR, kClassIN, "extra.local");
       return b;
     },
     std::nullopt},
    {"Truncated",
     [] {
       Bytes b = GoodReply();
       b.resize(b.size() - 3);
       return b;
     },
     std::nullopt},
    {"ShorterThanAHeader",
     [] {
       return Bytes{0, 0, 0x84, 0};
     },
     std::nullopt},
    {"AnswerCountBeyondTheDatagram",
     [] {
       Bytes b = GoodReply();
       b[7] = 2;
       return b;
     },
     std::nullopt},
    {"CompressionLoop",
     [] {
       Bytes b = Header(0, 1);
       b.insert(b.end(), {0xc0, 12});  // points at itself
       U16(b, kTypePTR);
       U16(b, kClassIN);
       b.insert(b.end(), {0, 0, 0, 10, 0, 2, 0xc0, 12});
       return b;
     },
     std::nullopt},
    {"CompressionLoopThroughTwoPointers",
     [] {
       Bytes b = Header(0, 1);
       Record(b, kQuestion, kTypePTR, kClassIN, "a.local");
       // Target: label "x" then a pointer forward to a pointer back to the label.
       const std::size_t data = b.size() - 9;  // where "a.local" started
       b.resize(data);
       b.insert(b.end(), {1, 'x', 0xc0, static_cast<std::uint8_t>(data + 4), 0xc0,
                          static_cast<std::uint8_t>(data)});
       b[data - 1] = 6;  // RDLENGTH
       return b;
     },
     std::nullopt},
    {"PointerOutOfRange",
     [] {
       Bytes b = Header(0, 1);
       Name(b, kQuestion);
       U16(b, kTypePTR);
       U16(b, kClassIN);
       b.insert(b.end(), {0, 0, 0, 10, 0, 2, 0xff, 0xff});
       return b;
     },
     std::nullopt},
    {"ControlByteInTarget", [] { return GoodReply("kitchen\x01pi.local"); }, std::nullopt},
    {"EscapeInTarget", [] { return GoodReply("\x1b[31mred.local"); }, std::nullopt},
    {"DeleteInTarget", [] { return GoodReply("kitchen\x7f.local"); }, std::nullopt},
    {"DotInsideALabel",
     [] {
       Bytes b = Header(0, 1);
       Name(b, kQuestion);
       U16(b, kTypePTR);
       U16(b, kClassIN);
       b.insert(b.end(), {0, 0, 0, 10, 0, 6, 4, 'a', '.', 'b', 'c', 0});
       return b;
     },
     std::nullopt},
    {"RootTarget",
     [] {
       Bytes b = Header(0, 1);
       Name(b, kQuestion);
       U16(b, kTypePTR);
       U16(b, kClassIN);
       b.insert(b.end(), {0, 0, 0, 10, 0, 1, 0});
       return b;
     },
     std::nullopt},
    {"BadRecordThenGoodRecord",
     [] {
       Bytes b = Header(0, 2);
       Record(b, kQuestion, kTypePTR, kClassIN, "bad\x02.local");
       Record(b, kQuestion, kTypePTR, kClassIN, "good.local");
       return b;
     },
     "good.local"},
};

class ParsePointerReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ParsePointerReplyTest, TakesOnlyTheAnswerToTheQuestion) {
  EXPECT_EQ(ParsePointerReply(GetParam().Make(), kQuestion), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(Replies, ParsePointerReplyTest, testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.Label); });

// --- the source check -----------------------------------------------------------------

TEST(IsLinkSourceTest, LinkLocalOrALocalSubnet) {
  const std::vector<nic::IPv4Prefix> subnets = {Net("192.168.1.0/24"), Net("10.77.0.0/16")};
  const struct {
    const char* Source;
    bool Want;
  } cases[] = {
      {"192.168.1.23", true},  {"10.77.200.9", true}, {"169.254.7.1", true},
      {"192.168.2.23", false}, {"8.8.8.8", false},    {"169.255.0.1", false},
      {"10.78.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLinkSource(Addr(c.Source), subnets), c.Want) << c.Source;
  EXPECT_FALSE(IsLinkSource(Addr("192.168.1.23"), {}));
  EXPECT_TRUE(IsLinkSource(Addr("169.254.1.1"), {}));
}

TEST(PlanMdnsQueryTest, SendsByTheInterfaceWhoseSubnetHoldsTheHost) {
  const std::vector<LocalInterface> interfaces = {
      {Addr("192.168.1.5"), Net("192.168.1.0/24")},
      {Addr("10.77.3.1"), Net("10.77.3.0/24")},
  };
  auto q = PlanMdnsQuery(Addr("10.77.3.9"), interfaces);
  ASSERT_TRUE(q.MulticastInterface);
  EXPECT_EQ(*q.MulticastInterface, Addr("10.77.3.1"));
  EXPECT_EQ(q.Subnets.size(), 2u);
  EXPECT_FALSE(PlanMdnsQuery(Addr("172.16.0.1"), interfaces).MulticastInterface);
  // Link-local answers are believed, but no interface's subnet holds such an address.
  EXPECT_FALSE(PlanMdnsQuery(Addr("169.254.3.9"), interfaces).MulticastInterface);
}

// --- the exchange on loopback ---------------------------------------------------------

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

// A unicast responder on 127.0.0.1 at an ephemeral port that answers each query with
// what `reply` makes of it.
class LoopbackResponder {
 public:
  explicit LoopbackResponder(std::function<Bytes(const Bytes& query)> reply)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, "127.77.0.1", &sa.sin_addr), 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    thread_ = std::jthread([this, reply = std::move(reply)](std::stop_token stop) {
      std::uint8_t buf[1500];
      while (!stop.stop_requested()) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        const ssize_t n =
            ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) continue;
        const Bytes out = reply(Bytes(buf, buf + n));
        if (!out.empty()) {
          ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
      }
    });
  }
  ~LoopbackResponder() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::jthread thread_;
};

// The name the lookup loop gives 127.77.0.1 when only multicast DNS can answer, asked
// directly at `port`: the name server and the NetBIOS port refuse. `subnets` stands
// for this machine's interfaces.
std::string MdnsName(std::uint16_t port, std::vector<LocalInterface> interfaces = {
                                             {Addr("127.0.0.1"), Net("127.0.0.0/8")}}) {
  auto settings = lookup_testing::LoopbackSettings(
      "127.0.0.1:" + std::to_string(lookup_testing::FreePort()), lookup_testing::FreePort(), port);
  settings.Interfaces = std::move(interfaces);
  return ResolveHostname(lookup_testing::Host(1), {}, settings);
}

// Echoes the query's id and question with a PTR answer to `target` for `owner`.
Bytes AnswerTo(const Bytes& query, const std::string& owner, const std::string& target) {
  Bytes b = Header(0, 1);
  b[0] = query[0];
  b[1] = query[1];
  Record(b, owner, kTypePTR, kClassIN, target);
  return b;
}

TEST(MdnsExchangeTest, DirectUnicastAnswer) {
  const int before = OpenDescriptors();
  {
    LoopbackResponder responder(
        [](const Bytes& q) { return AnswerTo(q, "1.0.77.127.in-addr.arpa", "loop.local"); });
    EXPECT_EQ(MdnsName(responder.Port()), "loop.local");
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(MdnsExchangeTest, IgnoresAnswersWithAnotherIdOrQuestionUntilTheLimit) {
  const int before = OpenDescriptors();
  {
    LoopbackResponder responder([](const Bytes& q) {
      Bytes b = AnswerTo(q, "1.0.77.127.in-addr.arpa", "spoof.local");
      b[0] ^= 0x5a;  // another id
      return b;
    });
    EXPECT_EQ(MdnsName(responder.Port()), "");
  }
  {
    LoopbackResponder responder(
        [](const Bytes& q) { return AnswerTo(q, "2.0.0.127.in-addr.arpa", "other.local"); });
    EXPECT_EQ(MdnsName(responder.Port()), "");
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(MdnsExchangeTest, RefusedPortEndsTheLookupAtOnce) {
  // A port nobody holds: take one, then free it.
  std::uint16_t port = 0;
  {
    LoopbackResponder gone([](const Bytes&) { return Bytes{}; });
    port = gone.Port();
  }
  EXPECT_EQ(MdnsName(port), "");
}

TEST(MdnsExchangeTest, AnswersFromOutsideTheSubnetsAreRefused) {
  LoopbackResponder responder(
      [](const Bytes& q) { return AnswerTo(q, "1.0.77.127.in-addr.arpa", "loop.local"); });
  // Off every local subnet: not asked at all.
  EXPECT_EQ(MdnsName(responder.Port(), {{Addr("192.168.1.5"), Net("192.168.1.0/24")}}), "");
}

// The IPv6 addresses of the PTR target: its AAAA records of class IN in any section,
// each once; other names, types, classes and lengths are not addresses of it.
TEST(MdnsMessageTest, AddressRecordsAreTheTargetsAAAARecords) {
  const auto v6 = [](const char* text) {
    const auto bytes = nic::IPv6Address::Parse(text)->Bytes();
    return Bytes(bytes.begin(), bytes.end());
  };
  Bytes b = Header(0, 2);
  b[10] = 0;
  b[11] = 6;  // and six additional records
  Record(b, kQuestion, kTypePTR, 0x8001, "kitchen-pi.local");
  AddressRecord(b, "kitchen-pi.local", 28, 0x8001, v6("fe80::1"));
  AddressRecord(b, "Kitchen-Pi.local", 28, 0x0001, v6("2001:db8::1"));  // case aside
  AddressRecord(b, "kitchen-pi.local", 28, 0x8001, v6("fe80::1"));      // again
  AddressRecord(b, "other.local", 28, 0x8001, v6("2001:db8::99"));
  AddressRecord(b, "kitchen-pi.local", 1, 0x8001, {10, 77, 1, 7});
  AddressRecord(b, "kitchen-pi.local", 28, 0x8003, v6("2001:db8::3"));  // class CH
  AddressRecord(b, "kitchen-pi.local", 28, 0x8001, {1, 2, 3, 4});       // too short
  EXPECT_EQ(AddressRecords(b, "kitchen-pi.local"),
            (std::vector<nic::IPv6Address>{*nic::IPv6Address::Parse("fe80::1"),
                                           *nic::IPv6Address::Parse("2001:db8::1")}));
  EXPECT_TRUE(AddressRecords(b, "other-pi.local").empty());
  // A reply that counts a record it does not hold gives nothing at all.
  Bytes cut = b;
  cut[11] = 9;
  EXPECT_TRUE(AddressRecords(cut, "kitchen-pi.local").empty());
  Bytes query = b;
  query[2] = 0;  // not a response
  EXPECT_TRUE(AddressRecords(query, "kitchen-pi.local").empty());
}

}  // namespace
}  // namespace resolver::detail
