#include "scanner/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/epoll_reactor_linux.h"
#include "identity/gatherer.h"

namespace scanner {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::nanoseconds;

nic::Interface MakeInterface(std::uint8_t third, int prefix) {
  nic::Interface iface;
  iface.Name = "lan0";
  iface.IP = nic::IPv4Address(10, 77, third, 1);
  iface.Prefix = nic::IPv4Prefix::Make(iface.IP, prefix);
  return iface;
}

nic::IPv4Address IP(const std::string& text) { return nic::IPv4Address::Parse(text).value(); }

nic::MacAddress MAC(std::uint8_t first, std::uint8_t rest) {
  return nic::MacAddress({first, rest, rest, rest, rest, rest});
}

std::optional<nic::MacAddress> SomeMAC(std::uint8_t first, std::uint8_t rest) {
  return MAC(first, rest);
}

constexpr int kIndex = 3;

Neighbour Entry(const std::string& ip, std::optional<nic::MacAddress> mac, NeighbourState state) {
  return Neighbour{.IP = IP(ip), .MAC = mac, .State = state, .IfIndex = kIndex};
}

// A scripted neighbour table: the entries as the scan begins, and changes any thread
// may push while it runs. The feed it opens keeps only what the scan's filter wants.
class FakeTable {
 public:
  std::vector<Neighbour> Start;
  // The snapshot waits for the scan's stop, as a dump the kernel is slow to give would.
  bool SnapshotHangs = false;
  std::atomic<bool> SnapshotEntered{false};

  void Push(const Neighbour& entry) {
    {
      std::lock_guard lock(mu_);
      changes_.push_back(entry);
    }
    changed_.notify_all();
  }
  void Lose(LinkChange change) {
    {
      std::lock_guard lock(mu_);
      link_ = change;
    }
    changed_.notify_all();
  }
  // Changes handed to the scan so far.
  int Delivered() {
    std::lock_guard lock(mu_);
    return delivered_;
  }
  int WaitsAfterStop() {
    std::lock_guard lock(mu_);
    return waitsAfterStop_;
  }
  std::vector<std::string>* Events = nullptr;  // "table" noted at the snapshot

  std::function<std::unique_ptr<NeighbourFeed>(LinkId, std::function<bool(nic::IPv4Address)>)>
  Opener() {
    return [this](LinkId link, std::function<bool(nic::IPv4Address)> wanted) {
      EXPECT_EQ(link.Name, "lan0");
      EXPECT_EQ(link.Index, kIndex);
      return std::make_unique<Feed>(*this, std::move(wanted));
    };
  }

 private:
  class Feed final : public NeighbourFeed {
   public:
    Feed(FakeTable& table, std::function<bool(nic::IPv4Address)> wanted)
        : table_(table), wanted_(std::move(wanted)) {}
    std::vector<Neighbour> Snapshot(std::stop_token stop) override {
      if (table_.Events) table_.Events->push_back("table");
      table_.SnapshotEntered = true;
      if (table_.SnapshotHangs) {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait(lock, stop, [] { return false; });
      }
      std::vector<Neighbour> out;
      for (const Neighbour& entry : table_.Start) {
        if (wanted_(entry.IP)) out.push_back(entry);
      }
      return out;
    }
    NeighbourTurn Wait(Clock::time_point until, std::stop_token stop) override {
      std::unique_lock lock(table_.mu_);
      if (stop.stop_requested()) ++table_.waitsAfterStop_;
      table_.changed_.wait_until(lock, stop, until, [this] {
        return !table_.changes_.empty() || table_.link_ != LinkChange::kNone;
      });
      NeighbourTurn turn;
      turn.Link = table_.link_;
      for (const Neighbour& entry : table_.changes_) {
        ++table_.delivered_;
        if (wanted_(entry.IP)) turn.Changed.push_back(entry);
      }
      table_.changes_.clear();
      return turn;
    }

   private:
    FakeTable& table_;
    std::function<bool(nic::IPv4Address)> wanted_;
  };

  std::mutex mu_;
  std::condition_variable_any changed_;
  std::deque<Neighbour> changes_;        // guarded by mu_
  LinkChange link_ = LinkChange::kNone;  // guarded by mu_
  int delivered_ = 0;                    // guarded by mu_
  int waitsAfterStop_ = 0;               // guarded by mu_
};

std::optional<nic::LinkState> UpLink(const std::string&) {
  return nic::LinkState{.Index = kIndex, .Up = true};
}

// Name lookups that run `resolve` for each address on a thread of its own and give its
// text as the name; destroying them stops every call still running (through its stop
// token) and tells nobody, as the real loop does.
class FakeLookups final : public resolver::HostnameLookups {
 public:
  using Resolver = std::function<std::string(const std::string&, std::stop_token)>;
  explicit FakeLookups(Resolver resolve) : resolve_(std::move(resolve)) {}
  ~FakeLookups() override {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.request_stop();
  }
  void Resolve(nic::IPv4Address ip, Done done) override {
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, ip, done = std::move(done)](std::stop_token stop) {
      std::string name = resolve_(ip.String(), stop);
      std::lock_guard lock(doneMu_);
      if (!stop.stop_requested()) done(ip, std::move(name));
    });
  }

 private:
  Resolver resolve_;
  std::mutex mu_;
  std::mutex doneMu_;
  std::vector<std::jthread> threads_;  // guarded by mu_
};

std::function<std::expected<std::unique_ptr<resolver::HostnameLookups>, base::Error>()> Lookups(
    FakeLookups::Resolver resolve) {
  return
      [resolve = std::move(
           resolve)]() -> std::expected<std::unique_ptr<resolver::HostnameLookups>, base::Error> {
        return std::make_unique<FakeLookups>(resolve);
      };
}

// A scripted outside world: fixed sweep answers and table, vendor from the first byte.
struct FakeWorld {
  std::vector<std::string> Answering;  // addresses in the sweep's subnet
  FakeTable Table;
  std::vector<std::string> Events;
  std::vector<nic::IPv4Address> LinkChecked;  // what the scan asked the sweep to check
  // Link check answers the sweep gives: address to MAC (empty: no answer).
  std::map<std::string, std::optional<nic::MacAddress>> LinkAnswers;
  std::mutex Mu;
  std::atomic<int> VendorCalls{0};

