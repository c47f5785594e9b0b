// Hostname resolution against the hosts of a test LAN (see the host list in
// CMakeLists.txt): real reverse DNS through the namespace's resolver and real
// node-status responders.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "resolver/hostname.h"
#include "testlan/testlan.h"

namespace resolver {
namespace {

nic::IPv4Address Host(int n) {
  return *nic::IPv4Address::Parse(testlan::Prefix() + "." + std::to_string(n));
}

struct NameCase {
  const char* Label;
  int Host;
  std::string Want;
};

// Every host of the LAN with the name ResolveHostname must give it.
const NameCase kNames[] = {
    {"DnsNamed", 2, "alpha.test.lan"},
    {"NetbiosNamed", 3, "BRAVO"},
    {"Nameless", 4, ""},
    {"DnsBeatsLateNetbios", 5, "charlie.test.lan"},
    {"NetbiosBeatsHungDns", 6, "ECHO"},
    {"HungDnsWithoutNetbiosEndsAtTheDeadline", 7, ""},
    {"DroppedNetbiosWithoutDns", 8, ""},
    {"DnsBeatsNetbiosPastItsLimit", 9, "foxtrot.test.lan"},
};

class ResolveHostnameLanTest : public testing::TestWithParam<NameCase> {};

TEST_P(ResolveHostnameLanTest, GivesTheFirstName) {
  EXPECT_EQ(ResolveHostname(Host(GetParam().Host)), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ResolveHostnameLanTest, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST(HostnameLookupsLanTest, OneLoopNamesEveryHostAtOnce) {
  // As a scan does it: every host asked at the same time, on one loop.
  auto lookups = StartHostnameLookups();
  ASSERT_TRUE(lookups.has_value()) << lookups.error().Message();
  std::mutex mu;
  std::condition_variable_any answered;
  std::map<nic::IPv4Address, std::string> got;
  for (const auto& c : kNames) {
    (*lookups)->Resolve(Host(c.Host), [&](nic::IPv4Address ip, std::string name) {
      {
        std::lock_guard lock(mu);
        got[ip] = std::move(name);
      }
      answered.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    // Bounded against a hang; each answer comes within its 3 s deadline.
    answered.wait_for(lock, std::chrono::seconds(60),
                      [&] { return got.size() == std::size(kNames); });
  }
  lookups->reset();
  for (const auto& c : kNames) EXPECT_EQ(got[Host(c.Host)], c.Want) << c.Label;
}

}  // namespace
}  // namespace resolver
