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
#include <string>
#include <thread>
#include <vector>

#include "resolver/hostname.h"

namespace resolver::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

TEST(NodeStatusRequestTest, IsTheWildcardQueryByteForByte) {
  const Bytes expected = {
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // header
      0x20, 0x43, 0x4b, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
      0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
      0x41, 0x41, 0x41, 0x00,  // "*" in first-level encoding,
                               // empty scope
      0x00, 0x21, 0x00, 0x01,  // NBSTAT, IN
  };
  const auto request = NodeStatusRequest();
  EXPECT_EQ(Bytes(request.begin(), request.end()), expected);
}

// A node-status reply of `length` bytes whose first name entry starts with `name`
// (padded with spaces to 15 bytes when shorter). Bytes past `length` are cut off.
Bytes MakeReply(std::uint8_t numNames, const std::string& name, std::size_t length,
                std::uint16_t transactionId = 1) {
  Bytes reply(57 + 18 * std::max<std::size_t>(numNames, 1) + 46, 0);
  reply[0] = static_cast<std::uint8_t>(transactionId >> 8);
  reply[1] = static_cast<std::uint8_t>(transactionId);
  reply[2] = 0x84;  // response, authoritative
  reply[7] = 0x01;  // ANCOUNT 1
  reply[56] = numNames;
  std::string padded = name;
  padded.resize(15, ' ');
  std::copy(padded.begin(), padded.end(), reply.begin() + 57);
  reply[72] = 0x20;  // suffix of the first entry
  reply.resize(length, 0);
  return reply;
}

struct ParseCase {
  const char* Label;
  Bytes Reply;
  std::string Want;
};

class ParseNodeStatusReplyTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseNodeStatusReplyTest, TakesTheTrimmedFirstName) {
  EXPECT_EQ(ParseNodeStatusReply(GetParam().Reply), GetParam().Want);
}

Bytes WithSecondEntry(Bytes reply, const std::string& second) {
  std::copy(second.begin(), second.end(), reply.begin() + 75);
  reply[90] = 0x00;
  reply[91] = 0x80;  // group name
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ParseNodeStatusReplyTest,
    testing::Values(ParseCase{"Empty", {}, ""},
                    ParseCase{"HeaderOnly", MakeReply(1, "NAS", 56), ""},
                    ParseCase{"Bytes57", MakeReply(1, "NAS", 57), ""},
                    ParseCase{"Bytes74", MakeReply(1, "NAS", 74), ""},
                    ParseCase{"Bytes75", MakeReply(1, "NAS", 75), "NAS"},
                    ParseCase{"NoNamesShort", MakeReply(0, "NAS", 60), ""},
                    ParseCase{"NoNamesFull", MakeReply(0, "NAS", 75), ""},
                    ParseCase{"NoNamesLong", MakeReply(0, "NAS", 300), ""},
                    ParseCase{"SpacePadded", MakeReply(1, "OFFICE-PC", 75), "OFFICE-PC"},
                    ParseCase{"FullLength", MakeReply(1, "ABCDEFGHIJKLMNO", 75), "ABCDEFGHIJKLMNO"},
                    ParseCase{"InnerSpaces", MakeReply(1, "  MY  BOX ", 75), "MY  BOX"},
                    ParseCase{"AllSpaces", MakeReply(1, "", 75), ""},
                    ParseCase{"OtherWhiteSpace", MakeReply(1, "\t\n\vHOST\f\r", 75), "HOST"},
                    ParseCase{"NulBytesKept", MakeReply(1, "AB\0\0CD"s, 75), "AB\0\0CD"s},
                    ParseCase{"NulPaddingKept", MakeReply(1, std::string(15, '\0'), 75),
                              std::string(15, '\0')},
                    ParseCase{"OtherTransactionId", MakeReply(1, "PRINTER", 75, 0xbeef), "PRINTER"},
                    ParseCase{"LaterEntryIgnored",
                              WithSecondEntry(MakeReply(2, "FIRST", 200), "SECOND"), "FIRST"}),
    [](const auto& info) { return std::string(info.param.Label); });

// A UDP node-status responder on 127.0.0.1 for one query: records the request and
// answers with `reply` (or stays silent when there is none) from its own port or,
// when `replyFromOtherPort`, from a second socket.
class Responder {
 public:
  explicit Responder(std::optional<Bytes> reply, bool replyFromOtherPort = false)
      : sock_(BindLoopback()), other_(replyFromOtherPort ? BindLoopback() : -1) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this, reply = std::move(reply)] { Serve(reply); });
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
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), 0);
    return fd;
  }

  void Serve(const std::optional<Bytes>& reply) {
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
    ::sendto(other_ >= 0 ? other_ : sock_, reply->data(), reply->size(), 0,
             reinterpret_cast<const sockaddr*>(&from), len);
  }

  int sock_;
  int other_;
  std::uint16_t port_ = 0;
  Bytes request_;
  std::thread thread_;
};

TEST(NetbiosLookupTest, SendsTheRequestAndReadsTheReply) {
  Responder responder(MakeReply(3, "FILESERVER", 75 + 2 * 18 + 46));
  EXPECT_EQ(NetbiosLookupAt("127.0.0.1", responder.Port()), "FILESERVER");
  const auto request = NodeStatusRequest();
  EXPECT_EQ(responder.Request(), Bytes(request.begin(), request.end()));
}

TEST(NetbiosLookupTest, CutsAnOversizedDatagramToTheBuffer) {
  Responder responder(MakeReply(1, "BIGREPLY", 1500));
  EXPECT_EQ(NetbiosLookupAt("127.0.0.1", responder.Port()), "BIGREPLY");
}

struct EmptyCase {
  const char* Label;
  std::optional<Bytes> Reply;
  bool ReplyFromOtherPort;
};

class NetbiosLookupEmptyTest : public testing::TestWithParam<EmptyCase> {};

TEST_P(NetbiosLookupEmptyTest, GivesEmptyText) {
  Responder responder(GetParam().Reply, GetParam().ReplyFromOtherPort);
  EXPECT_EQ(NetbiosLookupAt("127.0.0.1", responder.Port()), "");
  EXPECT_EQ(responder.Request().size(), kNodeStatusRequestSize);
}

INSTANTIATE_TEST_SUITE_P(Replies, NetbiosLookupEmptyTest,
                         testing::Values(EmptyCase{"NoReply", std::nullopt, false},
                                         EmptyCase{"ShortReply", MakeReply(1, "SHORT", 70), false},
                                         EmptyCase{"NoNames", MakeReply(0, "NONE", 120), false},
                                         EmptyCase{"ReplyFromAnotherPort",
                                                   MakeReply(1, "STRANGER", 75), true}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST(NetbiosLookupTest, RefusedPortGivesEmptyText) {
  // A port that was just free: nothing listens, so loopback answers with a refusal.
  std::uint16_t port = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    ::close(fd);
  }
  EXPECT_EQ(NetbiosLookupAt("127.0.0.1", port), "");
}

TEST(NetbiosLookupTest, TextThatIsNotAnIPv4LiteralGivesEmptyText) {
  // None of these may reach the network: no name lookups, no IPv6, no injected port.
  for (const char* addr : {"", "::1", "fe80::1", "[::1]", "localhost", "127.0.0.1:80", "127.0.0.1 ",
                           "127.1", "300.1.1.1"}) {
    EXPECT_EQ(NetbiosLookup(addr), "") << addr;
  }
}

}  // namespace
}  // namespace resolver::detail
