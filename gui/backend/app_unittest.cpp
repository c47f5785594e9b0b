// The service's control logic with a replaced interface listing, scan and wait, and a
// recording context: busy flag, interface cache, events, scan count and continuous runs.
#include "gui/backend/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <latch>
#include <stdexcept>
#include <thread>

#include "gui/backend/app_deps.h"
#include "gui/backend/recording_context.h"

namespace backend {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr auto kBound = 30s;  // guards against a hang, never a timing check

nic::Interface makeNic(const std::string& name, const std::string& ip, int prefix,
                       std::vector<std::uint8_t> mac = {0x00, 0x03, 0x93, 0, 0, 1}) {
  nic::Interface n;
  n.Name = name;
  n.IP = nic::IPv4Address::Parse(ip).value();
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  n.Mask = {static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
            static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
  n.Network = std::make_shared<nic::IPNet>(
      nic::IPNet{.IP = nic::IPv4Address::FromUint32(n.IP.ToUint32() & mask), .Mask = n.Mask});
  n.MAC = std::move(mac);
  return n;
}

// An interface without a network: the scan finds no host to ping.
nic::Interface hostlessNic(const std::string& name) {
  auto n = makeNic(name, "10.5.0.1", 24);
  n.Network = nullptr;
  return n;
}

// The replaced parts, shared by the App and the test. Scans may be held at a gate.
class FakeNetwork {
 public:
  void SetListing(std::vector<nic::Interface> listing) {
    std::lock_guard lock(mu_);
    listing_ = std::move(listing);
    listError_.reset();
  }
  void FailListing(const std::string& message) {
    std::lock_guard lock(mu_);
    listError_ = message;
  }
  int ListCalls() {
    std::lock_guard lock(mu_);
    return listCalls_;
  }
  // The addresses found by the next scans, one list per scan; later scans find nothing.
  void QueueResults(std::vector<std::vector<std::string>> results) {
    std::lock_guard lock(mu_);
    for (auto& r : results) results_.push_back(std::move(r));
  }
  void ThrowOnNextScan() {
    std::lock_guard lock(mu_);
    throwNext_ = true;
  }
  void CloseGate() {
    std::lock_guard lock(mu_);
    gateOpen_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard lock(mu_);
      gateOpen_ = true;
    }
    cv_.notify_all();
  }
  // Waits until `count` scans have begun.
  bool WaitScansEntered(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return entered_ >= count; });
  }
  // Interface address of every scan begun, in order.
  std::vector<std::string> ScannedInterfaces() {
    std::lock_guard lock(mu_);
    return scanned_;
  }
  // Intervals the continuous loop asked to wait.
  std::vector<std::chrono::seconds> Waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }
  bool WaitWaitsEntered(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return waits_.size() >= count; });
  }
  // The first `elapse` waits end as if the interval had passed; later ones last until
  // the stop signal fires.
  void ElapseWaits(int elapse) {
    std::lock_guard lock(mu_);
    elapse_ = elapse;
  }
  // Waits with the real signal and the real interval.
  void UseRealWait() {
    std::lock_guard lock(mu_);
    realWait_ = true;
  }

  Deps MakeDeps(const std::shared_ptr<FakeNetwork>& self) {
    Deps deps;
    deps.ListInterfaces = [self]() -> std::expected<std::vector<nic::Interface>, base::Error> {
      std::lock_guard lock(self->mu_);
      ++self->listCalls_;
      if (self->listError_) return std::unexpected(base::Error(*self->listError_));
      return self->listing_;
    };
    deps.Scan = [self](const scanner::ScanConfig& config) { return self->scan(config); };
    deps.Wait = [self](StopSignal& stop, std::chrono::seconds interval) {
      bool elapse = false;
      bool real = false;
      {
        std::lock_guard lock(self->mu_);
        self->waits_.push_back(interval);
        elapse = self->elapse_ > 0;
        if (elapse) --self->elapse_;
        real = self->realWait_;
      }
      self->cv_.notify_all();
      if (real) return stop.WaitFor(interval);
      if (elapse) return false;
      return stop.WaitFor(std::chrono::seconds(std::numeric_limits<std::int64_t>::max()));
    };
    return deps;
  }

 private:
  std::expected<std::vector<scanner::Device>, base::Error> scan(const scanner::ScanConfig& config) {
    // The real pipeline's own check for a subnet without host addresses: it returns
    // before any traffic.
    if (!config.Interface.Network) return scanner::Scan(config);
    std::vector<std::string> found;
    {
      std::unique_lock lock(mu_);
      ++entered_;
      scanned_.push_back(config.Interface.IP.String());
      cv_.notify_all();
      cv_.wait(lock, [&] { return gateOpen_; });
      if (std::exchange(throwNext_, false)) throw std::runtime_error("scan blew up");
      if (!results_.empty()) {
        found = std::move(results_.front());
        results_.pop_front();
      }
    }
    std::vector<scanner::Device> devices;
    for (const auto& ip : found) {
      scanner::Device d;
      d.IP = nic::IPv4Address::Parse(ip).value();
      d.MAC = {0xb8, 0x27, 0xeb, 1, 2, 3};
      d.Vendor = "Raspberry Pi Foundation";
      d.Iface = config.Interface.Name;
      devices.push_back(std::move(d));
    }
    return devices;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nic::Interface> listing_;
  std::optional<std::string> listError_;
  int listCalls_ = 0;
  std::deque<std::vector<std::string>> results_;
  bool throwNext_ = false;
  bool gateOpen_ = true;
  int entered_ = 0;
  std::vector<std::string> scanned_;
  std::vector<std::chrono::seconds> waits_;
  int elapse_ = 0;
  bool realWait_ = false;
};

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    net->SetListing({makeNic("eth0", "10.0.0.5", 24), makeNic("wlan0", "192.168.1.23", 24)});
    app = NewApp(net->MakeDeps(net));
    app->Startup(ctx);
  }

  std::vector<std::string> Events() { return ctx->Events(); }

  // The payloads of every emission of `event`.
  std::vector<JSON> Payloads(const std::string& event) {
    std::vector<JSON> out;
    for (const auto& e : ctx->Emissions()) {
      if (e.Event != event) continue;
      EXPECT_EQ(e.Values.size(), 1u) << event << " carries exactly one value";
      out.push_back(e.Values.empty() ? JSON() : e.Values.front());
    }
    return out;
  }

  // Ends the App, joining any loop, so every emission is in.
  void Finish() { app.reset(); }

  std::shared_ptr<FakeNetwork> net = std::make_shared<FakeNetwork>();
  std::shared_ptr<RecordingContext> ctx = std::make_shared<RecordingContext>();
  std::shared_ptr<App> app;
};

