// Hostname resolution against the hosts of a test LAN (see the host list in
// CMakeLists.txt): real reverse DNS through the namespace's resolver and real
// node-status responders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "resolver/hostname.h"
#include "testlan/testlan.h"

namespace resolver {
namespace {

std::string Host(int n) { return testlan::Prefix() + "." + std::to_string(n); }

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

TEST(ResolveHostnameLanTest, ConcurrentCallsEachGetTheirOwnName) {
  // As a scan does it: every host resolved at the same time.
  std::vector<std::string> got(std::size(kNames));
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      callers.emplace_back([i, &got] { got[i] = ResolveHostname(Host(kNames[i].Host)); });
    }
  }
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    EXPECT_EQ(got[i], kNames[i].Want) << kNames[i].Label;
  }
}

// Threads of this process, as the kernel counts them.
int ProcessThreads() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(HostnameResolverLanTest, HungLookupsAreCappedAndJoinedByTheirOwner) {
  // As a scan of a LAN whose reverse lookups all hang: many callers at once, each
  // resolving hosts whose name server never answers, one of them with a NetBIOS name.
  constexpr int kCallers = 64;
  constexpr int kRounds = 3;
  const int before = ProcessThreads();
  auto resolver = std::make_unique<HostnameResolver>();
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([i, &resolver] {
        const int n = i % 2 == 0 ? 6 : 7;
        for (int round = 0; round < kRounds; ++round) {
          EXPECT_EQ(resolver->Resolve(Host(n)), n == 6 ? "ECHO" : "") << Host(n);
        }
      });
    }
  }
  const auto resolved = std::chrono::steady_clock::now();
  const int lingering = ProcessThreads() - before;
  const std::size_t owned = resolver->ThreadCount();
  // The destructor waits for the lookups still hanging.
  resolver.reset();
  const auto destroyed = std::chrono::steady_clock::now();
  const int left = ProcessThreads() - before;
  std::printf(
      "%d resolutions of hung hosts from %d callers took %.1f s; afterwards %d threads "
      "(%zu racers still running in the resolver, cap %zu lookups); the destructor waited %.1f s; "
      "%d threads after it\n",
      kCallers * kRounds, kCallers, std::chrono::duration<double>(resolved - started).count(),
      lingering, owned, kMaxOutstandingLookups,
      std::chrono::duration<double>(destroyed - resolved).count(), left);
  // Without the cap every hung lookup of every call would still hold a thread.
  EXPECT_LE(owned, kMaxOutstandingLookups + kCallers);
  EXPECT_LE(lingering, static_cast<int>(kMaxOutstandingLookups) + kCallers);
  // Hung lookups of the process-wide resolver from earlier tests may end meanwhile.
  EXPECT_LE(left, 0) << "a lookup thread outlived its resolver";
}

TEST(NetbiosLookupLanTest, AnswersOnlyWhereAResponderReplies) {
  const struct {
    const char* Label;
    int Host;
    std::string Want;
  } cases[] = {
      {"Responder", 3, "BRAVO"}, {"DelayedResponder", 5, "DELTA"}, {"PortRefused", 4, ""},
      {"PortDropped", 8, ""},    {"ReplyPastTheLimit", 9, ""},     {"NoHostAtAll", 250, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NetbiosLookup(Host(c.Host)), c.Want) << c.Label;
}

}  // namespace
}  // namespace resolver
