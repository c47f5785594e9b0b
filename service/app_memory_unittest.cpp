// The service with device memory on and off, over a replaced scan and a real store in
// a temporary folder: what "new" means, what the records carry, and the watched
// devices a continuous run reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "service/app.h"
#include "service/app_deps.h"
#include "testsupport/recording_observer.h"

namespace service {
namespace {

namespace fs = std::filesystem;

scanner::Device Found(std::uint8_t host, std::vector<std::uint8_t> mac, std::string hostname = "") {
  return scanner::Device{.IP = {10, 0, 0, host},
                         .MAC = nic::MacAddress::FromBytes(mac),
                         .Hostname = std::move(hostname),
                         .Vendor = "",
                         .RTT = {},
                         .Iface = "eth0"};
}

const std::vector<std::uint8_t> kMacA = {2, 0, 0, 0, 0, 0x0a};
const std::vector<std::uint8_t> kMacB = {2, 0, 0, 0, 0, 0x0b};
const std::vector<std::uint8_t> kMacC = {2, 0, 0, 0, 0, 0x0c};

// Scans that find the queued devices, one list per scan, on one interface "eth0".
class MemoryAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bvx-service-memory-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    inventory_ = std::make_shared<memory::Inventory>(folder_ / "bvx-ipscanner" / "devices.sqlite3");
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Queue(std::vector<scanner::Device> devices) {
    std::lock_guard lock(mu_);
    queued_.push_back(std::move(devices));
  }

  // A new service, as a new process would make: nothing carried over but the file.
  std::shared_ptr<App> NewService() {
    Deps deps;
    deps.Memory = inventory_;
    deps.ListInterfaces = [] {
      nic::Interface eth0;
      eth0.Name = "eth0";
      eth0.IP = {10, 0, 0, 1};
      eth0.Prefix = nic::IPv4Prefix::Make(eth0.IP, 24);
      return std::expected<std::vector<nic::Interface>, base::Error>(std::vector{eth0});
    };
    deps.Scan = [this](const scanner::ScanConfig&) {
      std::lock_guard lock(mu_);
      std::vector<scanner::Device> devices;
      if (!queued_.empty()) {
        devices = std::move(queued_.front());
        queued_.pop_front();
      }
      return std::expected<std::vector<scanner::Device>, base::Error>(std::move(devices));
    };
    return NewApp(std::move(deps));
  }

  // "ip new" for each live record, "ip" for the others.
  static std::vector<std::string> Marks(const std::vector<DeviceInfo>& records) {
    std::vector<std::string> marks;
    for (const auto& r : records)
      marks.push_back(r.IP.String() + (r.IsNew ? " new" : "") + (r.IsGone ? " gone" : ""));
    return marks;
  }

  fs::path folder_;
  std::shared_ptr<memory::Inventory> inventory_;
  std::mutex mu_;
  std::deque<std::vector<scanner::Device>> queued_;
};

TEST_F(MemoryAppTest, OffKeepsTheMarksOfThisProcessAndWritesNothing) {
  auto app = NewService();
  EXPECT_FALSE(app->IsRemembering());
  Queue({Found(2, kMacA)});
  Queue({Found(2, kMacA), Found(3, kMacB)});
  auto first = app->ScanNetwork("eth0");
  auto second = app->ScanNetwork("eth0");
  ASSERT_TRUE(first && second);
  EXPECT_THAT(Marks(*first), ::testing::ElementsAre("10.0.0.2"));
  EXPECT_THAT(Marks(*second), ::testing::ElementsAre("10.0.0.2", "10.0.0.3 new"));
  for (const auto& r : *second) EXPECT_FALSE(r.Memory);
  EXPECT_TRUE(fs::is_empty(folder_));
  auto devices = app->RememberedDevices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().Message(), "device memory is off");
}