  detail::ScanDeps Deps() {
    Table.Events = &Events;
    return detail::ScanDeps{
        [this](const nic::HostRange& hosts, const SweepOptions& options,
               const ProbeCallback& onProbed, std::stop_token) -> std::expected<void, base::Error> {
          Events.push_back("sweep " + std::to_string(hosts.Size()) + " " +
                           std::to_string(options.Concurrency) + " " +
                           std::to_string(options.Timeout.count()));
          LinkChecked = options.LinkCheck;
          for (const auto& [ip, mac] : LinkAnswers) options.OnLinkProbed(IP(ip), mac);
          for (const nic::IPv4Address host : hosts) {
            const std::string text = host.String();
            bool alive = false;
            for (const std::string& a : Answering) alive = alive || text == a;
            onProbed(alive ? PingResult{host, true, 5ms} : PingResult{host, false, {}});
          }
          return {};
        },
        UpLink,
        Table.Opener(),
        [this](std::span<const std::uint8_t> mac) {
          ++VendorCalls;
          return "vendor-" + std::to_string(mac[0]);
        },
        Lookups([](const std::string& addr, std::stop_token) { return "name-" + addr; }),
    };
  }
};

std::map<std::string, Device> ByAddress(const std::vector<Device>& devices) {
  std::map<std::string, Device> out;
  for (const Device& d : devices) {
    EXPECT_TRUE(out.emplace(d.IP.String(), d).second) << "twice: " << d.IP.String();
  }
  return out;
}

TEST(ScanWithTest, MergesSweepAndTableByTheirStates) {
  FakeWorld world;
  world.Answering = {"10.77.5.2", "10.77.5.3", "10.77.5.1", "10.77.5.7"};
  world.Table.Start = {
      Entry("10.77.5.2", MAC(0x11, 1), NeighbourState::kReachable),
      Entry("10.77.5.4", MAC(0x22, 2), NeighbourState::kReachable),  // silent, confirmed lately
      Entry("10.77.5.5", MAC(0x23, 2), NeighbourState::kStale),      // silent: gone
      Entry("10.77.5.6", MAC(0x44, 4), NeighbourState::kPermanent),  // set by hand
      Entry("10.77.5.7", MAC(0x55, 5), NeighbourState::kStale),      // stale, but answers
      Entry("10.77.5.8", MAC(0x56, 5), NeighbourState::kDelay),      // silent: gone
      Entry("10.77.5.9", std::nullopt, NeighbourState::kFailed),
      Entry("10.77.5.10", std::nullopt, NeighbourState::kIncomplete),
      Entry("10.77.5.11", std::nullopt, NeighbourState::kNoArp),
      Entry("192.168.200.7", MAC(0x33, 3), NeighbourState::kPermanent),  // outside
      Entry("224.0.0.251", MAC(0x01, 0), NeighbourState::kNoArp),        // multicast: outside
  };
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), world.Deps());
  ASSERT_TRUE(devices.has_value()) << devices.error().Message();
  auto found = ByAddress(*devices);

  struct Want {
    std::string Ip;
    std::optional<nic::MacAddress> Mac;
    std::string Vendor;
    nanoseconds Rtt;
  };
  const std::vector<Want> want = {
      {"10.77.5.1", {}, "", 5ms},  // the scanner itself: answers, never in the table
      {"10.77.5.2", SomeMAC(0x11, 1), "vendor-17", 5ms},
      {"10.77.5.3", {}, "", 5ms},
      {"10.77.5.4", SomeMAC(0x22, 2), "vendor-34", 0ns},
      {"10.77.5.6", SomeMAC(0x44, 4), "vendor-68", 0ns},
      {"10.77.5.7", SomeMAC(0x55, 5), "vendor-85", 5ms},
      {"10.77.5.11", {}, "", 0ns},
  };
  ASSERT_EQ(found.size(), want.size());
  for (const Want& w : want) {
    ASSERT_TRUE(found.contains(w.Ip)) << w.Ip;
    const Device& d = found[w.Ip];
    EXPECT_EQ(d.MAC, w.Mac) << w.Ip;
    EXPECT_EQ(d.Vendor, w.Vendor) << w.Ip;
    EXPECT_EQ(d.Hostname, "name-" + w.Ip);
    EXPECT_EQ(d.RTT, w.Rtt) << w.Ip;
    EXPECT_EQ(d.Iface, "lan0");
  }
  EXPECT_EQ(world.VendorCalls.load(), 4) << "vendor looked up only with a MAC";
  EXPECT_THAT(world.Events, ::testing::ElementsAre("table", "sweep 254 128 1000000000"));
  EXPECT_THAT(world.LinkChecked,
              ::testing::ElementsAre(IP("10.77.5.2"), IP("10.77.5.4"), IP("10.77.5.5"),
                                     IP("10.77.5.7"), IP("10.77.5.8")))
      << "entries that say the host was there, not that it is";
}

TEST(ScanWithTest, ALinkCheckDecidesForEntriesTheTableKnewAndKeepsItsMAC) {
  FakeWorld world;
  world.Table.Start = {
      Entry("10.77.5.2", MAC(0x11, 1), NeighbourState::kReachable),  // unplugged since
      Entry("10.77.5.3", MAC(0x22, 2), NeighbourState::kStale),      // answers ARP only
      Entry("10.77.5.4", MAC(0x33, 3), NeighbourState::kProbe),      // no answer
      Entry("10.77.5.5", MAC(0x44, 4), NeighbourState::kReachable),  // answers, new MAC
  };
  world.LinkAnswers = {{"10.77.5.2", std::nullopt},
                       {"10.77.5.3", MAC(0x22, 2)},
                       {"10.77.5.4", std::nullopt},
                       {"10.77.5.5", MAC(0x45, 4)},
                       {"10.77.5.20", MAC(0x66, 6)}};  // an ARP sweep's answer
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), world.Deps());
  ASSERT_TRUE(devices.has_value());
  auto found = ByAddress(*devices);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found["10.77.5.3"].MAC, SomeMAC(0x22, 2));
  EXPECT_EQ(found["10.77.5.5"].MAC, SomeMAC(0x45, 4)) << "the answer is the latest";
  EXPECT_EQ(found["10.77.5.5"].Vendor, "vendor-69");
  EXPECT_EQ(found["10.77.5.20"].MAC, SomeMAC(0x66, 6));
  EXPECT_EQ(found["10.77.5.20"].Vendor, "vendor-102");
  EXPECT_EQ(found["10.77.5.20"].RTT, 0ns);
}

