#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "testlan/nbstat_reply.h"
#include "testlan/testlan.h"

namespace testlan {
namespace {

// Sends one node-status request to addr:137 and returns the reply, if one comes within
// 2 seconds.
std::optional<std::vector<std::uint8_t>> QueryNodeStatus(const std::string& addr) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int Fd;
    ~Closer() { ::close(Fd); }
  } closer{fd};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(137);
  if (::inet_pton(AF_INET, addr.c_str(), &to.sin_addr) != 1) return std::nullopt;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  std::vector<std::uint8_t> request = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x20, 'C', 'K'};
  request.insert(request.end(), 30, 'A');
  request.insert(request.end(), {0, 0x00, 0x21, 0x00, 0x01});
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 2000) != 1) return std::nullopt;
  std::vector<std::uint8_t> reply(1024);
  const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
  if (n <= 0) return std::nullopt;
  reply.resize(static_cast<std::size_t>(n));
  return reply;
}

TEST(TestLan, DescribesTheLanItRunsIn) {
  ASSERT_GT(Id(), 0) << "run through run-in-lan.sh";
  EXPECT_EQ(Prefix(), "10.77." + std::to_string(Id()));
  EXPECT_EQ(Iface(), "lan0");
  EXPECT_EQ(HostAddr(7), Prefix() + ".7");
  char mac[32];
  std::snprintf(mac, sizeof mac, "00:03:93:77:%02x:08", Id());
  EXPECT_EQ(DefaultMAC(8), mac);
  std::snprintf(mac, sizeof mac, "b8:27:eb:77:%02x:09", Id());
  EXPECT_EQ(DefaultMAC(9), mac);
}

TEST(TestLan, AddedHostRunsItsResponderUntilDeleted) {
  ASSERT_TRUE(AddHost("30,mac=02:00:5e:00:30:30,netbios=ADDED@100"));
  EXPECT_FALSE(AddHost("30")) << "a host number is taken once";

  const auto reply = QueryNodeStatus(HostAddr(30));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 57u + 18 + 46);
  EXPECT_EQ(reply->at(56), 1) << "NUM_NAMES";
  EXPECT_EQ(std::string(reply->begin() + 57, reply->begin() + 72), "ADDED          ");
  EXPECT_EQ(std::vector<std::uint8_t>(reply->begin() + 75, reply->begin() + 81),
            (std::vector<std::uint8_t>{0x02, 0x00, 0x5e, 0x00, 0x30, 0x30}))
      << "the statistics carry the host's MAC";

  ASSERT_TRUE(DelHost(30));
  EXPECT_FALSE(QueryNodeStatus(HostAddr(30)).has_value());
  EXPECT_FALSE(DelHost(30)) << "already gone";
}

TEST(TestLan, HostWithoutResponderRefusesNodeStatus) {
  EXPECT_FALSE(QueryNodeStatus(HostAddr(2)).has_value());
}

}  // namespace
}  // namespace testlan
