#include "resolver/netbios.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "resolver/hostname.h"
#include "resolver/lookup_test_support.h"

namespace resolver::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

TEST(NodeStatusRequestTest, IsTheWildcardQueryByteForByte) {
  const Bytes expected = {
      0xbe, 0xef, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // header
      0x20, 0x43, 0x4b, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
      0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
      0x41, 0x41, 0x41, 0x00,  // "*" in first-level encoding,
                               // empty scope
      0x00, 0x21, 0x00, 0x01,  // NBSTAT, IN
  };
  const auto request = NodeStatusRequest(0xbeef);
  EXPECT_EQ(Bytes(request.begin(), request.end()), expected);
}

constexpr std::uint16_t kId = 0x4b1d;

// A node-status reply to request kId of `length` bytes whose first name entry starts
// with `name` (padded with spaces to 15 bytes when shorter), with statistics after the
// entries. Bytes past `length` are cut off.
Bytes MakeReply(std::uint8_t numNames, const std::string& name, std::size_t length,
                std::uint16_t transactionId = kId) {
  const std::size_t dataLength = 1 + 18 * std::size_t{numNames} + 46;
  Bytes reply(56 + std::max<std::size_t>(dataLength, 19), 0);
  reply[0] = static_cast<std::uint8_t>(transactionId >> 8);
  reply[1] = static_cast<std::uint8_t>(transactionId);
  reply[2] = 0x84;  // response, authoritative
  reply[7] = 0x01;  // ANCOUNT 1
  reply[12] = 0x20;
  std::fill(reply.begin() + 13, reply.begin() + 45, 'A');
  reply[13] = 'C';
  reply[14] = 'K';
  reply[47] = 0x21;  // NBSTAT
  reply[49] = 0x01;  // IN
  reply[54] = static_cast<std::uint8_t>(dataLength >> 8);
  reply[55] = static_cast<std::uint8_t>(dataLength);
  reply[56] = numNames;
  std::string padded = name;
  padded.resize(15, ' ');
  std::copy(padded.begin(), padded.end(), reply.begin() + 57);
  reply[72] = 0x20;  // suffix of the first entry
  reply.resize(length, 0);
  return reply;
}

// The full-length reply with one name, changed by `edit`.
Bytes Edited(void (*edit)(Bytes&)) {
  Bytes reply = MakeReply(1, "NAS", 57 + 18 + 46);
  edit(reply);
  return reply;
}

struct ParseCase {
  const char* Label;
  Bytes Reply;
  std::string Want;
};

// Test names show the label, not a dump of the case's bytes (pointers among them).
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.Label; }

class ParseNodeStatusReplyTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseNodeStatusReplyTest, TakesTheTrimmedFirstName) {
  EXPECT_EQ(ParseNodeStatusReply(GetParam().Reply, kId).Name, GetParam().Want);
}