TEST_F(AppTest, GetInterfacesGivesRecordsInListingOrder) {
  auto noMAC = makeNic("tun0", "172.16.4.2", 16, {});
  net->SetListing({makeNic("eth0", "10.0.0.5", 24), noMAC, makeNic("eth0", "10.9.0.5", 30)});
  auto infos = app->GetInterfaces();
  ASSERT_TRUE(infos.has_value());
  EXPECT_THAT(*infos, ElementsAre(InterfaceInfo{.Name = "eth0",
                                                .IP = "10.0.0.5",
                                                .CIDR = "10.0.0.0/24",
                                                .MAC = "00:03:93:00:00:01",
                                                .HostCount = 254},
                                  InterfaceInfo{.Name = "tun0",
                                                .IP = "172.16.4.2",
                                                .CIDR = "172.16.0.0/16",
                                                .MAC = "-",
                                                .HostCount = 65534},
                                  InterfaceInfo{.Name = "eth0",
                                                .IP = "10.9.0.5",
                                                .CIDR = "10.9.0.4/30",
                                                .MAC = "00:03:93:00:00:01",
                                                .HostCount = 2}));

  net->SetListing({});
  infos = app->GetInterfaces();
  ASSERT_TRUE(infos.has_value());
  EXPECT_TRUE(infos->empty());

  net->FailListing("listing interfaces: boom");
  infos = app->GetInterfaces();
  ASSERT_FALSE(infos.has_value());
  EXPECT_EQ(infos.error().message(), "listing interfaces: boom");
  EXPECT_TRUE(Events().empty());
}

