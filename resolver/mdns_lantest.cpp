// Multicast-DNS names against the hosts of a test LAN (see the host list in
// CMakeLists.txt): real Avahi daemons, which also announce themselves unasked, and
// responders that answer only by multicast, only direct questions, or only wrongly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "resolver/hostname.h"
#include "resolver/mdns.h"
#include "testlan/testlan.h"

namespace resolver {
namespace {

nic::IPv4Address Host(int n) { return *nic::IPv4Address::Parse(testlan::HostAddr(n)); }

// The name multicast DNS alone gives the host: the name server and the NetBIOS port
// asked are ones that refuse (discard, port 9).
std::string QueryMdnsName(nic::IPv4Address host) {
  LookupSettings settings;
  settings.NameServers = "127.0.0.1:9";
  settings.NetbiosPort = 9;
  return ResolveHostname(host, {}, settings);
}

struct NameCase {
  const char* Label;
  int Host;
  std::string Want;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.Label; }

// What multicast DNS alone must give every host.
const NameCase kMdnsNames[] = {
    {"Avahi", 2, "avahi-two.local"},          {"AnotherAvahi", 3, "avahi-three.local"},
    {"MulticastOnly", 4, "mcast-four.local"}, {"DirectQuestionsOnly", 5, "unicast-five.local"},
    {"WrongAndMalformedRecordsOnly", 6, ""},  {"NoResponder", 7, ""},
    {"NameWithMarkup", 12, "<b>x</b>.local"}, {"NoHostAtAll", 250, ""},
};

class QueryMdnsNameLanTest : public testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override { BVX_REQUIRE_TEST_LAN(); }
};

TEST_P(QueryMdnsNameLanTest, GivesTheHostsOwnName) {
  EXPECT_EQ(QueryMdnsName(Host(GetParam().Host)), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(Hosts, QueryMdnsNameLanTest, testing::ValuesIn(kMdnsNames),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST(QueryMdnsNameLanTest, ConcurrentLookupsNeverTakeAnotherHostsName) {
  BVX_REQUIRE_TEST_LAN();
  // As a scan does it: every host at once, while all multicast answers and Avahi's
  // own announcements reach every lookup's listener. Twice, so the second round runs
  // while the daemons answer the first one's questions by multicast too.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> got(std::size(kMdnsNames));
    {
      std::vector<std::jthread> callers;
      for (std::size_t i = 0; i < std::size(kMdnsNames); ++i) {
        callers.emplace_back([i, &got] { got[i] = QueryMdnsName(Host(kMdnsNames[i].Host)); });
      }
    }
    for (std::size_t i = 0; i < std::size(kMdnsNames); ++i) {
      EXPECT_EQ(got[i], kMdnsNames[i].Want) << kMdnsNames[i].Label << " round " << round;
    }
  }
}

// What ResolveHostname must give: the first of the three racers with a name.
const NameCase kRaceNames[] = {
    {"MdnsBeatsSlowNetbiosAndHungDns", 9, "mdns-nine.local"},
    {"NetbiosBeatsSlowMdnsAndHungDns", 10, "TEN"},
    {"DnsBeatsSlowNetbiosAndSlowMdns", 11, "eleven.test.lan"},
    {"NothingAnswersUntilTheDeadline", 8, ""},
    {"MdnsOnlyAvahi", 2, "avahi-two.local"},
    {"MdnsOnlyMulticast", 4, "mcast-four.local"},
    {"MarkupShownLiterally", 12, "<b>x</b>.local"},
};

class ResolveHostnameMdnsLanTest : public testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override { BVX_REQUIRE_TEST_LAN(); }
};

TEST_P(ResolveHostnameMdnsLanTest, GivesTheFirstName) {
  EXPECT_EQ(ResolveHostname(Host(GetParam().Host)), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ResolveHostnameMdnsLanTest, testing::ValuesIn(kRaceNames),
                         [](const auto& info) { return std::string(info.param.Label); });

// A socket on the scanner's own port 5353, as a responder (Avahi, mDNSResponder)
// holds it.
class PortHolder {
 public:
  explicit PortHolder(bool shares) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int one = 1;
    if (shares) {
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(5353);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool Bound() const { return bound_; }

  // The one-byte "x" datagrams that arrive within `ms` of the last one; multicast
  // traffic to the group port, which every socket on the port hears, aside.
  int DrainMarks(int ms) {
    int count = 0;
    char buf[1500];
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
      if (::recv(fd_, buf, sizeof(buf), 0) == 1 && buf[0] == 'x') ++count;
    }
    return count;
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(MdnsPortSharingLanTest, ALookupNeverTakesUnicastFromTheResponderHoldingThePort) {
  BVX_REQUIRE_TEST_LAN();
  PortHolder holder(/*shares=*/true);
  ASSERT_TRUE(holder.Bound());
  // Host 6 answers only wrongly, so the lookup listens for its whole time limit.
  std::string got = "unset";
  std::jthread lookup([&] { got = QueryMdnsName(Host(6)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Unicast datagrams to the machine's own port while the lookup listens on it.
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_port = htons(5353);
  ::inet_pton(AF_INET, testlan::HostAddr(1).c_str(), &self.sin_addr);
  constexpr int kSent = 20;
  for (int i = 0; i < kSent; ++i) {
    // From a new port each time: the kernel spreads senders over sockets that share
    // one address by their ports.
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&self), sizeof(self));
    ::close(sender);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  lookup.join();
  EXPECT_EQ(got, "");
  EXPECT_EQ(holder.DrainMarks(200), kSent);
}

TEST(MdnsPortSharingLanTest, APortThatCannotBeSharedOnlyLosesMulticastAnswers) {
  BVX_REQUIRE_TEST_LAN();
  PortHolder holder(/*shares=*/false);
  ASSERT_TRUE(holder.Bound());
  EXPECT_EQ(QueryMdnsName(Host(5)), "unicast-five.local");
  EXPECT_EQ(QueryMdnsName(Host(2)), "avahi-two.local");
  EXPECT_EQ(QueryMdnsName(Host(4)), "");  // answers only to the group port, held
}

}  // namespace
}  // namespace resolver
