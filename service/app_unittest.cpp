// The service's control logic with a replaced interface listing, scan and wait, and a
// recording observer: busy flag, interface cache, events, scan count and continuous runs.
#include "service/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <latch>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include "service/app_deps.h"
#include "testsupport/recording_observer.h"
#include "testsupport/values.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr auto kBound = 30s;  // guards against a hang, never a timing check

nic::Interface MakeNic(const std::string& name, const std::string& ip, int prefix,
                       std::vector<std::uint8_t> mac = {0x00, 0x03, 0x93, 0, 0, 1}) {
  nic::Interface n;
  n.Name = name;
  n.IP = nic::IPv4Address::Parse(ip).value();
  n.Prefix = nic::IPv4Prefix::Make(n.IP, prefix);
  n.MAC = std::move(mac);
  return n;
}

// An interface without a network: the scan finds no host to ping.
nic::Interface HostlessNic(const std::string& name) {
  auto n = MakeNic(name, "10.5.0.1", 24);
  n.Prefix.reset();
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
  // Scan number `n` (from 1) fails with this error, as a vanished interface fails it.
  void FailScan(int n, std::string error) {
    std::lock_guard lock(mu_);
    failAt_ = n;
    failError_ = std::move(error);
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
  // Waits with the real stop request and the real interval.
  void UseRealWait() {
    std::lock_guard lock(mu_);
    realWait_ = true;
  }
  // The next `count` starts of a run's thread fail as when the system has no thread
  // to give.
  void FailThreadStarts(int count) {
    std::lock_guard lock(mu_);
    failStarts_ = count;
  }

  Deps MakeDeps(const std::shared_ptr<FakeNetwork>& self) {
    Deps deps;
    deps.ListInterfaces = [self]() -> std::expected<std::vector<nic::Interface>, base::Error> {
      std::lock_guard lock(self->mu_);
      ++self->listCalls_;
      if (self->listError_) return std::unexpected(base::Error(*self->listError_));
      return self->listing_;
    };
    deps.Scan = [self](const scanner::ScanConfig& config) { return self->Scan(config); };
    deps.Wait = [self](std::stop_token stop, std::chrono::seconds interval) {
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
      if (real) return WaitForStop(stop, interval);
      if (elapse) return false;
      return WaitForStop(stop, std::chrono::seconds(std::numeric_limits<std::int64_t>::max()));
    };
    deps.StartThread = [self](std::function<void(std::stop_token)> body) {
      {
        std::lock_guard lock(self->mu_);
        if (self->failStarts_ > 0) {
          --self->failStarts_;
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                  "creating a thread");
        }
      }
      return std::jthread(std::move(body));
    };
    return deps;
  }

 private:
  std::expected<std::vector<scanner::Device>, base::Error> Scan(const scanner::ScanConfig& config) {
    // The real pipeline's own check for a subnet without host addresses: it returns
    // before any traffic.
    if (!config.Interface.Prefix) return scanner::Scan(config);
    std::vector<std::string> found;
    // Outside the fake's lock, as the service may take its own lock to deliver it.
    if (config.OnProgress) {
      config.OnProgress({.Done = 0, .Total = config.Interface.HostCount(), .Found = 0});
    }
    {
      std::unique_lock lock(mu_);
      ++entered_;
      scanned_.push_back(config.Interface.IP.String());
      cv_.notify_all();
      // A cancel while held at the gate ends the scan as the real pipeline does.
      if (!cv_.wait(lock, config.Stop, [&] { return gateOpen_; })) {
        return std::unexpected(
            base::Error::Domain("scan cancelled", scanner::ScanCancelledError{}));
      }
      if (std::exchange(throwNext_, false)) throw std::runtime_error("scan blew up");
      if (entered_ == failAt_) return std::unexpected(base::Error(failError_));
      if (!results_.empty()) {
        found = std::move(results_.front());
        results_.pop_front();
      }
    }
    std::vector<scanner::Device> devices;
    for (const auto& ip : found) {
      scanner::Device d;
      d.IP = nic::IPv4Address::Parse(ip).value();
      d.MAC = nic::MacAddress({0xb8, 0x27, 0xeb, 1, 2, 3});
      d.Vendor = "Raspberry Pi Foundation";
      d.Iface = config.Interface.Name;
      devices.push_back(std::move(d));
    }
    return devices;
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<nic::Interface> listing_;
  std::optional<std::string> listError_;
  int listCalls_ = 0;
  std::deque<std::vector<std::string>> results_;
  bool throwNext_ = false;
  int failAt_ = 0;
  std::string failError_;
  bool gateOpen_ = true;
  int entered_ = 0;
  std::vector<std::string> scanned_;
  std::vector<std::chrono::seconds> waits_;
  int elapse_ = 0;
  bool realWait_ = false;
  int failStarts_ = 0;
};

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    net_->SetListing({MakeNic("eth0", "10.0.0.5", 24), MakeNic("wlan0", "192.168.1.23", 24)});
    app_ = NewApp(net_->MakeDeps(net_));
    app_->Startup(ctx_);
  }

  std::vector<std::string> Events() { return ctx_->Events(); }

  // Every event of one kind.
  template <class Event>
  std::vector<Event> Of() {
    return ctx_->Of<Event>();
  }

  // Ends the App, joining any loop, so every emission is in.
  void Finish() { app_.reset(); }

  std::shared_ptr<FakeNetwork> net_ = std::make_shared<FakeNetwork>();
  std::shared_ptr<testsupport::RecordingObserver> ctx_ =
      std::make_shared<testsupport::RecordingObserver>();
  std::shared_ptr<App> app_;
};