TEST_F(MemoryAppTest, OnNewMeansNeverSeenOnThisMachineAcrossProcesses) {
  {
    auto app = NewService();
    ASSERT_TRUE(app->SetRemembering(true));
    EXPECT_TRUE(app->IsRemembering());
    // The first scan of a process: every device with a MAC is new; one without stays not new.
    Queue({Found(1, {}), Found(2, kMacA, "alpha.lan"), Found(3, kMacB)});
    auto first = app->ScanNetwork("eth0");
    ASSERT_TRUE(first);
    EXPECT_THAT(Marks(*first), ::testing::ElementsAre("10.0.0.1", "10.0.0.2 new", "10.0.0.3 new"));
    ASSERT_TRUE(first->at(1).Memory);
    EXPECT_EQ(first->at(1).Memory->Label, "");
    EXPECT_TRUE(first->at(1).Memory->FirstSeen);
    EXPECT_EQ(first->at(0).Memory, DeviceMemory{});  // no MAC: nothing remembered
    ASSERT_TRUE(app->SetLabel(*nic::MacAddress::FromBytes(kMacA), "Kitchen Pi"));
  }
  auto app = NewService();
  Queue({Found(2, kMacA), Found(4, kMacC)});
  Queue({Found(2, kMacA), Found(4, kMacC)});
  auto next = app->ScanNetwork("eth0");
  ASSERT_TRUE(next);
  EXPECT_THAT(Marks(*next), ::testing::ElementsAre("10.0.0.2", "10.0.0.4 new"));
  EXPECT_EQ(next->at(0).Memory->Label, "Kitchen Pi");
  auto again = app->ScanNetwork("eth0");
  EXPECT_THAT(Marks(*again), ::testing::ElementsAre("10.0.0.2", "10.0.0.4"));

  auto devices = app->RememberedDevices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 3u);
  EXPECT_EQ(devices->at(0).Hostname, "alpha.lan");  // kept from the first process

  ASSERT_TRUE(app->SetRemembering(false));
  EXPECT_FALSE(app->IsRemembering());
  Queue({Found(2, kMacA)});
  auto off = app->ScanNetwork("eth0");
  EXPECT_FALSE(off->at(0).Memory);
  EXPECT_FALSE(inventory_->IsOn());
}

TEST_F(MemoryAppTest, AContinuousRunReportsWatchedDevicesGoingOfflineAndComingBack) {
  auto app = NewService();
  auto recorder = std::make_shared<testsupport::RecordingObserver>();
  app->Startup(recorder);
  ASSERT_TRUE(app->SetRemembering(true));
  Queue({Found(2, kMacA), Found(3, kMacB)});
  ASSERT_TRUE(app->ScanNetwork("eth0"));
  const auto a = *nic::MacAddress::FromBytes(kMacA);
  ASSERT_TRUE(app->SetWatch(a, true));
  ASSERT_TRUE(app->SetLabel(a, "Phone"));
  Queue({Found(3, kMacB)});
  Queue({Found(2, kMacA), Found(3, kMacB)});
  // The seconds of consecutive scans may be equal; the store orders by scan, not clock.
  ASSERT_TRUE(app->StartContinuousScan("eth0", 3));
  ASSERT_TRUE(recorder->WaitFor<ScanResults>(2, std::chrono::seconds(60)));
  app->StopContinuousScan();
  ASSERT_TRUE(recorder->WaitFor<ScanStopped>());
  const auto results = recorder->Of<ScanResults>();
  ASSERT_GE(results.size(), 2u);
  EXPECT_THAT(results[0].Watched,
              ::testing::ElementsAre(WatchedChange{.MAC = a,
                                                   .Label = "Phone",
                                                   .Hostname = "",
                                                   .IP = nic::IPv4Address(10, 0, 0, 2),
                                                   .Online = false}));
  EXPECT_THAT(results[1].Watched,
              ::testing::ElementsAre(WatchedChange{.MAC = a,
                                                   .Label = "Phone",
                                                   .Hostname = "",
                                                   .IP = nic::IPv4Address(10, 0, 0, 2),
                                                   .Online = true}));
}

}  // namespace
}  // namespace service
