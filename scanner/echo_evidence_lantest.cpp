// What the sweep itself learns of each device on a real test LAN (hosts in
// CMakeLists.txt): the TTL its echo reply arrives with (host 3 sends with 128, host 4
// with 255, the others with Linux's 64) and which device is the gateway of the scanned
// interface's default route (host 2). The ICMP group range is per network namespace, so
// the fixture opens it for the datagram engine and puts it back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "nic/nic.h"
#include "scanner/discovery.h"
#include "scanner/lan_test_support.h"
#include "testlan/testlan.h"

namespace scanner {
namespace {

constexpr const char* kGroupRange = "/proc/sys/net/ipv4/ping_group_range";

class EchoEvidenceLanTest : public testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    std::ifstream in(kGroupRange);
    std::getline(in, saved_);
    ASSERT_FALSE(saved_.empty());
    std::ofstream(kGroupRange) << "0 2147483647\n";
    iface_ = lan_testing::TestLanInterface();
    ASSERT_EQ(iface_.Name, testlan::Iface());
  }
  void TearDown() override {
    if (!saved_.empty()) std::ofstream(kGroupRange) << saved_ << '\n';
  }

  std::map<std::string, Device> ScanWith(PingEngine engine) {
    ScanConfig config = DefaultConfig(iface_);
    config.Ping = engine;
    std::map<std::string, Device> found;
    auto devices = Scan(config);
    EXPECT_TRUE(devices.has_value()) << devices.error().Message();
    if (!devices) return found;
    for (Device& device : *devices) found.emplace(device.IP.String(), std::move(device));
    return found;
  }

  nic::Interface iface_;

 private:
  std::string saved_;
};

TEST_F(EchoEvidenceLanTest, TheKernelNamesTheDefaultRoutesGateway) {
  const auto link = nic::FindLink(iface_.Name);
  ASSERT_TRUE(link.has_value());
  const auto gateway = nic::DefaultGateway(link->Index);
  ASSERT_TRUE(gateway.has_value()) << gateway.error().Message();
  EXPECT_EQ(*gateway, nic::IPv4Address::Parse(testlan::HostAddr(2)));
  // No default route leaves by the loopback interface.
  const auto loopback = nic::FindLink("lo");
  ASSERT_TRUE(loopback.has_value());
  EXPECT_EQ(nic::DefaultGateway(loopback->Index).value_or(nic::IPv4Address()), std::nullopt);
}

TEST_F(EchoEvidenceLanTest, EachDeviceCarriesItsEchoTTLAndTheGatewayIsMarked) {
  using TTL = std::optional<std::uint8_t>;
  const std::map<int, TTL> sent = {
      {1, 64},  // the scanner itself
      {2, 64}, {3, 128},          {4, 255},
      {5, 64}, {6, std::nullopt},  // silent: found by ARP, no echo reply
  };
  for (const PingEngine engine : {PingEngine::kSocket, PingEngine::kRaw, PingEngine::kSystem}) {
    SCOPED_TRACE(PingEngineName(engine));
    auto found = ScanWith(engine);
    ASSERT_EQ(found.size(), sent.size());
    for (const auto& [host, ttl] : sent) {
      const std::string ip = testlan::HostAddr(host);
      ASSERT_TRUE(found.contains(ip)) << ip;
      const identity::Evidence& evidence = found[ip].Evidence;
      // The ping command's output is not read for it.
      EXPECT_EQ(evidence.EchoTtl, engine == PingEngine::kSystem ? std::nullopt : ttl) << ip;
      EXPECT_EQ(evidence.IsGateway, host == 2) << ip;
    }
  }
}

}  // namespace
}  // namespace scanner