TEST_F(AppTest, GetInterfacesGivesRecordsInListingOrder) {
  auto noMAC = MakeNic("tun0", "172.16.4.2", 16, {});
  net_->SetListing({MakeNic("eth0", "10.0.0.5", 24), noMAC, MakeNic("eth0", "10.9.0.5", 30)});
  auto infos = app_->GetInterfaces();
  ASSERT_TRUE(infos.has_value());
  EXPECT_THAT(*infos, ElementsAre(InterfaceInfo{.Name = "eth0",
                                                .IP = testsupport::V4("10.0.0.5"),
                                                .Subnet = testsupport::Prefix("10.0.0.0/24"),
                                                .MAC = {0x00, 0x03, 0x93, 0x00, 0x00, 0x01},
                                                .HostCount = 254},
                                  InterfaceInfo{.Name = "tun0",
                                                .IP = testsupport::V4("172.16.4.2"),
                                                .Subnet = testsupport::Prefix("172.16.0.0/16"),
                                                .HostCount = 65534},
                                  InterfaceInfo{.Name = "eth0",
                                                .IP = testsupport::V4("10.9.0.5"),
                                                .Subnet = testsupport::Prefix("10.9.0.4/30"),
                                                .MAC = {0x00, 0x03, 0x93, 0x00, 0x00, 0x01},
                                                .HostCount = 2}));

  net_->SetListing({});
  infos = app_->GetInterfaces();
  ASSERT_TRUE(infos.has_value());
  EXPECT_TRUE(infos->empty());

  net_->FailListing("listing interfaces: boom");
  infos = app_->GetInterfaces();
  ASSERT_FALSE(infos.has_value());
  EXPECT_EQ(infos.error().Message(), "listing interfaces: boom");
  EXPECT_TRUE(Events().empty());
}

TEST_F(AppTest, SingleScanEmitsStartedThenComplete) {
  net_->QueueResults({{"10.0.0.7", "10.0.0.2"}});
  auto records = app_->ScanNetwork("eth0");
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].IP.String(), "10.0.0.2");
  EXPECT_EQ((*records)[0].Iface, "eth0");
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete"));
  EXPECT_THAT(Of<ScanStarted>(), ElementsAre(ScanStarted{.Interface = "eth0", .Hosts = 254}));
  EXPECT_THAT(Of<ScanComplete>(), ElementsAre(ScanComplete{.Count = 2, .ScanCount = 1}));
}

TEST_F(AppTest, CancelledScanLeavesListAndNewGoneStateAndFreesTheService) {
  net_->QueueResults({{"10.0.0.2", "10.0.0.3"}, {"10.0.0.2"}});
  ASSERT_TRUE(app_->ScanNetwork("eth0").has_value());
  app_->CancelScan();  // nothing running: changes nothing

  net_->CloseGate();
  std::jthread cancelled([&] {
    auto r = app_->ScanNetwork("eth0");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "scan cancelled");
    EXPECT_NE(r.error().As<scanner::ScanCancelledError>(), nullptr);
  });
  ASSERT_TRUE(net_->WaitScansEntered(2));
  app_->CancelScan();
  cancelled.join();
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete", "ScanStarted"));
  EXPECT_EQ(ctx_->Progress().size(), 2u);
  EXPECT_EQ(ctx_->Progress().back(), (ScanProgress{.Done = 0, .Total = 254, .Found = 0}));

  // The next scan compares with the last completed one and counts on from it.
  net_->OpenGate();
  auto next = app_->ScanNetwork("eth0");
  ASSERT_TRUE(next.has_value());
  ASSERT_EQ(next->size(), 2u);
  EXPECT_EQ((*next)[0].IP.String(), "10.0.0.2");
  EXPECT_FALSE((*next)[0].IsNew);
  EXPECT_EQ((*next)[1].IP.String(), "10.0.0.3");
  EXPECT_TRUE((*next)[1].IsGone);
  EXPECT_EQ(Of<ScanComplete>().back(), (ScanComplete{.Count = 2, .ScanCount = 2}));
}

TEST_F(AppTest, CancelScanLeavesAContinuousTickAlone) {
  net_->QueueResults({{"10.0.0.2"}});
  net_->CloseGate();
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 5).has_value());
  ASSERT_TRUE(net_->WaitScansEntered(1));
  app_->CancelScan();
  net_->OpenGate();
  ASSERT_TRUE(ctx_->WaitFor<ScanResults>());
  EXPECT_EQ(Of<ScanResults>().front().Devices.size(), 1u);
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
}