Bytes WithSecondEntry(Bytes reply, const std::string& second) {
  std::copy(second.begin(), second.end(), reply.begin() + 75);
  reply[90] = 0x00;
  reply[91] = 0x80;  // group name
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ParseNodeStatusReplyTest,
    testing::Values(
        ParseCase{"Empty", {}, ""}, ParseCase{"HeaderOnly", MakeReply(1, "NAS", 56), ""},
        ParseCase{"Bytes57", MakeReply(1, "NAS", 57), ""},
        ParseCase{"Bytes74", MakeReply(1, "NAS", 74), ""},
        // The record says 65 bytes of data: a datagram that ends before them is no reply.
        ParseCase{"RecordCutOff", MakeReply(1, "NAS", 75), ""},
        ParseCase{"RecordCutOffByOne", MakeReply(1, "NAS", 120), ""},
        ParseCase{"WholeRecord", MakeReply(1, "NAS", 121), "NAS"},
        ParseCase{"NoStatistics", Edited([](Bytes& r) {
                    r.resize(75);
                    r[55] = 19;
                  }),
                  "NAS"},
        ParseCase{"NoNamesShort", MakeReply(0, "NAS", 60), ""},
        ParseCase{"NoNamesFull", MakeReply(0, "NAS", 75), ""},
        ParseCase{"NoNamesLong", MakeReply(0, "NAS", 300), ""},
        ParseCase{"SpacePadded", MakeReply(1, "OFFICE-PC", 121), "OFFICE-PC"},
        ParseCase{"FullLength", MakeReply(1, "ABCDEFGHIJKLMNO", 121), "ABCDEFGHIJKLMNO"},
        ParseCase{"InnerSpaces", MakeReply(1, "  MY  BOX ", 121), "MY  BOX"},
        ParseCase{"AllSpaces", MakeReply(1, "", 121), ""},
        ParseCase{"OtherWhiteSpace", MakeReply(1, "\t\n\vHOST\f\r", 121), "HOST"},
        ParseCase{"NulPadding", MakeReply(1, "ALPHA"s + std::string(10, '\0'), 121), "ALPHA"},
        ParseCase{"NulsAndSpacesAtBothEnds", MakeReply(1, "\0 \0BETA \0 "s, 121), "BETA"},
        ParseCase{"AllNuls", MakeReply(1, std::string(15, '\0'), 121), ""},
        // Control bytes inside the name never reach a record: no terminal escape, no NUL.
        ParseCase{"InnerNulsDropped", MakeReply(1, "AB\0\0CD"s, 121), "ABCD"},
        ParseCase{"TitleEscapeDropped", MakeReply(1, "\x1b]2;PWNED\x07X", 121), "]2;PWNEDX"},
        ParseCase{"PaddingBehindAControlByte", MakeReply(1, "PC   \x01", 121), "PC"},
        ParseCase{"PaddingBeforeAControlByte", MakeReply(1, "\x01 PC", 121), "PC"},
        ParseCase{"DelDropped",
                  MakeReply(1,
                            "A\x7f"
                            "B",
                            121),
                  "AB"},
        // Bytes that are not UTF-8 (an OEM code page, a raw C1 CSI) show as U+FFFD;
        // C1 controls in UTF-8 are dropped, bidirectional controls shown as escapes.
        ParseCase{"HighBytesReplaced",
                  MakeReply(1,
                            "\x9b"
                            "31m\xe9",
                            121),
                  "\ufffd31m\ufffd"},
        ParseCase{"C1AndBidiControls", MakeReply(1, "A\u009bB\u202eC ", 121),
                  "AB\u27e8U+202E\u27e9C"},
        ParseCase{"LaterEntryIgnored", WithSecondEntry(MakeReply(2, "FIRST", 200), "SECOND"),
                  "FIRST"},
        // Only the reply to our own query, in the form asked for, is believed.
        ParseCase{"OtherTransactionId", MakeReply(1, "PRINTER", 121, 0xbeef), ""},
        ParseCase{"TransactionIdByteSwapped", MakeReply(1, "PRINTER", 121, 0x1d4b), ""},
        ParseCase{"NotAResponse", Edited([](Bytes& r) { r[2] = 0x04; }), ""},
        ParseCase{"NoAnswers", Edited([](Bytes& r) { r[7] = 0; }), ""},
        ParseCase{"ManyAnswers", Edited([](Bytes& r) { r[6] = 1; }), "NAS"},
        ParseCase{"TypeNB", Edited([](Bytes& r) { r[47] = 0x20; }), ""},
        ParseCase{"TypeHighByte", Edited([](Bytes& r) { r[46] = 0x01; }), ""},
        ParseCase{"ClassChaos", Edited([](Bytes& r) { r[49] = 0x03; }), ""},
        ParseCase{"CompressedName", Edited([](Bytes& r) { r[12] = 0xc0; }), ""},
        ParseCase{"ScopedName", Edited([](Bytes& r) { r[45] = 0x03; }), ""},
        ParseCase{"DataLengthPastTheEnd", Edited([](Bytes& r) { r[54] = 0x01; }), ""},
        ParseCase{"NamesPastTheData", Edited([](Bytes& r) { r[56] = 4; }), ""},
        ParseCase{"DataTooShortForOneEntry", Edited([](Bytes& r) { r[55] = 18; }), ""}),
    [](const auto& info) { return std::string(info.param.Label); });

// One name entry: its suffix and whether it is a group name.
struct Entry {
  std::uint8_t Suffix;
  bool Group;
};

