// The name-lookup loop against real sockets on loopback: responders on 127.77.0.N and a
// name server on 127.0.0.1 that answers late or never. No packet leaves the machine.
#include "resolver/hostname.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "resolver/lookup_test_support.h"

namespace resolver {
namespace {

using namespace std::chrono_literals;
using lookup_testing::Bytes;
using lookup_testing::FreePort;
using lookup_testing::Host;
using lookup_testing::LoopbackSettings;
using lookup_testing::NameServer;
using lookup_testing::Responder;

TEST(DNSNameTest, RemovesExactlyOneTrailingDotAndCleansTheName) {
  struct Case {
    std::optional<std::string> FirstName;
    std::string Name;
  };
  const Case cases[] = {
      {"nas.home.lan.", "nas.home.lan"},
      {"nas.home.lan", "nas.home.lan"},
      {"two.dots..", "two.dots."},
      {"Mixed.Case.EXAMPLE.", "Mixed.Case.EXAMPLE"},
      {".", ""},
      {"", ""},
      {std::nullopt, ""},
      // A PTR record is any bytes: a terminal title escape loses its ESC and BEL.
      {"evil\x1b]2;owned\x07.lan.", "evil]2;owned.lan"},
      {std::string("nul\0\x7f\x01\x1f.lan", 11), "nul.lan"},
      // C1 controls go too; bidirectional controls show as escapes, bad UTF-8 as U+FFFD.
      {"caf\xc3\xa9\xc2\x9b.lan", "caf\xc3\xa9.lan"},
      {"invoice\u202egpj.exe.", "invoice\u27e8U+202E\u27e9gpj.exe"},
      {"caf\xe9.lan", "caf\ufffd.lan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::DNSName(c.FirstName), c.Name) << c.FirstName.value_or("(failed)");
  }
}

// Waits (up to a minute, against a hang) until `done` holds.
template <class Pred>
bool WaitUntil(Pred done) {
  for (int i = 0; i < 60000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

// One host's racers: nullopt refuses the port, "" holds it and never answers.
struct HostCase {
  const char* Label;
  std::optional<std::string> DNS;  // nullopt: the name server never answers
  std::chrono::milliseconds DNSDelay{};
  std::optional<std::string> Netbios;
  std::chrono::milliseconds NetbiosDelay{};
  std::optional<std::string> Mdns;
  std::string Want;
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.Label; }

const HostCase kHosts[] = {
    {"DnsNamed", "alpha.test.", {}, std::nullopt, {}, std::nullopt, "alpha.test"},
    {"NetbiosBeatsHungDns", std::nullopt, {}, "BRAVO", {}, std::nullopt, "BRAVO"},
    {"MdnsBeatsHungDns", std::nullopt, {}, "", {}, "charlie.local", "charlie.local"},
    {"DnsBeatsLateNetbios", "delta.test", {}, "LATE", 300ms, std::nullopt, "delta.test"},
    {"NetbiosBeatsLateDns", "late.test", 300ms, "ECHO", {}, "", "ECHO"},
    {"HungDnsAndSilentPortsEndAtTheDeadline", std::nullopt, {}, "", {}, "", ""},
    {"EmptyNetbiosNameIsNoAnswer", "foxtrot.test", 200ms, "   ", {}, std::nullopt, "foxtrot.test"},
};

class LookupLoopTest : public testing::TestWithParam<HostCase> {};

TEST_P(LookupLoopTest, GivesTheFirstNonEmptyName) {
  const HostCase& c = GetParam();
  const nic::IPv4Address host = Host(2);
  std::map<nic::IPv4Address, std::string> names;
  if (c.DNS) names[host] = *c.DNS;
  NameServer dns(names, c.DNSDelay);
  const std::uint16_t netbiosPort = FreePort();
  const std::uint16_t mdnsPort = FreePort();
  std::optional<Responder> netbios;
  if (c.Netbios) {
    netbios.emplace(
        host, netbiosPort,
        [name = *c.Netbios](const Bytes& q) {
          return name.empty() ? Bytes{} : lookup_testing::NodeStatusAnswer(q, name);
        },
        c.NetbiosDelay);
  }
  std::optional<Responder> mdns;
  if (c.Mdns) {
    mdns.emplace(host, mdnsPort, [name = *c.Mdns, host](const Bytes& q) {
      return name.empty() ? Bytes{} : lookup_testing::PointerAnswer(q, host, name);
    });
  }
  auto settings = LoopbackSettings(dns.Address(), netbiosPort, mdnsPort);
  settings.Deadline = 1500ms;
  EXPECT_EQ(ResolveHostname(host, {}, settings), c.Want);
}

INSTANTIATE_TEST_SUITE_P(Hosts, LookupLoopTest, testing::ValuesIn(kHosts),
                         [](const auto& info) { return std::string(info.param.Label); });

// One host's racers as for the first name, and what the names sink is told once the
// race has ended: every name with its source, and the NetBIOS roles.
struct NamesCase {
  const char* Label;
  HostCase Racers;
  std::string FirstName;  // empty: whichever racer answers first
  std::vector<identity::SourcedName> Names;
  std::vector<identity::NetbiosRole> Roles;
  HostnameLookups::Listen Listen = HostnameLookups::Listen::kAllRacers;
};

void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.Label; }

using identity::NameSource;
const NamesCase kNamesCases[] = {
    {"EveryRacerNamesIt",
     {"", "alpha.test.", {}, "ALPHA", 300ms, "alpha.local", ""},
     "",
     {{NameSource::kDns, "alpha.test"},
      {NameSource::kMdns, "alpha.local"},
      {NameSource::kNetbios, "ALPHA"}},
     {identity::NetbiosRole::kWorkstation}},
    // The first name is the answer at once; the late NetBIOS name still comes.
    {"LateNetbiosAfterTheAnswer",
     {"", "bravo.test", {}, "BRAVO", 400ms, std::nullopt, ""},
     "bravo.test",
     {{NameSource::kDns, "bravo.test"}, {NameSource::kNetbios, "BRAVO"}},
     {identity::NetbiosRole::kWorkstation}},
    // The hung reverse lookup is waited for until the deadline, no longer.
    {"HungDnsUntilTheDeadline",
     {"", std::nullopt, {}, "CHARLIE", {}, "", ""},
     "CHARLIE",
     {{NameSource::kNetbios, "CHARLIE"}},
     {identity::NetbiosRole::kWorkstation}},
    {"AllRefused", {"", "", {}, std::nullopt, {}, std::nullopt, ""}, "", {}, {}},
    // Told the first name only, with its source, as the race ends at its answer.
    {"FirstNameOnly",
     {"", "bravo.test", {}, "BRAVO", 400ms, std::nullopt, ""},
     "bravo.test",
     {{NameSource::kDns, "bravo.test"}},
     {},
     HostnameLookups::Listen::kFirstName},
};

class NamesSinkTest : public testing::TestWithParam<NamesCase> {};

TEST_P(NamesSinkTest, ToldEveryNameWithItsSourceAfterTheAnswer) {
  const NamesCase& c = GetParam();
  const HostCase& r = c.Racers;
  const nic::IPv4Address host = Host(2);
  std::map<nic::IPv4Address, std::string> names;
  if (r.DNS && !r.DNS->empty()) names[host] = *r.DNS;
  // An empty DNS name: the name server is refused (no server at the port).
  std::optional<NameServer> dns;
  if (!r.DNS || !r.DNS->empty()) dns.emplace(names, r.DNSDelay);
  const std::uint16_t netbiosPort = FreePort();
  const std::uint16_t mdnsPort = FreePort();
  std::optional<Responder> netbios;
  if (r.Netbios) {
    netbios.emplace(
        host, netbiosPort,
        [name = *r.Netbios](const Bytes& q) { return lookup_testing::NodeStatusAnswer(q, name); },
        r.NetbiosDelay);
  }
  std::optional<Responder> mdns;
  if (r.Mdns) {
    mdns.emplace(host, mdnsPort, [name = *r.Mdns, host](const Bytes& q) {
      return name.empty() ? Bytes{} : lookup_testing::PointerAnswer(q, host, name);
    });
  }
  auto settings = LoopbackSettings(dns ? dns->Address() : "127.0.0.1:" + std::to_string(FreePort()),
                                   netbiosPort, mdnsPort);
  settings.Deadline = 1500ms;
  auto lookups = StartHostnameLookups(settings);
  ASSERT_TRUE(lookups.has_value()) << lookups.error().Message();

  std::mutex mu;
  std::vector<std::string> events;  // "done <name>", "names"
  std::vector<identity::SourcedName> told;
  std::vector<identity::NetbiosRole> roles;
  (*lookups)->OnNames(
      [&](nic::IPv4Address ip, std::vector<identity::SourcedName> got,
          std::vector<identity::NetbiosRole> gotRoles) {
        EXPECT_EQ(ip, host);
        std::lock_guard lock(mu);
        events.push_back("names");
        told = std::move(got);
        roles = std::move(gotRoles);
      },
      c.Listen);
  (*lookups)->Resolve(host, [&](nic::IPv4Address, std::string name) {
    std::lock_guard lock(mu);
    events.push_back("done " + name);
  });
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return events.size() == 2;
  }));
  std::lock_guard lock(mu);
  ASSERT_TRUE(events[0].starts_with("done ")) << "the answer comes first";
  if (!c.FirstName.empty()) {
    EXPECT_EQ(events[0], "done " + c.FirstName);
  }
  if (c.Names.empty()) {
    EXPECT_EQ(events[0], "done ");
  }
  EXPECT_EQ(events[1], "names");
  // Arrival order is the racers' business; each source once.
  const auto bySource = [](const identity::SourcedName& a, const identity::SourcedName& b) {
    return a.Source < b.Source;
  };
  std::ranges::sort(told, bySource);
  EXPECT_EQ(told, c.Names);
  EXPECT_EQ(roles, c.Roles);
  if (!c.FirstName.empty() || c.Names.empty()) return;
  // The answer was one of the names.
  EXPECT_TRUE(std::ranges::any_of(
      c.Names, [&](const identity::SourcedName& n) { return events[0] == "done " + n.Name; }));
}

INSTANTIATE_TEST_SUITE_P(Hosts, NamesSinkTest, testing::ValuesIn(kNamesCases),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST(LookupLoopTest, AllRefusedEndsBeforeTheDeadline) {
  // The name server, NetBIOS and multicast DNS all refuse: the race ends with the last
  // refusal, long before its one-hour deadline.
  auto settings =
      LoopbackSettings("127.0.0.1:" + std::to_string(FreePort()), FreePort(), FreePort());
  settings.Deadline = 1h;
  EXPECT_EQ(ResolveHostname(Host(2), {}, settings), "");
}

// A spoofer's answer for another host, sent to the loop's port from the spoofer's own
// address: host 3 holds its ports and never answers, host 4 answers for it.
TEST(LookupLoopTest, AnswersCountOnlyFromTheHostAsked) {
  const std::uint16_t netbiosPort = FreePort();
  const std::uint16_t mdnsPort = FreePort();
  Responder silentNetbios(Host(3), netbiosPort, nullptr);
  Responder silentMdns(Host(3), mdnsPort, nullptr);
  Responder spoofNetbios(Host(4), netbiosPort, nullptr);
  Responder spoofMdns(Host(4), mdnsPort, nullptr);
  NameServer dns({});
  auto settings = LoopbackSettings(dns.Address(), netbiosPort, mdnsPort);
  settings.Deadline = 1500ms;

  std::string name = "(none)";
  std::jthread asking([&] { name = ResolveHostname(Host(3), {}, settings); });
  ASSERT_TRUE(WaitUntil(
      [&] { return !silentNetbios.Requests().empty() && !silentMdns.Requests().empty(); }));
  // Both answers are right for host 3's questions, ids included; only their source is not.
  spoofNetbios.Send(lookup_testing::NodeStatusAnswer(silentNetbios.Requests()[0], "SPOOFED"),
                    *silentNetbios.LastSender());
  spoofMdns.Send(lookup_testing::PointerAnswer(silentMdns.Requests()[0], Host(3), "spoofed.local"),
                 *silentMdns.LastSender());
  asking.join();
  EXPECT_EQ(name, "");
}

TEST(LookupLoopTest, TheSameAddressTwiceGetsOneRaceAndBothAnswers) {
  const std::uint16_t netbiosPort = FreePort();
  Responder netbios(
      Host(5), netbiosPort,
      [](const Bytes& q) { return lookup_testing::NodeStatusAnswer(q, "TWICE"); }, 100ms);
  NameServer dns({});
  auto lookups = StartHostnameLookups(LoopbackSettings(dns.Address(), netbiosPort, FreePort()));
  ASSERT_TRUE(lookups.has_value()) << lookups.error().Message();
  std::mutex mu;
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    (*lookups)->Resolve(Host(5), [&](nic::IPv4Address ip, std::string name) {
      EXPECT_EQ(ip, Host(5));
      std::lock_guard lock(mu);
      names.push_back(std::move(name));
    });
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return names.size() == 2;
  }));
  EXPECT_EQ(names, (std::vector<std::string>{"TWICE", "TWICE"}));
  EXPECT_EQ(netbios.Requests().size(), 1u);
}