TEST(ScanWithTest, AnEmptyTableLeavesTheSweep) {
  FakeWorld world;
  world.Answering = {"10.77.5.9", "10.77.5.10"};
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), world.Deps());
  ASSERT_TRUE(devices.has_value());
  auto found = ByAddress(*devices);
  ASSERT_EQ(found.size(), 2u);
  for (const auto& [ip, d] : found) {
    EXPECT_FALSE(d.MAC.has_value());
    EXPECT_TRUE(d.Vendor.empty());
    EXPECT_EQ(d.Hostname, "name-" + ip);
  }

  FakeWorld empty;
  auto none = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), empty.Deps());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// The echo reply's TTL and the default route's gateway reach the devices' evidence; the
// ping command's replies carry no TTL, and a scan whose route lookup has no answer marks
// no gateway.
TEST(ScanWithTest, DevicesCarryTheirEchoTTLAndTheGatewayMark) {
  FakeWorld world;
  world.Table.Start = {Entry("10.77.5.4", MAC(0x22, 2), NeighbourState::kPermanent)};
  detail::ScanDeps deps = world.Deps();
  deps.Sweep = [](const nic::HostRange& hosts, const SweepOptions&, const ProbeCallback& onProbed,
                  std::stop_token) -> std::expected<void, base::Error> {
    const std::map<std::string, std::optional<std::uint8_t>> answering = {
        {"10.77.5.1", 64}, {"10.77.5.2", 255}, {"10.77.5.3", 128}, {"10.77.5.5", std::nullopt}};
    for (const nic::IPv4Address host : hosts) {
      const auto it = answering.find(host.String());
      onProbed(it == answering.end() ? PingResult{host, false, {}}
                                     : PingResult{host, true, 5ms, it->second});
    }
    return {};
  };
  std::vector<int> askedFor;
  deps.DefaultGateway = [&askedFor](int ifindex) {
    askedFor.push_back(ifindex);
    return std::optional(IP("10.77.5.2"));
  };
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_TRUE(devices.has_value()) << devices.error().Message();
  auto found = ByAddress(*devices);
  ASSERT_EQ(found.size(), 5u);
  const std::map<std::string, std::optional<std::uint8_t>> ttl = {{"10.77.5.1", 64},
                                                                  {"10.77.5.2", 255},
                                                                  {"10.77.5.3", 128},
                                                                  {"10.77.5.4", std::nullopt},
                                                                  {"10.77.5.5", std::nullopt}};
  for (const auto& [ip, want] : ttl) {
    EXPECT_EQ(found[ip].Evidence.EchoTtl, want) << ip;
    EXPECT_EQ(found[ip].Evidence.IsGateway, ip == "10.77.5.2") << ip;
  }
  EXPECT_THAT(askedFor, ::testing::ElementsAre(kIndex)) << "asked once, for the scanned link";

  FakeWorld unanswered;
  unanswered.Answering = {"10.77.5.2"};
  deps = unanswered.Deps();
  deps.DefaultGateway = [](int) { return std::optional<nic::IPv4Address>(); };
  auto alone = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_TRUE(alone.has_value());
  ASSERT_EQ(alone->size(), 1u);
  EXPECT_FALSE(alone->front().Evidence.IsGateway);
}

TEST(ScanWithTest, ProgressEndsOnceAfterTheSweep) {
  FakeWorld world;
  ScanConfig config = DefaultConfig(MakeInterface(5, 24));
  config.Concurrency = 7;
  config.Timeout = 2500ms;
  const auto caller = std::this_thread::get_id();
  config.OnProgress = [&](const ScanProgress& p) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    world.Events.push_back("progress " + std::to_string(p.Done) + "/" + std::to_string(p.Total));
  };
  ASSERT_TRUE(detail::ScanWith(config, world.Deps()).has_value());
  EXPECT_THAT(world.Events,
              ::testing::ElementsAre("table", "sweep 254 7 2500000000", "progress 254/254"));
}

TEST(ScanWithTest, NoHostsIsAnErrorBeforeAnythingRuns) {
  FakeWorld world;
  nic::Interface iface = MakeInterface(5, 24);
  iface.Prefix.reset();  // no subnet to sweep
  bool progressed = false;
  ScanConfig config = DefaultConfig(iface);
  config.OnProgress = [&](const ScanProgress&) { progressed = true; };
  auto devices = detail::ScanWith(config, world.Deps());
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().Message(), "no hosts in subnet " + iface.CIDR());
  EXPECT_THAT(devices.error().Message(), ::testing::StartsWith("no hosts in subnet "));
  EXPECT_TRUE(world.Events.empty());
  EXPECT_FALSE(progressed);
}

TEST(ScanWithTest, EveryDeviceIsAskedForAtOnce) {
  // No bound on the devices enriched at once: the 200 lookups wait for each other.
  FakeWorld world;
  for (int i = 1; i <= 200; ++i) world.Answering.push_back("10.77.5." + std::to_string(i));
  detail::ScanDeps deps = world.Deps();
  std::latch all(200);
  deps.StartLookups = Lookups([&](const std::string& addr, std::stop_token) {
    all.arrive_and_wait();
    return "n" + addr;
  });
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(ByAddress(*devices).size(), 200u);
}

TEST(ScanWithTest, LookupsThatCannotStartFailTheScan) {
  FakeWorld world;
  world.Answering = {"10.77.5.2"};
  detail::ScanDeps deps = world.Deps();
  deps.StartLookups =
      []() -> std::expected<std::unique_ptr<resolver::HostnameLookups>, base::Error> {
    return std::unexpected(base::Error("starting name lookups: epoll: Too many open files"));
  };
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().Message(), "starting name lookups: epoll: Too many open files");
}

// A sweep that the test drives: each step runs on the sweep's thread.
using SweepBody = std::function<std::expected<void, base::Error>(
    const nic::HostRange&, const ProbeCallback&, std::stop_token)>;

FakeTable& EmptyTable() {
  static FakeTable empty;
  return empty;
}

detail::ScanDeps ScriptedDeps(SweepBody body, FakeTable& table = EmptyTable()) {
  detail::ScanDeps deps;
  deps.Sweep = [body = std::move(body)](const nic::HostRange& hosts, const SweepOptions&,
                                        const ProbeCallback& onProbed, std::stop_token stop) {
    return body(hosts, onProbed, std::move(stop));
  };
  deps.FindLink = UpLink;
  deps.OpenNeighbours = table.Opener();
  deps.LookupVendor = [](std::span<const std::uint8_t> mac) {
    return "vendor-" + std::to_string(mac[0]);
  };
  deps.StartLookups =
      Lookups([](const std::string& addr, std::stop_token) { return "name-" + addr; });
  return deps;
}

PingResult Alive(const std::string& ip) {
  return PingResult{nic::IPv4Address::Parse(ip).value(), true, 5ms};
}

