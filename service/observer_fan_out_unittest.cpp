#include "service/observer_fan_out.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "testsupport/recording_observer.h"
#include "testsupport/values.h"

namespace service {
namespace {

using ::testing::ElementsAre;

class Throwing final : public ScanObserver {
 public:
  void OnScanStarted(const ScanStarted&) override {}
  void OnScanComplete(const ScanComplete&) override {}
  void OnScanResults(const ScanResults&) override { throw std::runtime_error("observer failed"); }
  void OnScanStopped(const ScanStopped&) override {}
  void OnScanProgress(const ScanProgress&) override {}
};

TEST(ObserverFanOutTest, EveryObserverSeesEveryEventInOrder) {
  auto first = std::make_shared<testsupport::RecordingObserver>();
  auto second = std::make_shared<testsupport::RecordingObserver>();
  ObserverFanOut fanOut({first, second});
  fanOut.OnScanStarted(ScanStarted{.Interface = "lan0", .Hosts = 254});
  fanOut.OnScanProgress(ScanProgress{.Done = 254, .Total = 254, .Found = 1});
  fanOut.OnDeviceUpdated(DeviceUpdated{.Device = {.IP = testsupport::V4("10.0.0.2")}});
  fanOut.OnScanComplete(ScanComplete{.Count = 1, .ScanCount = 1});
  fanOut.OnScanResults(ScanResults{.Devices = {DeviceInfo{.IP = testsupport::V4("10.0.0.2")}}});
  fanOut.OnScanStopped(ScanStopped{});
  for (const auto& observer : {first, second}) {
    EXPECT_THAT(observer->Events(),
                ElementsAre("ScanStarted", "ScanComplete", "ScanResults", "ScanStopped"));
    EXPECT_THAT(observer->Progress(),
                ElementsAre(ScanProgress{.Done = 254, .Total = 254, .Found = 1}));
    EXPECT_THAT(observer->Updates(),
                ElementsAre(DeviceUpdated{.Device = {.IP = testsupport::V4("10.0.0.2")}}));
    EXPECT_EQ(observer->Recorded()[2],
              testsupport::ScanEvent(
                  ScanResults{.Devices = {DeviceInfo{.IP = testsupport::V4("10.0.0.2")}}}));
  }
}

TEST(ObserverFanOutTest, AThrowingObserverEndsThatEventsDelivery) {
  auto before = std::make_shared<testsupport::RecordingObserver>();
  auto after = std::make_shared<testsupport::RecordingObserver>();
  ObserverFanOut fanOut({before, std::make_shared<Throwing>(), after});
  EXPECT_THROW(fanOut.OnScanResults(ScanResults{}), std::runtime_error);
  fanOut.OnScanStopped(ScanStopped{});
  EXPECT_THAT(before->Events(), ElementsAre("ScanResults", "ScanStopped"));
  EXPECT_THAT(after->Events(), ElementsAre("ScanStopped"));
}

}  // namespace
}  // namespace service