int ProcessThreads() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(LookupLoopTest, AtMostMaxInFlightRaceAtOnceOnOneThread) {
  // Every reverse lookup hangs, so each address holds its place until its deadline.
  NameServer dns({});
  auto settings = LoopbackSettings(dns.Address(), FreePort(), FreePort());
  settings.Deadline = 200ms;
  settings.MaxInFlight = 3;
  const int before = ProcessThreads();
  auto lookups = StartHostnameLookups(settings);
  ASSERT_TRUE(lookups.has_value()) << lookups.error().Message();
  constexpr int kAddresses = 9;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> ended;
  std::vector<int> threads;
  for (int i = 0; i < kAddresses; ++i) {
    (*lookups)->Resolve(Host(10 + i), [&](nic::IPv4Address, std::string name) {
      EXPECT_EQ(name, "");
      std::lock_guard lock(mu);
      ended.push_back(std::chrono::steady_clock::now());
      threads.push_back(ProcessThreads());
    });
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return ended.size() == kAddresses;
  }));
  const auto asked = dns.Arrivals();
  ASSERT_EQ(asked.size(), static_cast<std::size_t>(kAddresses));
  // The fourth question leaves only once the first race has ended.
  EXPECT_GT(asked[3], ended[0]);
  for (const int count : threads) EXPECT_EQ(count, before + 1) << "one thread for every lookup";
}