// Waits for `done` with a safety bound against hanging, not a timing check.
template <class Pred>
bool WaitUntil(Pred done) {
  for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(ScanWithTest, ChangesDuringTheSweepAreMergedAndTheLaterWins) {
  FakeTable table;
  detail::ScanDeps deps = ScriptedDeps(
      [&](const nic::HostRange&, const ProbeCallback& onProbed,
          std::stop_token) -> std::expected<void, base::Error> {
        onProbed(Alive("10.77.5.2"));
        table.Push(Entry("10.77.5.2", MAC(0x11, 1), NeighbourState::kReachable));
        table.Push(Entry("10.77.5.7", MAC(0x22, 2), NeighbourState::kReachable));  // drops echo
        EXPECT_TRUE(WaitUntil([&] { return table.Delivered() >= 2; }));
        table.Push(Entry("10.77.5.2", MAC(0x33, 3), NeighbourState::kReachable));
        table.Push(Entry("10.77.5.9", MAC(0x44, 4), NeighbourState::kStale));  // not confirmed
        table.Push(Entry("10.77.5.10", MAC(0x45, 4), NeighbourState::kReachable));
        table.Push(Entry("10.77.5.10", MAC(0x45, 4), NeighbourState::kStale));  // confirmed once
        table.Push(Entry("10.77.5.11", MAC(0x46, 4), NeighbourState::kFailed));
        table.Push(Entry("192.168.9.9", MAC(0x47, 4), NeighbourState::kReachable));  // outside
        EXPECT_TRUE(WaitUntil([&] { return table.Delivered() >= 8; }));
        return {};
      },
      table);
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_TRUE(devices.has_value()) << devices.error().Message();
  auto found = ByAddress(*devices);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found["10.77.5.2"].MAC, SomeMAC(0x33, 3)) << "the later entry wins";
  EXPECT_EQ(found["10.77.5.2"].Vendor, "vendor-51");
  EXPECT_EQ(found["10.77.5.2"].RTT, 5ms);
  EXPECT_EQ(found["10.77.5.7"].MAC, SomeMAC(0x22, 2)) << "silent, confirmed by the kernel";
  EXPECT_EQ(found["10.77.5.7"].Vendor, "vendor-34");
  EXPECT_EQ(found["10.77.5.7"].RTT, 0ns);
  EXPECT_EQ(found["10.77.5.10"].MAC, SomeMAC(0x45, 4));
}

TEST(ScanWithTest, AHostConfirmedByTheTableIsNamedWhileTheSweepRuns) {
  FakeTable table;
  std::mutex mu;
  std::vector<std::string> events;
  const auto note = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  };
  std::atomic<bool> named{false};
  detail::ScanDeps deps = ScriptedDeps(
      [&](const nic::HostRange&, const ProbeCallback& onProbed,
          std::stop_token) -> std::expected<void, base::Error> {
        onProbed(PingResult{IP("10.77.5.9"), false, {}});
        onProbed(Alive("10.77.5.2"));
        EXPECT_TRUE(WaitUntil([&] { return named.load(); }));
        named = false;
        // A host that drops echo: the kernel's ARP answer is all the scan sees.
        table.Push(Entry("10.77.5.9", MAC(0x44, 4), NeighbourState::kReachable));
        // Gated: the sweep ends only once that host's name has been asked for.
        EXPECT_TRUE(WaitUntil([&] { return named.load(); }));
        note("sweep ended");
        return {};
      },
      table);
  deps.StartLookups = Lookups([&](const std::string& addr, std::stop_token) {
    note("name " + addr);
    named = true;
    return "name-" + addr;
  });
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_TRUE(devices.has_value());
  auto found = ByAddress(*devices);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(found["10.77.5.9"].MAC, SomeMAC(0x44, 4));
  EXPECT_THAT(events, ::testing::ElementsAre("name 10.77.5.2", "name 10.77.5.9", "sweep ended"));
}

TEST(ScanWithTest, ReplyBeforeTheTableKnowsItStillGetsMACAndVendor) {
  FakeTable table;
  std::atomic<bool> named{false};
  detail::ScanDeps deps = ScriptedDeps(
      [&](const nic::HostRange&, const ProbeCallback& onProbed,
          std::stop_token) -> std::expected<void, base::Error> {
        onProbed(Alive("10.77.5.3"));
        // The table learns the MAC only after the name lookup has begun.
        EXPECT_TRUE(WaitUntil([&] { return named.load(); }));
        table.Push(Entry("10.77.5.3", MAC(0x55, 5), NeighbourState::kReachable));
        return {};
      },
      table);
  deps.StartLookups = Lookups([&](const std::string& addr, std::stop_token) {
    named = true;
    return "name-" + addr;
  });
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].MAC, SomeMAC(0x55, 5));
  EXPECT_EQ((*devices)[0].Vendor, "vendor-85");
  EXPECT_EQ((*devices)[0].Hostname, "name-10.77.5.3");
}

TEST(ScanWithTest, AVanishedOrDownedInterfaceFailsTheScan) {
  struct Case {
    const char* Label;
    std::function<std::optional<nic::LinkState>(int call)> Link;  // call 1: before the sweep
    LinkChange During = LinkChange::kNone;                        // reported by the table
    std::string Error;
  };
  const Case kCases[] = {
      {"gone before", [](int) { return std::optional<nic::LinkState>(); }, LinkChange::kNone,
       "scanning lan0: the interface is gone"},
      {"down before",
       [](int) {
         return std::optional<nic::LinkState>({kIndex, false});
       },
       LinkChange::kNone, "scanning lan0: the interface is down"},
      {"removed during",
       [](int) {
         return std::optional<nic::LinkState>({kIndex, true});
       },
       LinkChange::kGone, "scanning lan0: the interface is gone"},
      {"downed during",
       [](int) {
         return std::optional<nic::LinkState>({kIndex, true});
       },
       LinkChange::kDown, "scanning lan0: the interface is down"},
      {"replaced by another of the name",
       [](int call) {
         return std::optional<nic::LinkState>({call == 1 ? kIndex : 9, true});
       },
       LinkChange::kNone, "scanning lan0: the interface is gone"},
      {"down after",
       [](int call) {
         return std::optional<nic::LinkState>({kIndex, call == 1});
       },
       LinkChange::kNone, "scanning lan0: the interface is down"},
  };
  for (const Case& c : kCases) {
    FakeTable table;
    std::atomic<bool> sweepSawStop{false};
    std::atomic<int> sweeps{0};
    detail::ScanDeps deps = ScriptedDeps(
        [&](const nic::HostRange& hosts, const ProbeCallback& onProbed,
            std::stop_token stop) -> std::expected<void, base::Error> {
          ++sweeps;
          for (const nic::IPv4Address host : hosts) onProbed(PingResult{host, true, 1ms});
          if (c.During == LinkChange::kNone) return {};
          table.Lose(c.During);
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          sweepSawStop =
              cv.wait_for(lock, stop, 20s, [] { return false; }) || stop.stop_requested();
          return {};
        },
        table);
    int calls = 0;
    deps.FindLink = [&](const std::string& name) {
      EXPECT_EQ(name, "lan0");
      return c.Link(++calls);
    };
    auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
    ASSERT_FALSE(devices.has_value()) << c.Label;
    EXPECT_EQ(devices.error().Message(), c.Error) << c.Label;
    EXPECT_EQ(devices.error().As<ScanCancelledError>(), nullptr) << c.Label;
    EXPECT_EQ(sweeps.load(), c.Link(1) && c.Link(1)->Up ? 1 : 0) << c.Label;
    if (c.During != LinkChange::kNone) {
      EXPECT_TRUE(sweepSawStop.load()) << c.Label;
    }
  }
}