TEST_F(AppTest, SingleScanEmitsStartedThenComplete) {
  net->QueueResults({{"10.0.0.7", "10.0.0.2"}});
  auto records = app->ScanNetwork("eth0");
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].IP, "10.0.0.2");
  EXPECT_EQ((*records)[0].Iface, "eth0");
  EXPECT_THAT(Events(), ElementsAre("scan:started", "scan:complete"));
  EXPECT_EQ(DumpJSON(Payloads("scan:started")[0]), R"({"interface":"eth0","hosts":254})");
  EXPECT_EQ(DumpJSON(Payloads("scan:complete")[0]), R"({"count":2,"scanCount":1})");
}

TEST_F(AppTest, SecondScanMeanwhileGetsEmptyResultAndEmitsNothing) {
  net->CloseGate();
  std::jthread first([&] {
    auto r = app->ScanNetwork("eth0");
    EXPECT_TRUE(r.has_value());
  });
  ASSERT_TRUE(net->WaitScansEntered(1));

  auto second = app->ScanNetwork("wlan0");
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->empty());
  EXPECT_THAT(Events(), ElementsAre("scan:started"));

  net->OpenGate();
  first.join();
  EXPECT_THAT(Events(), ElementsAre("scan:started", "scan:complete"));
  EXPECT_THAT(net->ScannedInterfaces(), ElementsAre("10.0.0.5"));
}

TEST_F(AppTest, ThousandConcurrentScansStartExactlyOne) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 1000;
  net->CloseGate();
  std::atomic<int> issued = 0;
  std::atomic<int> returned = 0;
  std::atomic<int> empty = 0;
  std::latch go(kThreads);
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < kThreads; ++t) {
      callers.emplace_back([&] {
        go.arrive_and_wait();
        while (issued.fetch_add(1) < kCalls) {
          auto r = app->ScanNetwork("eth0");
          ASSERT_TRUE(r.has_value());
          if (r->empty()) ++empty;
          // The one call holding the scan waits at the gate; once every other call
          // has come back, let it finish.
          if (++returned == kCalls - 1) net->OpenGate();
        }
      });
    }
  }
  EXPECT_EQ(returned.load(), kCalls);
  EXPECT_EQ(empty.load(), kCalls);  // the scan found nothing, the others were refused
  EXPECT_EQ(net->ScannedInterfaces().size(), 1u);
  EXPECT_THAT(Events(), ElementsAre("scan:started", "scan:complete"));
}

TEST_F(AppTest, UnknownInterfaceFailsWithoutEventsAndDoesNotBlock) {
  auto r = app->ScanNetwork("eth9");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "interface not found: eth9");
  const auto* notFound = r.error().As<InterfaceNotFoundError>();
  ASSERT_NE(notFound, nullptr);
  EXPECT_EQ(notFound->Name, "eth9");
  EXPECT_EQ(notFound->Error(), "interface not found: eth9");
  EXPECT_TRUE(Events().empty());

  net->QueueResults({{"10.0.0.2"}});
  auto next = app->ScanNetwork("eth0");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->size(), 1u);
  EXPECT_EQ(DumpJSON(Payloads("scan:complete")[0]), R"({"count":1,"scanCount":1})");
}

TEST_F(AppTest, FindInterfaceUsesTheCacheAndListsOnAMiss) {
  ASSERT_TRUE(app->GetInterfaces().has_value());
  ASSERT_EQ(net->ListCalls(), 1);

  // A cached name is used without listing, even after it went away.
  net->SetListing({makeNic("eth1", "10.1.0.5", 24)});
  ASSERT_TRUE(app->ScanNetwork("eth0").has_value());
  EXPECT_EQ(net->ListCalls(), 1);

  // A miss lists again and replaces the cache, so eth0 is gone from it afterwards.
  ASSERT_TRUE(app->ScanNetwork("eth1").has_value());
  EXPECT_EQ(net->ListCalls(), 2);
  auto gone = app->ScanNetwork("eth0");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "interface not found: eth0");
  EXPECT_EQ(net->ListCalls(), 3);

  // A failed listing keeps the cache: a cached name still scans.
  net->FailListing("listing interfaces: no permission");
  auto failed = app->ScanNetwork("wlan7");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "listing interfaces: no permission");
  EXPECT_EQ(failed.error().As<InterfaceNotFoundError>(), nullptr);
  ASSERT_TRUE(app->ScanNetwork("eth1").has_value());
  EXPECT_EQ(net->ListCalls(), 4);

  EXPECT_THAT(net->ScannedInterfaces(), ElementsAre("10.0.0.5", "10.1.0.5", "10.1.0.5"));
}