// A whole reply to kId holding `entries`, all named "HOST".
Bytes WithEntries(const std::vector<Entry>& entries) {
  Bytes reply =
      MakeReply(static_cast<std::uint8_t>(entries.size()), "HOST", 57 + 18 * entries.size() + 46);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 57 + 18 * i;
    std::fill(reply.begin() + static_cast<std::ptrdiff_t>(at),
              reply.begin() + static_cast<std::ptrdiff_t>(at + 15), ' ');
    std::copy_n("HOST", 4, reply.begin() + static_cast<std::ptrdiff_t>(at));
    reply[at + 15] = entries[i].Suffix;
    reply[at + 16] = entries[i].Group ? 0x80 : 0x00;
  }
  return reply;
}

TEST(ParseNodeStatusReplyTest, ReadsTheRolesFromEveryEntrysSuffix) {
  using identity::NetbiosRole;
  struct Case {
    const char* Label;
    std::vector<Entry> Entries;
    std::vector<NetbiosRole> Want;
  };
  const Case cases[] = {
      {"Workstation", {{0x00, false}}, {NetbiosRole::kWorkstation}},
      {"WorkgroupNameIsNoRole", {{0x00, true}}, {}},
      {"WindowsFileServer",
       {{0x00, false}, {0x00, true}, {0x20, false}},
       {NetbiosRole::kWorkstation, NetbiosRole::kFileServer}},
      {"DomainController",
       {{0x00, false}, {0x1c, true}, {0x1b, false}, {0x20, false}},
       {NetbiosRole::kWorkstation, NetbiosRole::kFileServer, NetbiosRole::kDomainController,
        NetbiosRole::kMasterBrowser}},
      {"UniqueDomainNameIsNoController", {{0x1c, false}}, {}},
      {"LocalMasterBrowserOnce",
       {{0x1d, false}, {0x1b, false}, {0x1d, false}},
       {NetbiosRole::kMasterBrowser}},
      {"OtherSuffixesAreNoRole", {{0x03, false}, {0x1e, true}, {0x6a, false}}, {}},
      // The roles come in the enumeration's order, whatever the entries' order.
      {"Sorted",
       {{0x20, false}, {0x00, false}},
       {NetbiosRole::kWorkstation, NetbiosRole::kFileServer}},
  };
  for (const Case& c : cases) {
    const NodeStatus status = ParseNodeStatusReply(WithEntries(c.Entries), kId);
    EXPECT_EQ(status.Name, "HOST") << c.Label;
    EXPECT_EQ(status.Roles, c.Want) << c.Label;
  }
  // A datagram that is not our reply has no roles either.
  Bytes other = WithEntries({{0x00, false}, {0x20, false}});
  other[0] ^= 0xff;
  EXPECT_EQ(ParseNodeStatusReply(other, kId), NodeStatus{});
}

// A UDP node-status responder on 127.0.0.1 for one query: records the request and
// answers with `reply` (or stays silent when there is none) from its own port or,
// when `replyFromOtherPort`, from a second socket.
class Responder {
 public:
  // Replies get the query's transaction id instead of their own.
  static constexpr bool kEchoId = true;