TEST(ScanWithTest, ProgressRisesIsSpacedAndEndsAtTotal) {
  detail::ScanDeps deps =
      ScriptedDeps([&](const nic::HostRange& hosts, const ProbeCallback& onProbed,
                       std::stop_token) -> std::expected<void, base::Error> {
        for (const nic::IPv4Address host : hosts) {
          onProbed(PingResult{host, host.Bytes()[3] % 50 == 0, 1ms});
          std::this_thread::sleep_for(1ms);
        }
        return {};
      });
  deps.ProgressInterval = 40ms;
  std::vector<std::pair<std::chrono::steady_clock::time_point, ScanProgress>> seen;
  ScanConfig config = DefaultConfig(MakeInterface(5, 24));
  config.OnProgress = [&](const ScanProgress& p) {
    seen.emplace_back(std::chrono::steady_clock::now(), p);
  };
  ASSERT_TRUE(detail::ScanWith(config, deps).has_value());
  ASSERT_GE(seen.size(), 2u) << "reports while the sweep runs, not only at its end";
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].first - seen[i - 1].first, deps.ProgressInterval) << i;
    EXPECT_GT(seen[i].second.Done, seen[i - 1].second.Done) << i;
    EXPECT_GE(seen[i].second.Found, seen[i - 1].second.Found) << i;
    EXPECT_EQ(seen[i].second.Total, 254);
  }
  EXPECT_EQ(seen.back().second, (ScanProgress{254, 254, 5}));
  EXPECT_EQ(detail::RealScanDeps().ProgressInterval, 250ms) << "four a second at most";
}

TEST(ScanWithTest, ProgressReportsTheFinishedStateOnce) {
  // Every probe has ended, but the sweep returns only after a report has said so.
  detail::ScanDeps deps =
      ScriptedDeps([&](const nic::HostRange& hosts, const ProbeCallback& onProbed,
                       std::stop_token) -> std::expected<void, base::Error> {
        for (const nic::IPv4Address host : hosts) onProbed(PingResult{host, false, {}});
        std::this_thread::sleep_for(200ms);
        return {};
      });
  deps.ProgressInterval = 20ms;
  std::vector<ScanProgress> seen;
  ScanConfig config = DefaultConfig(MakeInterface(5, 30));
  config.OnProgress = [&](const ScanProgress& p) { seen.push_back(p); };
  ASSERT_TRUE(detail::ScanWith(config, deps).has_value());
  const ScanProgress finished{2, 2, 0};
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), finished);
  EXPECT_EQ(std::ranges::count(seen, finished), 1);
}

TEST(ScanWithTest, CancelDuringTheSweepEndsItAndFails) {
  std::atomic<bool> sweepSawStop{false};
  std::latch sweeping(1);
  detail::ScanDeps deps =
      ScriptedDeps([&](const nic::HostRange&, const ProbeCallback& onProbed,
                       std::stop_token stop) -> std::expected<void, base::Error> {
        onProbed(Alive("10.77.5.2"));
        sweeping.count_down();
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait(lock, stop, [] { return false; });
        sweepSawStop = true;
        return {};
      });
  std::atomic<int> nameStops{0};
  std::atomic<bool> naming{false};
  deps.StartLookups = Lookups([&](const std::string&, std::stop_token stop) {
    naming = true;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    ++nameStops;
    return std::string();
  });
  std::stop_source cancel;
  ScanConfig config = DefaultConfig(MakeInterface(5, 24));
  config.Stop = cancel.get_token();
  std::jthread canceller([&] {
    sweeping.wait();
    EXPECT_TRUE(WaitUntil([&] { return naming.load(); }));
    cancel.request_stop();
  });
  auto devices = detail::ScanWith(config, deps);
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().Message(), "scan cancelled");
  EXPECT_NE(devices.error().As<ScanCancelledError>(), nullptr);
  EXPECT_TRUE(sweepSawStop.load());
  EXPECT_EQ(nameStops.load(), 1) << "the name lookup already started was stopped";
  EXPECT_EQ(EmptyTable().WaitsAfterStop(), 0) << "no look at the table after a cancel";
}

TEST(ScanWithTest, CancelWhileTheTableIsReadEndsTheScanBeforeTheSweep) {
  FakeWorld world;
  world.Table.SnapshotHangs = true;
  std::stop_source cancel;
  ScanConfig config = DefaultConfig(MakeInterface(5, 24));
  config.Stop = cancel.get_token();
  std::jthread canceller([&] {
    EXPECT_TRUE(WaitUntil([&] { return world.Table.SnapshotEntered.load(); }));
    cancel.request_stop();
  });
  auto devices = detail::ScanWith(config, world.Deps());
  ASSERT_FALSE(devices.has_value());
  EXPECT_NE(devices.error().As<ScanCancelledError>(), nullptr);
  EXPECT_THAT(world.Events, ::testing::ElementsAre("table")) << "no sweep after the cancel";
}