TEST_F(AppTest, SecondScanMeanwhileGetsEmptyResultAndEmitsNothing) {
  net_->CloseGate();
  std::jthread first([&] {
    auto r = app_->ScanNetwork("eth0");
    EXPECT_TRUE(r.has_value());
  });
  ASSERT_TRUE(net_->WaitScansEntered(1));

  auto second = app_->ScanNetwork("wlan0");
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->empty());
  EXPECT_THAT(Events(), ElementsAre("ScanStarted"));

  net_->OpenGate();
  first.join();
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete"));
  EXPECT_THAT(net_->ScannedInterfaces(), ElementsAre("10.0.0.5"));
}

TEST_F(AppTest, ThousandConcurrentScansStartExactlyOne) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 1000;
  net_->CloseGate();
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
          auto r = app_->ScanNetwork("eth0");
          ASSERT_TRUE(r.has_value());
          if (r->empty()) ++empty;
          // The one call holding the scan waits at the gate; once every other call
          // has come back, let it finish.
          if (++returned == kCalls - 1) net_->OpenGate();
        }
      });
    }
  }
  EXPECT_EQ(returned.load(), kCalls);
  EXPECT_EQ(empty.load(), kCalls);  // the scan found nothing, the others were refused
  EXPECT_EQ(net_->ScannedInterfaces().size(), 1u);
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete"));
}

TEST_F(AppTest, UnknownInterfaceFailsWithoutEventsAndDoesNotBlock) {
  auto r = app_->ScanNetwork("eth9");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "interface not found: eth9");
  const auto* notFound = r.error().As<InterfaceNotFoundError>();
  ASSERT_NE(notFound, nullptr);
  EXPECT_EQ(notFound->Name, "eth9");
  EXPECT_EQ(notFound->Error(), "interface not found: eth9");
  EXPECT_TRUE(Events().empty());

  net_->QueueResults({{"10.0.0.2"}});
  auto next = app_->ScanNetwork("eth0");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->size(), 1u);
  EXPECT_THAT(Of<ScanComplete>(), ElementsAre(ScanComplete{.Count = 1, .ScanCount = 1}));
}

TEST_F(AppTest, FindInterfaceUsesTheCacheAndListsOnAMiss) {
  ASSERT_TRUE(app_->GetInterfaces().has_value());
  ASSERT_EQ(net_->ListCalls(), 1);

  // A cached name is used without listing, even after it went away.
  net_->SetListing({MakeNic("eth1", "10.1.0.5", 24)});
  ASSERT_TRUE(app_->ScanNetwork("eth0").has_value());
  EXPECT_EQ(net_->ListCalls(), 1);

  // A miss lists again and replaces the cache, so eth0 is gone from it afterwards.
  ASSERT_TRUE(app_->ScanNetwork("eth1").has_value());
  EXPECT_EQ(net_->ListCalls(), 2);
  auto gone = app_->ScanNetwork("eth0");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message(), "interface not found: eth0");
  EXPECT_EQ(net_->ListCalls(), 3);

  // A failed listing keeps the cache: a cached name still scans.
  net_->FailListing("listing interfaces: no permission");
  auto failed = app_->ScanNetwork("wlan7");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "listing interfaces: no permission");
  EXPECT_EQ(failed.error().As<InterfaceNotFoundError>(), nullptr);
  ASSERT_TRUE(app_->ScanNetwork("eth1").has_value());
  EXPECT_EQ(net_->ListCalls(), 4);

  EXPECT_THAT(net_->ScannedInterfaces(), ElementsAre("10.0.0.5", "10.1.0.5", "10.1.0.5"));
}

TEST_F(AppTest, FindInterfaceComparesNamesExactly) {
  net_->SetListing({MakeNic("en0", "10.0.0.5", 24)});
  for (std::string name : {"EN0", "en0 ", "en", ""}) {
    auto r = app_->ScanNetwork(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().Message(), "interface not found: " + name);
  }
  EXPECT_TRUE(app_->ScanNetwork("en0").has_value());
}

TEST_F(AppTest, TwoAddressesOnOneNameScanTheFirst) {
  net_->SetListing({MakeNic("eth0", "10.0.0.5", 24), MakeNic("eth0", "172.16.0.5", 16)});
  ASSERT_TRUE(app_->ScanNetwork("eth0").has_value());  // from a fresh listing
  ASSERT_TRUE(app_->GetInterfaces().has_value());
  ASSERT_TRUE(app_->ScanNetwork("eth0").has_value());  // from the cache
  EXPECT_THAT(net_->ScannedInterfaces(), ElementsAre("10.0.0.5", "10.0.0.5"));
  for (const auto& started : Of<ScanStarted>()) EXPECT_EQ(started.Hosts, 254);
}