  explicit Responder(std::optional<Bytes> reply, bool echoId = false,
                     bool replyFromOtherPort = false)
      : sock_(BindLoopback()), other_(replyFromOtherPort ? BindLoopback() : -1), echoId_(echoId) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this, reply = std::move(reply)]() mutable { Serve(reply); });
  }
  ~Responder() {
    if (thread_.joinable()) thread_.join();
    ::close(sock_);
    if (other_ >= 0) ::close(other_);
  }
  std::uint16_t Port() const { return port_; }
  // The query received, once the responder has finished with it.
  const Bytes& Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  static int BindLoopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(lookup_testing::Host(1).ToUint32());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), 0);
    return fd;
  }

  void Serve(std::optional<Bytes>& reply) {
    pollfd p{sock_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return;  // bounded: the lookup gives up after 1 s
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    Bytes buffer(2048);
    const ssize_t n = ::recvfrom(sock_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    buffer.resize(static_cast<std::size_t>(n));
    request_ = std::move(buffer);
    if (!reply) return;
    if (echoId_ && request_.size() >= 2 && reply->size() >= 2) {
      (*reply)[0] = request_[0];
      (*reply)[1] = request_[1];
    }
    ::sendto(other_ >= 0 ? other_ : sock_, reply->data(), reply->size(), 0,
             reinterpret_cast<const sockaddr*>(&from), len);
  }

  int sock_;
  int other_;
  bool echoId_;
  std::uint16_t port_ = 0;
  Bytes request_;
  std::thread thread_;
};

// The name the lookup loop gives 127.77.0.1 when only NetBIOS can answer, at `port`:
// the name server and the multicast-DNS port refuse.
std::string NetbiosName(std::uint16_t port) {
  auto settings = lookup_testing::LoopbackSettings(
      "127.0.0.1:" + std::to_string(lookup_testing::FreePort()), port, lookup_testing::FreePort());
  return ResolveHostname(lookup_testing::Host(1), {}, settings);
}

TEST(NetbiosLookupTest, SendsTheRequestAndReadsTheReply) {
  Responder responder(MakeReply(3, "FILESERVER", 57 + 3 * 18 + 46), Responder::kEchoId);
  EXPECT_EQ(NetbiosName(responder.Port()), "FILESERVER");
  // Byte for byte the wildcard query, under its own transaction id.
  Bytes request = responder.Request();
  ASSERT_EQ(request.size(), kNodeStatusRequestSize);
  const auto expected = NodeStatusRequest(static_cast<std::uint16_t>(request[0] << 8 | request[1]));
  EXPECT_EQ(request, Bytes(expected.begin(), expected.end()));
}

TEST(NetbiosLookupTest, EveryQueryHasItsOwnTransactionId) {
  std::set<std::uint16_t> ids;
  for (int i = 0; i < 8; ++i) {
    Responder responder(MakeReply(1, "ANY", 121), Responder::kEchoId);
    EXPECT_EQ(NetbiosName(responder.Port()), "ANY");
    const Bytes& request = responder.Request();
    ASSERT_GE(request.size(), 2u);
    ids.insert(static_cast<std::uint16_t>(request[0] << 8 | request[1]));
  }
  // Eight draws of 16 bits repeat one another with a chance of about 1 in 2300.
  EXPECT_GE(ids.size(), 7u);
}

TEST(NetbiosLookupTest, CutsAnOversizedDatagramToTheBuffer) {
  Responder responder(MakeReply(1, "BIGREPLY", 1500), Responder::kEchoId);
  EXPECT_EQ(NetbiosName(responder.Port()), "BIGREPLY");
}

struct EmptyCase {
  const char* Label;
  std::optional<Bytes> Reply;
  bool EchoId;
  bool ReplyFromOtherPort;
};

void PrintTo(const EmptyCase& c, std::ostream* out) { *out << c.Label; }

class NetbiosLookupEmptyTest : public testing::TestWithParam<EmptyCase> {};

TEST_P(NetbiosLookupEmptyTest, GivesEmptyText) {
  Responder responder(GetParam().Reply, GetParam().EchoId, GetParam().ReplyFromOtherPort);
  EXPECT_EQ(NetbiosName(responder.Port()), "");
  EXPECT_EQ(responder.Request().size(), kNodeStatusRequestSize);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, NetbiosLookupEmptyTest,
    testing::Values(EmptyCase{"NoReply", std::nullopt, true, false},
                    EmptyCase{"ShortReply", MakeReply(1, "SHORT", 70), true, false},
                    EmptyCase{"NoNames", MakeReply(0, "NONE", 120), true, false},
                    // A fixed id is the right one only by chance.
                    EmptyCase{"WrongTransactionId", MakeReply(1, "GUESSED", 121), false, false},
                    EmptyCase{"ReplyFromAnotherPort", MakeReply(1, "STRANGER", 121), true, true}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(NetbiosLookupTest, RefusedPortGivesEmptyText) {
  // A port that was just free: nothing listens, so loopback answers with a refusal.
  EXPECT_EQ(NetbiosName(lookup_testing::FreePort()), "");
}

}  // namespace
}  // namespace resolver::detail