TEST_F(AppTest, FindInterfaceComparesNamesExactly) {
  net->SetListing({makeNic("en0", "10.0.0.5", 24)});
  for (std::string name : {"EN0", "en0 ", "en", ""}) {
    auto r = app->ScanNetwork(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), "interface not found: " + name);
  }
  EXPECT_TRUE(app->ScanNetwork("en0").has_value());
}

TEST_F(AppTest, TwoAddressesOnOneNameScanTheFirst) {
  net->SetListing({makeNic("eth0", "10.0.0.5", 24), makeNic("eth0", "172.16.0.5", 16)});
  ASSERT_TRUE(app->ScanNetwork("eth0").has_value());  // from a fresh listing
  ASSERT_TRUE(app->GetInterfaces().has_value());
  ASSERT_TRUE(app->ScanNetwork("eth0").has_value());  // from the cache
  EXPECT_THAT(net->ScannedInterfaces(), ElementsAre("10.0.0.5", "10.0.0.5"));
  for (const auto& started : Payloads("scan:started")) EXPECT_EQ(started["hosts"], 254);
}

TEST_F(AppTest, SubnetWithoutHostsFailsAfterStartedAndCountsNothing) {
  net->SetListing({hostlessNic("odd0"), makeNic("eth0", "10.0.0.5", 24)});
  auto r = app->ScanNetwork("odd0");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no hosts in subnet /24");
  EXPECT_THAT(Events(), ElementsAre("scan:started"));

  net->QueueResults({{"10.0.0.2"}});
  ASSERT_TRUE(app->ScanNetwork("eth0").has_value());
  EXPECT_EQ(DumpJSON(Payloads("scan:complete")[0]), R"({"count":1,"scanCount":1})");
}

TEST_F(AppTest, ExceptionInTheScanClearsTheBusyFlag) {
  net->ThrowOnNextScan();
  EXPECT_THROW((void)app->ScanNetwork("eth0"), std::runtime_error);
  net->QueueResults({{"10.0.0.2"}});
  auto r = app->ScanNetwork("eth0");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 1u);
}

TEST_F(AppTest, NewAndGoneAcrossScansWithCountIncludingGone) {
  const std::string A = "10.0.0.1", B = "10.0.0.2", C = "10.0.0.3";
  net->QueueResults({{A, B}, {A, C}, {A, C}, {A, B, C}});
  std::vector<std::vector<DeviceInfo>> scans;
  for (int i = 0; i < 4; ++i) {
    auto r = app->ScanNetwork("eth0");
    ASSERT_TRUE(r.has_value());
    scans.push_back(*r);
  }
  auto marks = [](const std::vector<DeviceInfo>& list) {
    std::vector<std::string> out;
    for (const auto& d : list)
      out.push_back(d.IP + (d.IsNew ? " new" : "") + (d.IsGone ? " gone" : ""));
    return out;
  };
  EXPECT_THAT(marks(scans[0]), ElementsAre(A, B));
  EXPECT_THAT(marks(scans[1]), ElementsAre(A, C + " new", B + " gone"));
  EXPECT_THAT(marks(scans[2]), ElementsAre(A, C));
  EXPECT_THAT(marks(scans[3]), ElementsAre(A, B + " new", C));
  std::vector<std::string> completes;
  for (const auto& p : Payloads("scan:complete")) completes.push_back(DumpJSON(p));
  EXPECT_THAT(completes,
              ElementsAre(R"({"count":2,"scanCount":1})", R"({"count":3,"scanCount":2})",
                          R"({"count":2,"scanCount":3})", R"({"count":3,"scanCount":4})"));
}

TEST(AppWithoutContextTest, EventsBeforeStartupAreDropped) {
  auto net = std::make_shared<FakeNetwork>();
  net->SetListing({makeNic("eth0", "10.0.0.5", 24)});
  auto app = NewApp(net->MakeDeps(net));
  net->QueueResults({{"10.0.0.2"}});
  auto r = app->ScanNetwork("eth0");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 1u);

  auto ctx = std::make_shared<RecordingContext>();
  app->Startup(ctx);
  ASSERT_TRUE(app->ScanNetwork("eth0").has_value());
  EXPECT_THAT(ctx->Events(), ElementsAre("scan:started", "scan:complete"));
}