TEST_F(AppTest, SubnetWithoutHostsFailsAfterStartedAndCountsNothing) {
  net_->SetListing({HostlessNic("odd0"), MakeNic("eth0", "10.0.0.5", 24)});
  auto r = app_->ScanNetwork("odd0");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "no hosts in subnet " + HostlessNic("odd0").CIDR());
  EXPECT_THAT(Events(), ElementsAre("ScanStarted"));

  net_->QueueResults({{"10.0.0.2"}});
  ASSERT_TRUE(app_->ScanNetwork("eth0").has_value());
  EXPECT_THAT(Of<ScanComplete>(), ElementsAre(ScanComplete{.Count = 1, .ScanCount = 1}));
}

TEST_F(AppTest, ExceptionInTheScanClearsTheBusyFlag) {
  net_->ThrowOnNextScan();
  EXPECT_THROW((void)app_->ScanNetwork("eth0"), std::runtime_error);
  net_->QueueResults({{"10.0.0.2"}});
  auto r = app_->ScanNetwork("eth0");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 1u);
}

TEST_F(AppTest, NewAndGoneAcrossScansWithCountIncludingGone) {
  const std::string a = "10.0.0.1", b = "10.0.0.2", c = "10.0.0.3";
  net_->QueueResults({{a, b}, {a, c}, {a, c}, {a, b, c}});
  std::vector<std::vector<DeviceInfo>> scans;
  for (int i = 0; i < 4; ++i) {
    auto r = app_->ScanNetwork("eth0");
    ASSERT_TRUE(r.has_value());
    scans.push_back(*r);
  }
  auto marks = [](const std::vector<DeviceInfo>& list) {
    std::vector<std::string> out;
    for (const auto& d : list)
      out.push_back(d.IP.String() + (d.IsNew ? " new" : "") + (d.IsGone ? " gone" : ""));
    return out;
  };
  EXPECT_THAT(marks(scans[0]), ElementsAre(a, b));
  EXPECT_THAT(marks(scans[1]), ElementsAre(a, c + " new", b + " gone"));
  EXPECT_THAT(marks(scans[2]), ElementsAre(a, c));
  EXPECT_THAT(marks(scans[3]), ElementsAre(a, b + " new", c));
  EXPECT_THAT(Of<ScanComplete>(), ElementsAre(ScanComplete{.Count = 2, .ScanCount = 1},
                                              ScanComplete{.Count = 3, .ScanCount = 2},
                                              ScanComplete{.Count = 2, .ScanCount = 3},
                                              ScanComplete{.Count = 3, .ScanCount = 4}));
}

TEST(AppWithoutObserverTest, EventsBeforeStartupAreDropped) {
  auto net = std::make_shared<FakeNetwork>();
  net->SetListing({MakeNic("eth0", "10.0.0.5", 24)});
  auto app = NewApp(net->MakeDeps(net));
  net->QueueResults({{"10.0.0.2"}});
  auto r = app->ScanNetwork("eth0");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 1u);

  auto ctx = std::make_shared<testsupport::RecordingObserver>();
  app->Startup(ctx);
  ASSERT_TRUE(app->ScanNetwork("eth0").has_value());
  EXPECT_THAT(ctx->Events(), ElementsAre("ScanStarted", "ScanComplete"));
}

// --- continuous runs ---

TEST_F(AppTest, IntervalRules) {
  struct Case {
    std::int64_t Given;
    std::chrono::seconds Used;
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
    net->SetListing({MakeNic("eth0", "10.0.0.5", 24)});
    net->ElapseWaits(1);  // one full interval passes, then the run waits for the stop
    auto app = NewApp(net->MakeDeps(net));
    ASSERT_TRUE(app->StartContinuousScan("eth0", c.Given).has_value());
    ASSERT_TRUE(net->WaitWaitsEntered(2));
    app->StopContinuousScan();
    app.reset();
    EXPECT_THAT(net->Waits(), ElementsAre(c.Used, c.Used)) << c.Given;
    EXPECT_EQ(net->ScannedInterfaces().size(), 2u) << "one scan at once, one after the interval";
  }
}

TEST_F(AppTest, ContinuousTicksEmitResultsAndShareTheScanCount) {
  net_->QueueResults({{"10.0.0.2"}, {"10.0.0.2", "10.0.0.3"}, {}});
  ASSERT_TRUE(app_->ScanNetwork("eth0").has_value());

  net_->ElapseWaits(1);
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 5).has_value());
  ASSERT_TRUE(net_->WaitWaitsEntered(2));
  EXPECT_TRUE(app_->IsContinuous());
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
  EXPECT_FALSE(app_->IsContinuous());

  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete",                 // single
                                    "ScanStarted", "ScanComplete", "ScanResults",  // tick 1
                                    "ScanStarted", "ScanComplete", "ScanResults",  // tick 2
                                    "ScanStopped"));
  EXPECT_THAT(Of<ScanComplete>(), ElementsAre(ScanComplete{.Count = 1, .ScanCount = 1},
                                              ScanComplete{.Count = 2, .ScanCount = 2},
                                              ScanComplete{.Count = 2, .ScanCount = 3}));
  const auto results = Of<ScanResults>();
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].Devices.size(), 2u);
  EXPECT_EQ(results[0].Devices[1].IP.String(), "10.0.0.3");
  EXPECT_TRUE(results[0].Devices[1].IsNew);
  EXPECT_EQ(
      results[1],
      (ScanResults{.Devices = {DeviceInfo{.IP = testsupport::V4("10.0.0.2"), .IsGone = true},
                               DeviceInfo{.IP = testsupport::V4("10.0.0.3"), .IsGone = true}}}));
  EXPECT_EQ(Of<ScanStopped>().size(), 1u);

  ASSERT_TRUE(app_->ScanNetwork("eth0").has_value());
  EXPECT_EQ(Of<ScanComplete>().back().ScanCount, 4);
}