TEST(ScanWithTest, CancelDuringTheNamesStopsEveryLookup) {
  FakeWorld world;
  for (int i = 1; i <= 40; ++i) world.Answering.push_back("10.77.5." + std::to_string(i));
  detail::ScanDeps deps = world.Deps();
  std::atomic<int> waiting{0};
  std::atomic<int> stopped{0};
  deps.StartLookups = Lookups([&](const std::string&, std::stop_token stop) {
    ++waiting;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    ++stopped;
    return std::string();
  });
  std::stop_source cancel;
  ScanConfig config = DefaultConfig(MakeInterface(5, 24));
  config.Stop = cancel.get_token();
  std::jthread canceller([&] {
    EXPECT_TRUE(WaitUntil([&] { return waiting.load() == 40; }));
    cancel.request_stop();
  });
  auto devices = detail::ScanWith(config, deps);
  ASSERT_FALSE(devices.has_value());
  EXPECT_NE(devices.error().As<ScanCancelledError>(), nullptr);
  EXPECT_EQ(stopped.load(), waiting.load()) << "every lookup started has ended";
  EXPECT_EQ(waiting.load(), 40) << "every device was being looked up";
}

TEST(ScanWithTest, SubnetsAboveTheLimitAreRefusedBeforeAnythingRuns) {
  struct Case {
    int Prefix;
    bool Accepted;
    std::int64_t Hosts;
  };
  for (const Case c : {Case{16, true, 65534}, Case{15, false, 131070}, Case{8, false, 16777214},
                       Case{1, false, 2147483646}, Case{0, false, 4294967294}}) {
    FakeWorld world;
    nic::Interface iface = MakeInterface(0, c.Prefix);
    std::uint64_t swept = 0;
    detail::ScanDeps deps = world.Deps();
    deps.Sweep = [&](const nic::HostRange& hosts, const SweepOptions&, const ProbeCallback&,
                     std::stop_token) -> std::expected<void, base::Error> {
      swept = hosts.Size();
      EXPECT_EQ((*hosts.begin()).String(), "10.77.0.1");
      return {};
    };
    auto devices = detail::ScanWith(DefaultConfig(iface), deps);
    EXPECT_EQ(devices.has_value(), c.Accepted) << c.Prefix;
    if (c.Accepted) {
      EXPECT_EQ(swept, static_cast<std::uint64_t>(c.Hosts));
    } else {
      EXPECT_EQ(devices.error().Message(),
                "subnet " + iface.CIDR() + " has " + std::to_string(c.Hosts) +
                    " host addresses, more than the 65534 a scan covers");
      EXPECT_EQ(swept, 0u);
      EXPECT_TRUE(world.Events.empty());
    }
  }
}

TEST(ScanWithTest, ASweepThatCouldNotProbeFailsTheScan) {
  FakeWorld world;
  world.Table.Start = {Entry("10.77.5.4", MAC(0x22, 2), NeighbourState::kPermanent)};
  detail::ScanDeps deps = world.Deps();
  deps.Sweep = [](const nic::HostRange&, const SweepOptions&, const ProbeCallback&,
                  std::stop_token) -> std::expected<void, base::Error> {
    return std::unexpected(base::Error("no ping program found"));
  };
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().Message(), "no ping program found");
  EXPECT_EQ(world.VendorCalls.load(), 0);
}

// What the probes' fakes saw, and on which threads.
struct ProbeRecord {
  std::mutex Mu;
  std::atomic<std::thread::id> LoopThread{};
  // guarded by Mu: how the scan asked for the names, if it did
  std::optional<resolver::HostnameLookups::Listen> NamesListened;
  std::vector<std::string> Gathered;  // guarded by Mu: addresses asked for evidence
  int Searches = 0;                   // guarded by Mu
  int SweepEnds = 0;                  // guarded by Mu
  std::atomic<bool> Swept{false};     // set by a test's sweep as it returns
  bool SweepEndedAfterSweep = false;  // guarded by Mu
  int Starts = 0;                     // guarded by Mu
  bool EndedOnLoop = false;           // guarded by Mu
  std::atomic<bool> Ended{false};
  std::vector<std::string> Reports;  // guarded by Mu: OnDevice, as "ip host ports names"
  bool ReportOffLoop = false;        // guarded by Mu
};

// Name lookups on a real event loop of their own, as the scan's are: each address gets
// "name-<ip>" after `nameDelay` (a timer on the loop), then the names sink gets a DNS
// and a NetBIOS name with the workstation role. Destroying them ends the loop.
class LoopLookups final : public resolver::HostnameLookups {
 public:
  LoopLookups(ProbeRecord& record, std::chrono::milliseconds nameDelay)
      : record_(record), nameDelay_(nameDelay), reactor_(base::EpollReactor::Create().value()) {
    thread_ = std::jthread([this](std::stop_token stop) {
      record_.LoopThread = std::this_thread::get_id();
      reactor_->Run(stop);
      if (ended_) ended_();
    });
  }
  ~LoopLookups() override {
    thread_.request_stop();
    thread_.join();
  }
  void Resolve(nic::IPv4Address ip, Done done) override {
    reactor_->Post([this, ip, done = std::move(done)] {
      reactor_->At(reactor_->Now() + nameDelay_, [this, ip, done] {
        done(ip, "name-" + ip.String());
        if (sink_ && firstNameOnly_) {
          sink_(ip, {{identity::NameSource::kDns, "name-" + ip.String()}}, {});
        } else if (sink_) {
          sink_(ip,
                {{identity::NameSource::kDns, "name-" + ip.String()},
                 {identity::NameSource::kNetbios, "NB" + std::to_string(ip.ToUint32() & 0xff)}},
                {identity::NetbiosRole::kWorkstation});
        }
      });
    });
  }
  void OnNames(NamesSink sink, Listen listen) override {
    std::lock_guard lock(record_.Mu);
    record_.NamesListened = listen;
    firstNameOnly_ = listen == Listen::kFirstName;
    sink_ = std::move(sink);
  }
  base::Reactor* Loop() override { return reactor_.get(); }
  void OnLoopEnd(std::function<void()> ended) override { ended_ = std::move(ended); }

 private:
  ProbeRecord& record_;
  std::chrono::milliseconds nameDelay_;
  NamesSink sink_;
  bool firstNameOnly_ = false;
  std::function<void()> ended_;
  std::unique_ptr<base::EpollReactor> reactor_;
  std::jthread thread_;
};