// --- continuous runs ---

TEST_F(AppTest, IntervalRules) {
  struct Case {
    std::int64_t given;
    std::chrono::seconds used;
  };
  const Case cases[] = {{std::numeric_limits<std::int64_t>::min(), 5s},
                        {-1, 5s},
                        {0, 5s},
                        {1, 5s},
                        {2, 5s},
                        {3, 3s},
                        {4, 4s},
                        {60, 60s},
                        {std::numeric_limits<std::int64_t>::max(),
                         std::chrono::seconds(std::numeric_limits<std::int64_t>::max())}};
  for (const auto& c : cases) {
    auto net = std::make_shared<FakeNetwork>();
    net->SetListing({makeNic("eth0", "10.0.0.5", 24)});
    net->ElapseWaits(1);  // one full interval passes, then the run waits for the stop
    auto app = NewApp(net->MakeDeps(net));
    app->StartContinuousScan("eth0", c.given);
    ASSERT_TRUE(net->WaitWaitsEntered(2));
    app->StopContinuousScan();
    app.reset();
    EXPECT_THAT(net->Waits(), ElementsAre(c.used, c.used)) << c.given;
    EXPECT_EQ(net->ScannedInterfaces().size(), 2u) << "one scan at once, one after the interval";
  }
}

TEST_F(AppTest, ContinuousTicksEmitResultsAndShareTheScanCount) {
  net->QueueResults({{"10.0.0.2"}, {"10.0.0.2", "10.0.0.3"}, {}});
  ASSERT_TRUE(app->ScanNetwork("eth0").has_value());

  net->ElapseWaits(1);
  app->StartContinuousScan("eth0", 5);
  ASSERT_TRUE(net->WaitWaitsEntered(2));
  EXPECT_TRUE(app->IsContinuous());
  app->StopContinuousScan();
  ASSERT_TRUE(ctx->WaitFor("scan:stopped"));
  EXPECT_FALSE(app->IsContinuous());

  EXPECT_THAT(Events(), ElementsAre("scan:started", "scan:complete",                  // single
                                    "scan:started", "scan:complete", "scan:results",  // tick 1
                                    "scan:started", "scan:complete", "scan:results",  // tick 2
                                    "scan:stopped"));
  std::vector<std::string> completes;
  for (const auto& p : Payloads("scan:complete")) completes.push_back(DumpJSON(p));
  EXPECT_THAT(completes, ElementsAre(R"({"count":1,"scanCount":1})", R"({"count":2,"scanCount":2})",
                                     R"({"count":2,"scanCount":3})"));
  const auto results = Payloads("scan:results");
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].is_array());
  EXPECT_EQ(results[0][1]["ip"], "10.0.0.3");
  EXPECT_EQ(results[0][1]["isNew"], true);
  EXPECT_EQ(DumpJSON(results[1]),
            R"([{"ip":"10.0.0.2","mac":"","hostname":"","vendor":"","interface":"",)"
            R"("isNew":false,"isGone":true},{"ip":"10.0.0.3","mac":"","hostname":"",)"
            R"("vendor":"","interface":"","isNew":false,"isGone":true}])");
  EXPECT_TRUE(Payloads("scan:stopped")[0].is_null());

  ASSERT_TRUE(app->ScanNetwork("eth0").has_value());
  EXPECT_EQ(Payloads("scan:complete").back()["scanCount"], 4);
}

TEST_F(AppTest, StopDuringATickLetsItFinishThenStopsWithoutWaitingTheInterval) {
  net->UseRealWait();
  net->CloseGate();
  app->StartContinuousScan("eth0", 3600);
  ASSERT_TRUE(net->WaitScansEntered(1));
  app->StopContinuousScan();
  EXPECT_TRUE(app->IsContinuous()) << "true until the loop has ended";
  app->StartContinuousScan("wlan0", 3);  // while stopping: ignored
  net->OpenGate();
  // A loop that waited its interval would miss this bound by an hour.
  ASSERT_TRUE(ctx->WaitFor("scan:stopped"));
  EXPECT_FALSE(app->IsContinuous());
  Finish();
  EXPECT_THAT(Events(),
              ElementsAre("scan:started", "scan:complete", "scan:results", "scan:stopped"));
  EXPECT_THAT(net->ScannedInterfaces(), ElementsAre("10.0.0.5"));
}