TEST_F(AppTest, StopDuringATickLetsItFinishThenStopsWithoutWaitingTheInterval) {
  net_->UseRealWait();
  net_->CloseGate();
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 3600).has_value());
  ASSERT_TRUE(net_->WaitScansEntered(1));
  app_->StopContinuousScan();
  EXPECT_TRUE(app_->IsContinuous()) << "true until the loop has ended";
  ASSERT_TRUE(app_->StartContinuousScan("wlan0", 3).has_value());  // while stopping: ignored
  net_->OpenGate();
  // A loop that waited its interval would miss this bound by an hour.
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
  EXPECT_FALSE(app_->IsContinuous());
  Finish();
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete", "ScanResults", "ScanStopped"));
  EXPECT_THAT(net_->ScannedInterfaces(), ElementsAre("10.0.0.5"));
}

TEST_F(AppTest, StartWhileRunningIsIgnored) {
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 7).has_value());
  ASSERT_TRUE(net_->WaitWaitsEntered(1));
  ASSERT_TRUE(app_->StartContinuousScan("wlan0", 3).has_value());
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 7).has_value());
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
  Finish();
  EXPECT_THAT(net_->ScannedInterfaces(), ElementsAre("10.0.0.5"));
  EXPECT_THAT(net_->Waits(), ElementsAre(7s));
}

TEST_F(AppTest, StopTwiceGivesOneStoppedAndANewRunCanStart) {
  app_->StopContinuousScan();  // idle: nothing happens
  EXPECT_TRUE(Events().empty());

  ASSERT_TRUE(app_->StartContinuousScan("eth0", 5).has_value());
  ASSERT_TRUE(net_->WaitWaitsEntered(1));
  app_->StopContinuousScan();
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
  app_->StopContinuousScan();

  ASSERT_TRUE(app_->StartContinuousScan("wlan0", 5).has_value());
  ASSERT_TRUE(net_->WaitWaitsEntered(2));
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>(2));
  Finish();
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete", "ScanResults", "ScanStopped",
                                    "ScanStarted", "ScanComplete", "ScanResults", "ScanStopped"));
  EXPECT_THAT(net_->ScannedInterfaces(), ElementsAre("10.0.0.5", "192.168.1.23"));
}

TEST_F(AppTest, TickMeetingABusyScanEmitsNullResults) {
  net_->CloseGate();
  std::jthread page([&] { EXPECT_TRUE(app_->ScanNetwork("eth0").has_value()); });
  ASSERT_TRUE(net_->WaitScansEntered(1));
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 5).has_value());
  ASSERT_TRUE(ctx_->WaitFor<ScanResults>());
  EXPECT_TRUE(Of<ScanResults>()[0].Devices.empty()) << "a tick meeting a busy scan has no list";
  net_->OpenGate();
  page.join();
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
  Finish();
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanResults", "ScanComplete", "ScanStopped"));
}

TEST_F(AppTest, RunOnAnUnknownNameEmitsOnlyStopped) {
  net_->ElapseWaits(2);
  ASSERT_TRUE(app_->StartContinuousScan("nope0", 5).has_value());
  ASSERT_TRUE(net_->WaitWaitsEntered(3));
  EXPECT_TRUE(app_->IsContinuous());
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
  Finish();
  EXPECT_THAT(Events(), ElementsAre("ScanStopped"));
  EXPECT_EQ(Of<ScanStopped>().size(), 1u);
}

TEST_F(AppTest, AFailedTickIsToldMarksNothingGoneAndTheRunGoesOn) {
  net_->QueueResults({{"10.0.0.2"}, {"10.0.0.2"}});
  net_->FailScan(2, "scanning eth0: the interface is gone");
  net_->ElapseWaits(2);
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 5).has_value());
  ASSERT_TRUE(net_->WaitWaitsEntered(3));
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
  Finish();
  EXPECT_THAT(ctx_->Failures(),
              ElementsAre(ScanFailed{.Interface = "eth0",
                                     .Error = "scanning eth0: the interface is gone"}));
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete", "ScanResults",
                                    "ScanStarted",  // the tick that failed
                                    "ScanStarted", "ScanComplete", "ScanResults", "ScanStopped"));
  const auto results = Of<ScanResults>();
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[1].Devices.size(), 1u);
  EXPECT_FALSE(results[1].Devices[0].IsNew) << "the device was never marked gone";
  EXPECT_FALSE(results[1].Devices[0].IsGone);
  EXPECT_EQ(Of<ScanComplete>()[1].ScanCount, 2) << "the failed tick counts no scan";
}