TEST(LookupLoopTest, EndingTheLookupsEndsEveryRaceWithoutAnAnswer) {
  NameServer dns({});
  auto settings = LoopbackSettings(dns.Address(), FreePort(), FreePort());
  settings.Deadline = 1h;
  std::atomic<int> answered{0};
  {
    auto lookups = StartHostnameLookups(settings);
    ASSERT_TRUE(lookups.has_value()) << lookups.error().Message();
    for (int i = 0; i < 40; ++i) {
      (*lookups)->Resolve(Host(20 + i), [&](nic::IPv4Address, std::string) { ++answered; });
    }
    ASSERT_TRUE(WaitUntil([&] { return dns.Questions() == 40; }));
  }  // every race still waits for its name server: they end here, unanswered
  EXPECT_EQ(answered.load(), 0);
}

TEST(ResolveHostnameTest, AStopEndsTheLookupWithEmptyText) {
  NameServer dns({});
  auto settings = LoopbackSettings(dns.Address(), FreePort(), FreePort());
  settings.Deadline = 1h;
  std::stop_source stop;
  std::jthread stopper([&] {
    EXPECT_TRUE(WaitUntil([&] { return dns.Questions() == 1; }));
    stop.request_stop();
  });
  EXPECT_EQ(ResolveHostname(Host(2), stop.get_token(), settings), "");
  std::stop_source already;
  already.request_stop();
  EXPECT_EQ(ResolveHostname(Host(2), already.get_token(), settings), "");
}

}  // namespace
}  // namespace resolver