TEST_F(AppTest, StartWhileRunningIsIgnored) {
  app->StartContinuousScan("eth0", 7);
  ASSERT_TRUE(net->WaitWaitsEntered(1));
  app->StartContinuousScan("wlan0", 3);
  app->StartContinuousScan("eth0", 7);
  app->StopContinuousScan();
  ASSERT_TRUE(ctx->WaitFor("scan:stopped"));
  Finish();
  EXPECT_THAT(net->ScannedInterfaces(), ElementsAre("10.0.0.5"));
  EXPECT_THAT(net->Waits(), ElementsAre(7s));
}

TEST_F(AppTest, StopTwiceGivesOneStoppedAndANewRunCanStart) {
  app->StopContinuousScan();  // idle: nothing happens
  EXPECT_TRUE(Events().empty());

  app->StartContinuousScan("eth0", 5);
  ASSERT_TRUE(net->WaitWaitsEntered(1));
  app->StopContinuousScan();
  app->StopContinuousScan();
  ASSERT_TRUE(ctx->WaitFor("scan:stopped"));
  app->StopContinuousScan();

  app->StartContinuousScan("wlan0", 5);
  ASSERT_TRUE(net->WaitWaitsEntered(2));
  app->StopContinuousScan();
  ASSERT_TRUE(ctx->WaitFor("scan:stopped", 2));
  Finish();
  EXPECT_THAT(Events(),
              ElementsAre("scan:started", "scan:complete", "scan:results", "scan:stopped",
                          "scan:started", "scan:complete", "scan:results", "scan:stopped"));
  EXPECT_THAT(net->ScannedInterfaces(), ElementsAre("10.0.0.5", "192.168.1.23"));
}

TEST_F(AppTest, TickMeetingABusyScanEmitsNullResults) {
  net->CloseGate();
  std::jthread page([&] { EXPECT_TRUE(app->ScanNetwork("eth0").has_value()); });
  ASSERT_TRUE(net->WaitScansEntered(1));
  app->StartContinuousScan("eth0", 5);
  ASSERT_TRUE(ctx->WaitFor("scan:results"));
  EXPECT_TRUE(Payloads("scan:results")[0].is_null());
  net->OpenGate();
  page.join();
  app->StopContinuousScan();
  ASSERT_TRUE(ctx->WaitFor("scan:stopped"));
  Finish();
  EXPECT_THAT(Events(),
              ElementsAre("scan:started", "scan:results", "scan:complete", "scan:stopped"));
}

TEST_F(AppTest, RunOnAnUnknownNameEmitsOnlyStopped) {
  net->ElapseWaits(2);
  app->StartContinuousScan("nope0", 5);
  ASSERT_TRUE(net->WaitWaitsEntered(3));
  EXPECT_TRUE(app->IsContinuous());
  app->StopContinuousScan();
  ASSERT_TRUE(ctx->WaitFor("scan:stopped"));
  Finish();
  EXPECT_THAT(Events(), ElementsAre("scan:stopped"));
  EXPECT_TRUE(Payloads("scan:stopped")[0].is_null());
}

TEST_F(AppTest, ThrowingTickIsDroppedAndTheRunGoesOn) {
  net->ThrowOnNextScan();
  net->QueueResults({{"10.0.0.2"}});
  net->ElapseWaits(1);
  app->StartContinuousScan("eth0", 5);
  ASSERT_TRUE(net->WaitWaitsEntered(2));
  app->StopContinuousScan();
  ASSERT_TRUE(ctx->WaitFor("scan:stopped"));
  Finish();
  EXPECT_THAT(Events(),
              ElementsAre("scan:started",  // the tick that threw
                          "scan:started", "scan:complete", "scan:results", "scan:stopped"));
  EXPECT_EQ(Payloads("scan:complete")[0]["scanCount"], 1);
}

TEST_F(AppTest, DestroyingTheServiceEndsItsRun) {
  app->StartContinuousScan("eth0", 5);
  ASSERT_TRUE(net->WaitWaitsEntered(1));
  Finish();
  EXPECT_THAT(Events(),
              ElementsAre("scan:started", "scan:complete", "scan:results", "scan:stopped"));
}

}  // namespace
}  // namespace backend