TEST_F(AppTest, ThrowingTickIsDroppedAndTheRunGoesOn) {
  net_->ThrowOnNextScan();
  net_->QueueResults({{"10.0.0.2"}});
  net_->ElapseWaits(1);
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 5).has_value());
  ASSERT_TRUE(net_->WaitWaitsEntered(2));
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
  Finish();
  EXPECT_THAT(Events(),
              ElementsAre("ScanStarted",  // the tick that threw
                          "ScanStarted", "ScanComplete", "ScanResults", "ScanStopped"));
  EXPECT_EQ(Of<ScanComplete>()[0].ScanCount, 1);
}

TEST_F(AppTest, RunWhoseThreadCannotStartLeavesTheServiceIdle) {
  net_->FailThreadStarts(1);
  auto failed = app_->StartContinuousScan("eth0", 5);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().Message(),
              ::testing::StartsWith("starting the continuous scan: creating a thread"));
  EXPECT_FALSE(app_->IsContinuous()) << "no run is active";
  app_->StopContinuousScan();  // nothing to stop
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(net_->ScannedInterfaces().empty());

  // The service is not stuck: the next start runs and stops as usual.
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 5).has_value());
  EXPECT_TRUE(app_->IsContinuous());
  ASSERT_TRUE(net_->WaitWaitsEntered(1));
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
  EXPECT_FALSE(app_->IsContinuous());
  Finish();
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete", "ScanResults", "ScanStopped"));
}

TEST_F(AppTest, ObserverStartingARunWhenTheLastOneStopsGetsItsEventsInOrder) {
  // Reacts to the first run's end by starting the next one from the loop's own thread.
  class Restarter final : public ScanObserver {
   public:
    explicit Restarter(std::shared_ptr<testsupport::RecordingObserver> record)
        : record_(std::move(record)) {}
    std::weak_ptr<App> Service;
    void OnScanStarted(const ScanStarted& e) override { record_->OnScanStarted(e); }
    void OnScanComplete(const ScanComplete& e) override { record_->OnScanComplete(e); }
    void OnScanResults(const ScanResults& e) override { record_->OnScanResults(e); }
    void OnScanProgress(const ScanProgress& e) override { record_->OnScanProgress(e); }
    void OnScanStopped(const ScanStopped& e) override {
      record_->OnScanStopped(e);
      auto service = Service.lock();
      if (++stops_ == 1 && service) {
        EXPECT_TRUE(service->StartContinuousScan("wlan0", 5).has_value());
      }
    }

   private:
    std::shared_ptr<testsupport::RecordingObserver> record_;
    int stops_ = 0;  // only ever touched by the loops, one after the other
  };
  auto restarter = std::make_shared<Restarter>(ctx_);
  restarter->Service = app_;
  app_->Startup(restarter);
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 5).has_value());
  ASSERT_TRUE(net_->WaitWaitsEntered(1));
  app_->StopContinuousScan();
  ASSERT_TRUE(net_->WaitWaitsEntered(2));
  EXPECT_TRUE(app_->IsContinuous());
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>(2));
  Finish();
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete", "ScanResults", "ScanStopped",
                                    "ScanStarted", "ScanComplete", "ScanResults", "ScanStopped"));
  EXPECT_THAT(net_->ScannedInterfaces(), ElementsAre("10.0.0.5", "192.168.1.23"));
}

TEST_F(AppTest, DestroyingTheServiceEndsItsRun) {
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 5).has_value());
  ASSERT_TRUE(net_->WaitWaitsEntered(1));
  Finish();
  EXPECT_THAT(Events(), ElementsAre("ScanStarted", "ScanComplete", "ScanResults", "ScanStopped"));
}

// A scan whose lookup thread tells of its devices as they fill in: 10.0.0.7 found bare,
// then named with its evidence; the scanner's own address (10.0.0.5) found bare. The
// returned list holds them as last told.
struct UpdatingScan {
  static scanner::Device Printer() {
    scanner::Device d;
    d.IP = testsupport::V4("10.0.0.7");
    d.MAC = testsupport::Mac("00:1e:c2:9e:28:6b");
    d.Iface = "eth0";
    d.Hostname = "office.lan";
    d.Vendor = "Apple, Inc.";
    d.Evidence.OpenPorts = {631, 80, 22};
    d.Evidence.Services = {{.Type = "_ipp._tcp", .Instance = "Office"},
                           {.Type = "_http._tcp", .Instance = "Office"},
                           {.Type = "_ipp._tcp", .Instance = "Office (2)"}};
    d.Evidence.Names = {{.Source = identity::NameSource::kDns, .Name = "office.lan"},
                        {.Source = identity::NameSource::kDnsSd, .Name = "Office"}};
    return d;
  }
  static scanner::Device Own() {
    scanner::Device d;
    d.IP = testsupport::V4("10.0.0.5");
    d.Iface = "eth0";
    return d;
  }

