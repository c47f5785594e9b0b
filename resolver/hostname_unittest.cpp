#include "resolver/hostname.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace resolver {
namespace detail {
namespace {

using namespace std::chrono_literals;

// A racer that answers `name` from `source` once `gate` opens (at once without a gate),
// holding `alive` while it runs so a test can see that its thread has finished.
Racer Answer(std::string name, std::string source, std::shared_future<void> gate = {},
             std::shared_ptr<int> alive = nullptr) {
  return [name, source, gate, alive](const std::string&) {
    if (gate.valid()) gate.wait();
    return Result{name, source};
  };
}

Racer AfterDelay(std::string name, std::string source, std::chrono::milliseconds delay) {
  return [name, source, delay](const std::string&) {
    std::this_thread::sleep_for(delay);
    return Result{name, source};
  };
}

// The reverse-DNS racer's record for a lookup that gave `firstName`.
Racer DnsAnswer(std::optional<std::string> firstName) {
  return [firstName](const std::string&) { return DNSRecord(firstName); };
}

// Runs the race on a thread of its own and gives its result if it ends within a
// minute, so a call that wrongly waits for its one-hour deadline fails the test
// instead of hanging it. The thread owns the resolver, so racers that are still held
// by a gate are waited for there, not here.
std::optional<std::string> RaceWithLongDeadline(std::vector<Racer> racers) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  std::thread([done, racers = std::move(racers)]() mutable {
    HostnameResolver resolver(std::move(racers), 1h);
    done->set_value(resolver.Resolve("10.77.0.9"));
  }).detach();
  if (result.wait_for(60s) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// Waits (up to 10 s) until nothing but `token` holds what it points to.
bool RacersFinished(std::weak_ptr<int> token) {
  for (int i = 0; i < 1000 && !token.expired(); ++i) std::this_thread::sleep_for(10ms);
  return token.expired();
}

TEST(DnsRecordTest, RemovesExactlyOneTrailingDotAndCleansTheName) {
  struct Case {
    std::optional<std::string> FirstName;
    std::string Name;
    std::string Source;
  };
  const Case cases[] = {
      {"nas.home.lan.", "nas.home.lan", "dns"},
      {"nas.home.lan", "nas.home.lan", "dns"},
      {"two.dots..", "two.dots.", "dns"},
      {"Mixed.Case.EXAMPLE.", "Mixed.Case.EXAMPLE", "dns"},
      {".", "", "dns"},
      {"", "", "dns"},
      {std::nullopt, "", ""},
      // A PTR record is any bytes: a terminal title escape loses its ESC and BEL.
      {"evil\x1b]2;owned\x07.lan.", "evil]2;owned.lan", "dns"},
      {std::string("nul\0\x7f\x01\x1f.lan", 11), "nul.lan", "dns"},
      // C1 controls go too; bidirectional controls show as escapes, bad UTF-8 as U+FFFD.
      {"caf\xc3\xa9\xc2\x9b.lan", "caf\xc3\xa9.lan", "dns"},
      {"invoice\u202egpj.exe.", "invoice\u27e8U+202E\u27e9gpj.exe", "dns"},
      {"caf\xe9.lan", "caf\ufffd.lan", "dns"},
  };
  for (const auto& c : cases) {
    const Result r = DNSRecord(c.FirstName);
    EXPECT_EQ(r.Name, c.Name) << c.FirstName.value_or("(failed)");
    EXPECT_EQ(r.Source, c.Source) << c.FirstName.value_or("(failed)");
  }
}

TEST(HostnameRaceTest, FirstNonEmptyNameInArrivalOrderWins) {
  struct Case {
    const char* Label;
    std::string Want;
    // Builds the racers; the gate stays shut until the call has returned, so a gated
    // racer always answers after every other one.
    std::vector<Racer> (*Racers)(std::shared_future<void> gate);
  };
  const Case cases[] = {
      {"NetbiosBeforeDns", "OFFICE-PC",
       [](std::shared_future<void> gate) {
         return std::vector<Racer>{Answer("dns.name", "dns", gate), Answer("", "mdns"),
                                   Answer("OFFICE-PC", "netbios")};
       }},
      {"DnsBeforeNetbios", "nas.home.lan",
       [](std::shared_future<void> gate) {
         return std::vector<Racer>{DnsAnswer("nas.home.lan."), Answer("", "mdns"),
                                   Answer("NAS", "netbios", gate)};
       }},
      {"SingleDotIsAnEmptyAnswer", "PRINTER",
       [](std::shared_future<void>) {
         return std::vector<Racer>{DnsAnswer("."), Answer("", "mdns"),
                                   AfterDelay("PRINTER", "netbios", 100ms)};
       }},
      {"FailedLookupIsAnEmptyAnswer", "PRINTER",
       [](std::shared_future<void>) {
         return std::vector<Racer>{DnsAnswer(std::nullopt), Answer("", "mdns"),
                                   AfterDelay("PRINTER", "netbios", 100ms)};
       }},
      {"SourcePlaysNoPart", "from-mdns",
       [](std::shared_future<void> gate) {
         return std::vector<Racer>{Answer("dns.name", "dns", gate), Answer("from-mdns", "mdns"),
                                   Answer("NB", "netbios", gate)};
       }},
  };
  for (const auto& c : cases) {
    std::promise<void> open;
    auto result = RaceWithLongDeadline(c.Racers(open.get_future().share()));
    open.set_value();
    EXPECT_EQ(result, c.Want) << c.Label;
  }
}

TEST(HostnameRaceTest, EveryRacerGetsTheAddress) {
  const auto echo = [](const std::string& addr) { return Result{"host-" + addr, "netbios"}; };
  HostnameResolver resolver({Answer("", "dns"), Answer("", "mdns"), echo}, 1h);
  EXPECT_EQ(resolver.Resolve("10.77.40.7"), "host-10.77.40.7");
}

TEST(HostnameRaceTest, ThreeEmptyAnswersEndTheCallBeforeTheDeadline) {
  EXPECT_EQ(RaceWithLongDeadline(
                {DnsAnswer(std::nullopt), Answer("", "mdns"), AfterDelay("", "netbios", 50ms)}),
            "");
}

TEST(HostnameRaceTest, HungRacerLosesToTheDeadlineAndStillDepositsLater) {
  std::promise<void> open;
  auto alive = std::make_shared<int>(0);
  const std::weak_ptr<int> token = alive;
  std::vector<Racer> racers{Answer("late.name", "dns", open.get_future().share(), alive),
                            Answer("", "mdns"), Answer("", "netbios")};
  alive.reset();
  {
    HostnameResolver resolver(std::move(racers), 200ms);
    EXPECT_EQ(resolver.Resolve("10.77.0.9"), "");
    // The hung racer answers after the call returned: its deposit must not block, and
    // the queue it writes to must still exist (sanitizer builds catch a freed one).
    open.set_value();
  }
  EXPECT_TRUE(RacersFinished(token));
}

TEST(HostnameRaceTest, ConcurrentCallsShareNothing) {
  constexpr int kCalls = 24;
  // One resolver for every caller; each name is made from the caller's own address.
  const auto own = [](const std::string& addr) {
    return Result{"host" + addr.substr(addr.rfind('.') + 1), "netbios"};
  };
  HostnameResolver resolver({DnsAnswer(std::nullopt), Answer("", "mdns"), own}, 1h);
  std::vector<std::string> results(kCalls);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCalls; ++i) {
      callers.emplace_back([i, &results, &resolver] {
        results[i] = resolver.Resolve("10.77.0." + std::to_string(i));
      });
    }
  }
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(results[i], "host" + std::to_string(i));
}

// A reverse lookup that never answers until `gate` opens, counting its starts.
// `returned` is set as the lookup's very last step.
Racer HungLookup(std::shared_future<void> gate, std::shared_ptr<std::atomic<int>> starts,
                 std::shared_ptr<std::atomic<bool>> returned = nullptr) {
  return [gate, starts, returned](const std::string&) {
    ++*starts;
    gate.wait();
    if (returned) *returned = true;
    return Result{"too.late", "dns"};
  };
}

TEST(HostnameResolverTest, LookupsBeyondTheCapAnswerEmptyAtOnce) {
  constexpr std::size_t kCap = 3;
  std::promise<void> open;
  auto starts = std::make_shared<std::atomic<int>>(0);
  HostnameResolver resolver(
      {HungLookup(open.get_future().share(), starts), Answer("", "mdns"), Answer("", "netbios")},
      20ms, kCap);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(resolver.Resolve("10.77.0.9"), "");
  EXPECT_EQ(starts->load(), static_cast<int>(kCap)) << "lookups started past the cap";
  // The other racers end at once; the hung lookups are all that is left running.
  for (int i = 0; i < 1000 && resolver.ThreadCount() > kCap; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(resolver.ThreadCount(), kCap);
  // Once the lookups end, the cap frees up again.
  open.set_value();
  for (int i = 0; i < 1000 && starts->load() == static_cast<int>(kCap); ++i) {
    resolver.Resolve("10.77.0.9");
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GT(starts->load(), static_cast<int>(kCap));
}

TEST(HostnameResolverTest, NoLookupThreadOutlivesItsOwner) {
  std::promise<void> open;
  auto starts = std::make_shared<std::atomic<int>>(0);
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::jthread opener;
  {
    HostnameResolver resolver({HungLookup(open.get_future().share(), starts, returned),
                               Answer("", "mdns"), Answer("", "netbios")},
                              10ms);
    EXPECT_EQ(resolver.Resolve("10.77.0.9"), "");
    EXPECT_FALSE(returned->load()) << "the hung lookup is still running";
    opener = std::jthread([&open] {
      std::this_thread::sleep_for(50ms);
      open.set_value();
    });
  }  // waits for the hung lookup
  EXPECT_TRUE(returned->load()) << "a lookup thread outlived its resolver";
}

TEST(ResolveHostnameTest, TextThatIsNotAnIPv4AddressFindsNothing) {
  // Every racer fails at once without touching the network, so no deadline is needed.
  for (const char* addr : {"", "not an address", "::1", "10.77.0.1:137"}) {
    EXPECT_EQ(ResolveHostname(addr), "") << addr;
  }
  EXPECT_EQ(MdnsLookup("10.77.0.1"), "");
}

TEST(BoundedResolverWaitsTest, OursComeLastSoTheyWinOverTheUsersOptions) {
  struct Case {
    const char* Given;
    const char* Want;
  };
  for (const Case& c : {Case{nullptr, "timeout:3 attempts:1"}, Case{"", "timeout:3 attempts:1"},
                        Case{"ndots:2 timeout:30", "ndots:2 timeout:30 timeout:3 attempts:1"}}) {
    EXPECT_EQ(WithBoundedResolverWaits(c.Given), c.Want) << (c.Given ? c.Given : "(unset)");
  }
}

}  // namespace
}  // namespace detail
}  // namespace resolver
