// Hostname resolution against the hosts of a test LAN (see the host list in
// CMakeLists.txt): real reverse DNS through the namespace's resolver and real
// node-status responders.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "resolver/hostname.h"
#include "testlan/testlan.h"

namespace resolver {
namespace {

std::string host(int n) { return testlan::Prefix() + "." + std::to_string(n); }

struct NameCase {
  const char* label;
  int host;
  std::string want;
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
  EXPECT_EQ(ResolveHostname(host(GetParam().host)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ResolveHostnameLanTest, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ResolveHostnameLanTest, ConcurrentCallsEachGetTheirOwnName) {
  // As a scan does it: every host resolved at the same time.
  std::vector<std::string> got(std::size(kNames));
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      callers.emplace_back([i, &got] { got[i] = ResolveHostname(host(kNames[i].host)); });
    }
  }
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    EXPECT_EQ(got[i], kNames[i].want) << kNames[i].label;
  }
}

TEST(NetbiosLookupLanTest, AnswersOnlyWhereAResponderReplies) {
  const struct {
    const char* label;
    int host;
    std::string want;
  } cases[] = {
      {"Responder", 3, "BRAVO"}, {"DelayedResponder", 5, "DELTA"}, {"PortRefused", 4, ""},
      {"PortDropped", 8, ""},    {"ReplyPastTheLimit", 9, ""},     {"NoHostAtAll", 250, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NetbiosLookup(host(c.host)), c.want) << c.label;
}

}  // namespace
}  // namespace resolver