  std::expected<std::vector<scanner::Device>, base::Error> operator()(
      const scanner::ScanConfig& config) const {
    scanner::Device found;
    found.IP = Printer().IP;
    found.MAC = Printer().MAC;
    found.Iface = "eth0";
    std::jthread lookups([&] {
      if (!config.OnDevice) return;
      config.OnDevice(found);
      config.OnDevice(Own());
      config.OnDevice(Printer());
    });
    lookups.join();
    return std::vector<scanner::Device>{Printer(), Own()};
  }
};

// Each device of a running scan reaches the observer as it fills in, as the record the
// final list then holds, in single scans and continuous runs alike.
TEST(AppDeviceUpdatesTest, DevicesArriveAsTheyFillInAndMatchTheFinalList) {
  auto net = std::make_shared<FakeNetwork>();
  net->SetListing({MakeNic("eth0", "10.0.0.5", 24)});
  Deps deps = net->MakeDeps(net);
  deps.Scan = UpdatingScan{};
  auto observer = std::make_shared<testsupport::RecordingObserver>();
  auto app = NewApp(std::move(deps));
  app->Startup(observer);

  auto records = app->ScanNetwork("eth0");
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  auto updates = observer->Updates();
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0].Device, (DeviceInfo{.IP = testsupport::V4("10.0.0.7"),
                                           .MAC = testsupport::Mac("00:1e:c2:9e:28:6b"),
                                           .Iface = "eth0"}));
  const DeviceInfo& printer = updates[2].Device;
  EXPECT_EQ(printer.Kind, identity::Kind::kPrinter);
  EXPECT_THAT(printer.IdentifiedBy, ElementsAre("mdns:_ipp._tcp"));
  EXPECT_THAT(printer.Ports, ElementsAre(22, 80, 631));
  EXPECT_THAT(printer.Services, ElementsAre("_http._tcp", "_ipp._tcp"));
  // The lookups' names, then the instance names it advertises, each once.
  EXPECT_EQ(printer.Names, (std::vector<identity::SourcedName>{
                               {.Source = identity::NameSource::kDns, .Name = "office.lan"},
                               {.Source = identity::NameSource::kDnsSd, .Name = "Office"},
                               {.Source = identity::NameSource::kDnsSd, .Name = "Office (2)"}}));
  EXPECT_EQ(printer.Hostname, "office.lan");
  EXPECT_FALSE(printer.IsNew);
  EXPECT_EQ((*records)[1], printer);
  // The scanner's own row is this computer already while the scan runs.
  const DeviceInfo& own = updates[1].Device;
  EXPECT_EQ(own.Kind, identity::Kind::kComputer);
  EXPECT_THAT(own.IdentifiedBy, ElementsAre("self"));
  EXPECT_EQ((*records)[0], own);

  ASSERT_TRUE(app->StartContinuousScan("eth0", 5).has_value());
  ASSERT_TRUE(observer->WaitFor<ScanResults>());
  app.reset();  // joins the run
  updates = observer->Updates();
  ASSERT_EQ(updates.size(), 6u);
  const auto ticks = observer->Of<ScanResults>();
  ASSERT_FALSE(ticks.empty());
  ASSERT_EQ(ticks[0].Devices.size(), 2u);
  EXPECT_EQ(ticks[0].Devices[1], updates[5].Device);
  EXPECT_THAT(observer->Events(), ElementsAre("ScanStarted", "ScanComplete", "ScanStarted",
                                              "ScanComplete", "ScanResults", "ScanStopped"));
}