// A gatherer on the scan's loop: evidence (port 80 open) after `delay`, never when
// `hold`, or only once told of the sweep's end when `afterSweep`.
class FakeGatherer final : public identity::Gatherer {
 public:
  FakeGatherer(base::Reactor& loop, ProbeRecord& record, std::chrono::milliseconds delay, bool hold,
               bool afterSweep)
      : loop_(loop), record_(record), delay_(delay), hold_(hold), afterSweep_(afterSweep) {}
  ~FakeGatherer() override {
    std::lock_guard lock(record_.Mu);
    record_.EndedOnLoop = std::this_thread::get_id() == record_.LoopThread.load();
    record_.Ended = true;
  }
  void SearchUpnp() override {
    std::lock_guard lock(record_.Mu);
    ++record_.Searches;
  }
  void SweepEnded() override {
    {
      std::lock_guard lock(record_.Mu);
      ++record_.SweepEnds;
      record_.SweepEndedAfterSweep = record_.Swept.load();
    }
    sweepEnded_ = true;
    for (auto& done : std::exchange(untilSweepEnds_, {}))
      done(identity::Evidence{.OpenPorts = {80}});
  }
  void Gather(nic::IPv4Address ip, base::Reactor::Clock::time_point deadline,
              std::function<void(identity::Evidence)> done) override {
    {
      std::lock_guard lock(record_.Mu);
      record_.Gathered.push_back(ip.String());
    }
    EXPECT_GT(deadline, base::Reactor::Clock::now() + 2s) << "the device's own 3-second deadline";
    if (hold_) {
      held_.push_back(std::move(done));
      return;
    }
    if (afterSweep_ && !sweepEnded_) {
      untilSweepEnds_.push_back(std::move(done));
      return;
    }
    loop_.At(loop_.Now() + delay_, [alive = std::weak_ptr<int>(alive_), done = std::move(done)] {
      if (!alive.expired()) done(identity::Evidence{.OpenPorts = {80}, .Vendor = "theirs"});
    });
  }

 private:
  base::Reactor& loop_;
  ProbeRecord& record_;
  std::chrono::milliseconds delay_;
  bool hold_;
  bool afterSweep_;
  bool sweepEnded_ = false;
  std::vector<std::function<void(identity::Evidence)>> held_;
  std::vector<std::function<void(identity::Evidence)>> untilSweepEnds_;
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

// The world's deps with lookups and a gatherer on one loop; OnDevice reports recorded.
struct ProbeWorld {
  FakeWorld World;
  ProbeRecord Record;
  std::chrono::milliseconds NameDelay{};
  std::chrono::milliseconds EvidenceDelay{};
  bool HoldEvidence = false;
  bool EvidenceAfterSweep = false;
  bool GathererFails = false;

  detail::ScanDeps Deps() {
    detail::ScanDeps deps = World.Deps();
    deps.StartLookups =
        [this]() -> std::expected<std::unique_ptr<resolver::HostnameLookups>, base::Error> {
      return std::make_unique<LoopLookups>(Record, NameDelay);
    };
    deps.StartGatherer = [this](base::Reactor& loop, nic::IPv4Address interfaceIP,
                                nic::IPv4Prefix subnet)
        -> std::expected<std::unique_ptr<identity::Gatherer>, base::Error> {
      EXPECT_EQ(interfaceIP, IP("10.77.5.1"));
      EXPECT_EQ(subnet.String(), "10.77.5.0/24");
      std::lock_guard lock(Record.Mu);
      ++Record.Starts;
      if (std::this_thread::get_id() != Record.LoopThread.load()) Record.ReportOffLoop = true;
      if (GathererFails) return std::unexpected(base::Error("gathering device evidence: no"));
      return std::make_unique<FakeGatherer>(loop, Record, EvidenceDelay, HoldEvidence,
                                            EvidenceAfterSweep);
    };
    return deps;
  }