// The addresses the page may link to: those a scan found, and while a scan runs those it
// has told of; a cancelled scan's are forgotten, a finished scan's replace the last ones.
TEST(AppDeviceUpdatesTest, ScannedDevicesAreTheLatestScansAndTheRunningOnesTold) {
  auto net = std::make_shared<FakeNetwork>();
  net->SetListing({MakeNic("eth0", "10.0.0.5", 24)});
  Deps deps = net->MakeDeps(net);
  std::atomic<bool> holdNext = false;
  deps.Scan = [&](const scanner::ScanConfig& config)
      -> std::expected<std::vector<scanner::Device>, base::Error> {
    if (!holdNext) return UpdatingScan{}(config);
    scanner::Device other;
    other.IP = testsupport::V4("10.0.0.9");
    config.OnDevice(other);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, config.Stop, [] { return false; });
    return std::unexpected(base::Error::Domain("scan cancelled", scanner::ScanCancelledError{}));
  };
  auto app = NewApp(std::move(deps));
  const auto scanned = [&](const char* ip) { return app->IsScannedDevice(testsupport::V4(ip)); };
  EXPECT_FALSE(scanned("10.0.0.7"));
  ASSERT_TRUE(app->ScanNetwork("eth0").has_value());
  EXPECT_TRUE(scanned("10.0.0.7"));
  EXPECT_TRUE(scanned("10.0.0.5"));
  EXPECT_FALSE(scanned("10.0.0.9"));

  holdNext = true;
  std::jthread held([&] { EXPECT_FALSE(app->ScanNetwork("eth0").has_value()); });
  for (int i = 0; i < 3000 && !scanned("10.0.0.9"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(scanned("10.0.0.9"));
  EXPECT_TRUE(scanned("10.0.0.7"));
  app->CancelScan();
  held.join();
  EXPECT_FALSE(scanned("10.0.0.9"));
  EXPECT_TRUE(scanned("10.0.0.7"));
}

// An observer that throws on a device update ends that scan once the scanner has
// returned: no list, no further updates, and the service is free again.
TEST(AppDeviceUpdatesTest, AThrowingObserverEndsTheScanAfterTheScannerReturns) {
  struct Thrower final : ScanObserver {
    void OnScanStarted(const ScanStarted&) override {}
    void OnScanComplete(const ScanComplete&) override { ++Completes; }
    void OnScanResults(const ScanResults&) override {}
    void OnScanStopped(const ScanStopped&) override {}
    void OnScanProgress(const ScanProgress&) override {}
    void OnDeviceUpdated(const DeviceUpdated&) override {
      ++Updates;
      throw std::runtime_error("observer blew up");
    }
    std::atomic<int> Updates = 0;
    std::atomic<int> Completes = 0;
  };
  auto net = std::make_shared<FakeNetwork>();
  net->SetListing({MakeNic("eth0", "10.0.0.5", 24)});
  Deps deps = net->MakeDeps(net);
  deps.Scan = UpdatingScan{};
  auto observer = std::make_shared<Thrower>();
  auto app = NewApp(std::move(deps));
  app->Startup(observer);
  EXPECT_THROW((void)app->ScanNetwork("eth0"), std::runtime_error);
  EXPECT_EQ(observer->Updates, 1);
  EXPECT_EQ(observer->Completes, 0);
  app->Startup(std::make_shared<testsupport::RecordingObserver>());
  EXPECT_TRUE(app->ScanNetwork("eth0").has_value());
}

// What every scan of a service made with `settings` was given, read by `field` from its
// configuration: one single scan and at least one tick of a continuous run.
template <class Field>
auto ScanConfigsSeen(Settings settings, Field field) {
  using Seen = std::decay_t<std::invoke_result_t<Field, const scanner::ScanConfig&>>;
  auto net = std::make_shared<FakeNetwork>();
  net->SetListing({MakeNic("eth0", "10.0.0.5", 24)});
  Deps deps = net->MakeDeps(net);
  std::mutex mu;
  std::vector<Seen> seen;
  deps.Scan = [&, scan = std::move(deps.Scan)](const scanner::ScanConfig& config) {
    {
      std::lock_guard lock(mu);
      seen.push_back(field(config));
    }
    return scan(config);
  };
  auto observer = std::make_shared<testsupport::RecordingObserver>();
  auto app = NewApp(std::move(deps), settings);
  app->Startup(observer);
  EXPECT_TRUE(app->ScanNetwork("eth0").has_value());
  EXPECT_TRUE(app->StartContinuousScan("eth0", 5).has_value());
  EXPECT_TRUE(observer->WaitFor<ScanResults>());
  app.reset();  // joins the run
  std::lock_guard lock(mu);
  return seen;
}

// The ping engine is a setting of the service: every scan it runs, single or a
// continuous run's tick, pings that way.
TEST(AppSettingsTest, PingEngineReachesEveryScan) {
  for (const auto engine : {scanner::PingEngine::kAuto, scanner::PingEngine::kSocket,
                            scanner::PingEngine::kRaw, scanner::PingEngine::kSystem}) {
    SCOPED_TRACE(std::string(scanner::PingEngineName(engine)));
    const auto seen = ScanConfigsSeen(Settings{.Ping = engine},
                                      [](const scanner::ScanConfig& c) { return c.Ping; });
    EXPECT_GE(seen.size(), 2u);
    for (const auto ping : seen) EXPECT_EQ(ping, engine);
  }
}

// Whether scans probe is a setting of the service too, passed to every scan as it is.
TEST(AppSettingsTest, ProbesSettingReachesEveryScan) {
  for (const bool probes : {true, false}) {
    SCOPED_TRACE(probes ? "probes" : "no probes");
    const auto seen = ScanConfigsSeen(Settings{.Probes = probes},
                                      [](const scanner::ScanConfig& c) { return c.Probes; });
    EXPECT_GE(seen.size(), 2u);
    for (const bool seenProbes : seen) EXPECT_EQ(seenProbes, probes);
  }
  EXPECT_TRUE(Settings{}.Probes);
}

}  // namespace
}  // namespace service