  ScanConfig Config(bool probes = true) {
    ScanConfig config = DefaultConfig(MakeInterface(5, 24));
    config.Probes = probes;
    config.OnDevice = [this](const Device& device) {
      std::lock_guard lock(Record.Mu);
      if (std::this_thread::get_id() != Record.LoopThread.load()) Record.ReportOffLoop = true;
      std::string names;
      for (const auto& name : device.Evidence.Names)
        names += (names.empty() ? "" : ",") + name.Name;
      Record.Reports.push_back(device.IP.String() + " " + device.Hostname + " " +
                               std::to_string(device.Evidence.OpenPorts.size()) + " " + names);
    };
    return config;
  }
};

TEST(ScanWithProbesTest, EvidenceAndEveryNameJoinTheDevicesThatAnswered) {
  ProbeWorld probe;
  probe.World.Answering = {"10.77.5.2", "10.77.5.3"};
  // Known to the table as the scan begins, silent to this scan: never probed.
  probe.World.Table.Start = {Entry("10.77.5.4", MAC(0x22, 2), NeighbourState::kReachable),
                             Entry("10.77.5.2", MAC(0x11, 1), NeighbourState::kReachable)};
  auto devices = detail::ScanWith(probe.Config(), probe.Deps());
  ASSERT_TRUE(devices.has_value()) << devices.error().Message();
  auto found = ByAddress(*devices);
  ASSERT_EQ(found.size(), 3u);
  const Device& two = found["10.77.5.2"];
  EXPECT_EQ(two.Hostname, "name-10.77.5.2");
  EXPECT_EQ(two.Vendor, "vendor-17");
  EXPECT_EQ(two.Evidence.Hostname, "name-10.77.5.2");
  EXPECT_EQ(two.Evidence.Vendor, "vendor-17") << "the scan's vendor, not the gatherer's";
  EXPECT_EQ(two.Evidence.OpenPorts, (std::vector<std::uint16_t>{80}));
  EXPECT_EQ(two.Evidence.Names,
            (std::vector<identity::SourcedName>{{identity::NameSource::kDns, "name-10.77.5.2"},
                                                {identity::NameSource::kNetbios, "NB2"}}));
  EXPECT_EQ(two.Evidence.NetbiosRoles,
            (std::vector<identity::NetbiosRole>{identity::NetbiosRole::kWorkstation}));
  EXPECT_EQ(found["10.77.5.3"].Evidence.OpenPorts, (std::vector<std::uint16_t>{80}));
  const Device& silent = found["10.77.5.4"];
  EXPECT_EQ(silent.Hostname, "name-10.77.5.4");
  EXPECT_TRUE(silent.Evidence.OpenPorts.empty());
  EXPECT_EQ(silent.Evidence.Names.size(), 2u) << "its names are the lookups', not probes";

  std::lock_guard lock(probe.Record.Mu);
  std::vector<std::string> gathered = probe.Record.Gathered;
  std::ranges::sort(gathered);
  EXPECT_EQ(gathered, (std::vector<std::string>{"10.77.5.2", "10.77.5.3"}))
      << "only devices that answered this scan are probed";
  EXPECT_EQ(probe.Record.Starts, 1);
  EXPECT_EQ(probe.Record.Searches, 1);
  EXPECT_EQ(probe.Record.NamesListened, resolver::HostnameLookups::Listen::kAllRacers);
  EXPECT_TRUE(probe.Record.Ended.load()) << "the gatherer ended before the scan returned";
  EXPECT_TRUE(probe.Record.EndedOnLoop);
  EXPECT_FALSE(probe.Record.ReportOffLoop);
}

TEST(ScanWithProbesTest, TheGathererIsToldOnceThatTheSweepHasEnded) {
  // The gatherer paces its probes until it is told: evidence held until then still
  // reaches the devices, so the word comes after the sweep and before the scan's end.
  ProbeWorld probe;
  probe.World.Answering = {"10.77.5.2", "10.77.5.3"};
  probe.EvidenceAfterSweep = true;
  detail::ScanDeps deps = probe.Deps();
  deps.Sweep = [inner = deps.Sweep, &record = probe.Record](
                   const nic::HostRange& hosts, const SweepOptions& options,
                   const ProbeCallback& onProbed, std::stop_token stop) {
    auto swept = inner(hosts, options, onProbed, std::move(stop));
    record.Swept = true;
    return swept;
  };
  auto devices = detail::ScanWith(probe.Config(), deps);
  ASSERT_TRUE(devices.has_value()) << devices.error().Message();
  auto found = ByAddress(*devices);
  EXPECT_EQ(found["10.77.5.2"].Evidence.OpenPorts, (std::vector<std::uint16_t>{80}));
  EXPECT_EQ(found["10.77.5.3"].Evidence.OpenPorts, (std::vector<std::uint16_t>{80}));
  std::lock_guard lock(probe.Record.Mu);
  EXPECT_EQ(probe.Record.SweepEnds, 1);
  EXPECT_TRUE(probe.Record.SweepEndedAfterSweep);
}

TEST(ScanWithProbesTest, EachDeviceIsReportedAsItIsQueuedAndAsEachPartArrives) {
  struct Case {
    const char* Label;
    std::chrono::milliseconds NameDelay;
    std::chrono::milliseconds EvidenceDelay;
    std::vector<std::string> Reports;
  };
  const Case cases[] = {
      {"EvidenceFirst",
       100ms,
       0ms,
       {"10.77.5.2  0 ", "10.77.5.2  1 ", "10.77.5.2 name-10.77.5.2 1 ",
        "10.77.5.2 name-10.77.5.2 1 name-10.77.5.2,NB2"}},
      {"NameFirst",
       0ms,
       100ms,
       {"10.77.5.2  0 ", "10.77.5.2 name-10.77.5.2 0 ",
        "10.77.5.2 name-10.77.5.2 0 name-10.77.5.2,NB2",
        "10.77.5.2 name-10.77.5.2 1 name-10.77.5.2,NB2"}},
  };
  for (const Case& c : cases) {
    ProbeWorld probe;
    probe.World.Answering = {"10.77.5.2"};
    probe.NameDelay = c.NameDelay;
    probe.EvidenceDelay = c.EvidenceDelay;
    auto devices = detail::ScanWith(probe.Config(), probe.Deps());
    ASSERT_TRUE(devices.has_value()) << c.Label;
    ASSERT_EQ(devices->size(), 1u) << c.Label;
    EXPECT_EQ(devices->front().Evidence.OpenPorts.size(), 1u) << c.Label;
    std::lock_guard lock(probe.Record.Mu);
    EXPECT_EQ(probe.Record.Reports, c.Reports) << c.Label;
    EXPECT_FALSE(probe.Record.ReportOffLoop) << c.Label;
  }
}

TEST(ScanWithProbesTest, WithoutProbesOrAGathererTheScanIsAPlainSweepWithNames) {
  for (const bool probes : {false, true}) {
    ProbeWorld probe;
    probe.World.Answering = {"10.77.5.2", "10.77.5.3"};
    probe.GathererFails = probes;  // with probes: a gatherer that cannot start
    auto devices = detail::ScanWith(probe.Config(probes), probe.Deps());
    ASSERT_TRUE(devices.has_value()) << probes;
    auto found = ByAddress(*devices);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found["10.77.5.2"].Hostname, "name-10.77.5.2");
    EXPECT_TRUE(found["10.77.5.2"].Evidence.OpenPorts.empty());
    std::lock_guard lock(probe.Record.Mu);
    EXPECT_TRUE(probe.Record.Gathered.empty());
    EXPECT_EQ(probe.Record.Starts, probes ? 1 : 0) << "no gatherer at all without probes";
    // Without probes the race ends at its first name, which comes with its source.
    EXPECT_EQ(probe.Record.NamesListened, probes ? resolver::HostnameLookups::Listen::kAllRacers
                                                 : resolver::HostnameLookups::Listen::kFirstName);
    EXPECT_EQ(found["10.77.5.2"].Evidence.Names.size(), probes ? 2u : 1u);
  }
}

TEST(ScanWithProbesTest, AStopWhileGatheringEndsTheScanAndEveryReport) {
  ProbeWorld probe;
  for (int i = 2; i <= 21; ++i) probe.World.Answering.push_back("10.77.5." + std::to_string(i));
  probe.HoldEvidence = true;  // no evidence comes before the deadline
  std::stop_source cancel;
  ScanConfig config = probe.Config();
  config.Stop = cancel.get_token();
  std::jthread canceller([&] {
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard lock(probe.Record.Mu);
      return probe.Record.Gathered.size() == 20;
    }));
    cancel.request_stop();
  });
  auto devices = detail::ScanWith(config, probe.Deps());
  ASSERT_FALSE(devices.has_value());
  EXPECT_NE(devices.error().As<ScanCancelledError>(), nullptr);
  EXPECT_TRUE(probe.Record.Ended.load()) << "the gatherer ended before the scan returned";
  std::size_t reports = 0;
  {
    std::lock_guard lock(probe.Record.Mu);
    EXPECT_TRUE(probe.Record.EndedOnLoop);
    reports = probe.Record.Reports.size();
  }
  // The loop is gone with the scan: nothing is reported after it returned.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(probe.Record.Mu);
  EXPECT_EQ(probe.Record.Reports.size(), reports);
}

TEST(DefaultConfigTest, FixedValues) {
  nic::Interface iface = MakeInterface(9, 24);
  ScanConfig config = DefaultConfig(iface);
  EXPECT_EQ(config.Interface.Name, "lan0");
  EXPECT_EQ(config.Interface.CIDR(), "10.77.9.0/24");
  EXPECT_EQ(config.Concurrency, 128);
  EXPECT_EQ(config.Timeout, 1s);
  EXPECT_FALSE(config.OnProgress);
}

}  // namespace
}  // namespace scanner
