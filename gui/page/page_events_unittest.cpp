// The page's events over the real service with a replaced listing, scan and wait:
// names, the one value each carries, and their order through single scans and a
// continuous run.
#include "gui/page/page_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "service/app.h"
#include "service/app_deps.h"
#include "testsupport/interfaces.h"
#include "testsupport/values.h"

namespace page {
namespace {

using ::testing::ElementsAre;
using testsupport::Eth0;

// What the window's outbox would receive: "name value" per event, the value in the
// page's compact JSON text.
class PageOutbox {
 public:
  void Emit(std::string_view name, std::vector<JSON> values) {
    std::string line(name);
    for (const auto& value : values) line += " " + DumpJSON(value);
    if (values.size() != 1) line += " (" + std::to_string(values.size()) + " values)";
    {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool WaitForLines(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_.size() >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

scanner::Device Device(std::uint8_t last) {
  scanner::Device d;
  d.IP = nic::IPv4Address(10, 0, 0, last);
  d.MAC = nic::MacAddress({0xb8, 0x27, 0xeb, 1, 2, last});
  d.Vendor = "Raspberry Pi Foundation";
  d.Iface = "eth0";
  return d;
}

class PageEventsTest : public ::testing::Test {
 protected:
  PageEventsTest() {
    service::Deps deps;
    deps.ListInterfaces = [] {
      return std::expected<std::vector<nic::Interface>, base::Error>(std::vector{Eth0()});
    };
    deps.Scan = [this](const scanner::ScanConfig& config) {
      std::vector<scanner::Device> found;
      bool tell = false;
      {
        std::lock_guard lock(mu_);
        if (!scans_.empty()) {
          found = std::move(scans_.front());
          scans_.pop_front();
        }
        tell = tellDevices_;
      }
      // As the scanner does: each device once found, on the scan's lookup thread.
      if (tell && config.OnDevice) {
        std::jthread([&] {
          for (const auto& device : found) config.OnDevice(device);
        }).join();
      }
      return std::expected<std::vector<scanner::Device>, base::Error>(std::move(found));
    };
    // The first wait of a run lets the interval pass; later ones last until the stop.
    deps.Wait = [this](std::stop_token stop, std::chrono::seconds) {
      {
        std::lock_guard lock(mu_);
        ++waits_;
        if (waits_ == 1) return false;
      }
      return service::WaitForStop(stop, std::chrono::hours(1));
    };
    app_ = service::NewApp(std::move(deps));
    app_->Startup(std::make_shared<EventForwarder>(
        [out = outbox_](std::string_view name, std::vector<JSON> values) {
          out->Emit(name, std::move(values));
        }));
  }

  void QueueScans(std::vector<std::vector<scanner::Device>> scans) {
    std::lock_guard lock(mu_);
    for (auto& s : scans) scans_.push_back(std::move(s));
  }
  // Scans tell of each device as they find it.
  void TellDevices() {
    std::lock_guard lock(mu_);
    tellDevices_ = true;
  }

  std::shared_ptr<PageOutbox> outbox_ = std::make_shared<PageOutbox>();
  std::shared_ptr<service::App> app_;

 private:
  std::mutex mu_;
  std::deque<std::vector<scanner::Device>> scans_;
  bool tellDevices_ = false;
  int waits_ = 0;
};

TEST_F(PageEventsTest, SingleScanSendsStartedThenComplete) {
  QueueScans({{Device(7), Device(2)}});
  ASSERT_TRUE(app_->ScanNetwork("eth0").has_value());
  EXPECT_THAT(outbox_->Lines(), ElementsAre(R"(scan:started {"interface":"eth0","hosts":254})",
                                            R"(scan:complete {"count":2,"scanCount":1})"));
}

TEST_F(PageEventsTest, ContinuousRunSendsTicksThenNullStopped) {
  QueueScans({{Device(2)}, {Device(3)}});
  ASSERT_TRUE(app_->StartContinuousScan("eth0", 5).has_value());
  ASSERT_TRUE(outbox_->WaitForLines(6));  // two ticks of three
  app_->StopContinuousScan();
  ASSERT_TRUE(outbox_->WaitForLines(7));
  app_.reset();
  EXPECT_THAT(
      outbox_->Lines(),
      ElementsAre(
          R"(scan:started {"interface":"eth0","hosts":254})",
          R"(scan:complete {"count":1,"scanCount":1})",
          R"(scan:results [{"ip":"10.0.0.2","mac":"b8:27:eb:01:02:02","hostname":"-",)"
          R"("vendor":"Raspberry Pi Foundation","interface":"eth0","isNew":false,)"
          R"("isGone":false,"ipv6":[],)"
          R"("kind":"unknown","model":"-","friendlyName":"-",)"
          R"("ports":[],"services":[],"identifiedBy":[],"names":[]}])",
          R"(scan:started {"interface":"eth0","hosts":254})",
          R"(scan:complete {"count":2,"scanCount":2})",
          R"(scan:results [{"ip":"10.0.0.3","mac":"b8:27:eb:01:02:03","hostname":"-",)"
          R"("vendor":"Raspberry Pi Foundation","interface":"eth0","isNew":true,)"
          R"("isGone":false,"ipv6":[],)"
          R"("kind":"unknown","model":"-","friendlyName":"-",)"
          R"("ports":[],"services":[],"identifiedBy":[],"names":[]},{"ip":"10.0.0.2","mac":"","hostname":"","vendor":"",)"
          R"("interface":"","isNew":false,"isGone":true,"ipv6":[],)"
          R"("kind":"unknown","model":"","friendlyName":"",)"
          R"("ports":[],"services":[],"identifiedBy":[],"names":[]}])",
          "scan:stopped null"));
}

// A device found during the scan reaches the page at once as "scan:device" with its
// record; the four events of a scan keep their order and payloads around it.
TEST_F(PageEventsTest, DevicesFoundSendTheirRecordsBeforeTheScanCompletes) {
  TellDevices();
  scanner::Device named = Device(7);
  named.Hostname = "office.lan";
  named.Evidence.OpenPorts = {80};
  named.Evidence.Names = {{.Source = identity::NameSource::kDns, .Name = "office.lan"},
                          {.Source = identity::NameSource::kNetbios, .Name = "OFFICE"}};
  QueueScans({{named}});
  ASSERT_TRUE(app_->ScanNetwork("eth0").has_value());
  EXPECT_THAT(
      outbox_->Lines(),
      ElementsAre(
          R"(scan:started {"interface":"eth0","hosts":254})",
          R"(scan:device {"ip":"10.0.0.7","mac":"b8:27:eb:01:02:07","hostname":"office.lan",)"
          R"("vendor":"Raspberry Pi Foundation","interface":"eth0","isNew":false,)"
          R"("isGone":false,"ipv6":[],"kind":"unknown","model":"-","friendlyName":"-",)"
          R"("ports":[80],"services":[],"identifiedBy":[],"names":[)"
          R"({"source":"dns","name":"office.lan"},{"source":"netbios","name":"OFFICE"}]})",
          R"(scan:complete {"count":1,"scanCount":1})"));
}

TEST(PageEventsForms, ADeviceUpdateIsItsRecordWithEveryNameAndSource) {
  std::vector<std::string> lines;
  EventForwarder forwarder([&](std::string_view name, std::vector<JSON> values) {
    std::string line(name);
    for (const auto& value : values) line += " " + DumpJSON(value);
    lines.push_back(std::move(line));
  });
  service::DeviceUpdated update{.Device = {.IP = testsupport::V4("10.0.0.9"), .Iface = "lan0"}};
  for (const auto source :
       {identity::NameSource::kDns, identity::NameSource::kMdns, identity::NameSource::kNetbios,
        identity::NameSource::kDnsSd, identity::NameSource::kUpnp}) {
    update.Device.Names.push_back({.Source = source, .Name = "n"});
  }
  update.Device.Names.back().Name = "<b>TV</b> \xe2\x80\xae";
  forwarder.OnDeviceUpdated(update);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(
                            R"("names":[{"source":"dns","name":"n"},{"source":"mdns","name":"n"},)"
                            R"({"source":"netbios","name":"n"},{"source":"dns-sd","name":"n"},)"
                            R"({"source":"upnp","name":"<b>TV</b> \u202e"}]})"));
  EXPECT_THAT(lines[0], ::testing::StartsWith(R"(scan:device {"ip":"10.0.0.9",)"));
}

TEST(PageEventsForms, ProgressCarriesDoneTotalAndFound) {
  std::vector<std::string> lines;
  EventForwarder forwarder([&](std::string_view name, std::vector<JSON> values) {
    std::string line(name);
    for (const auto& value : values) line += " " + DumpJSON(value);
    lines.push_back(std::move(line));
  });
  forwarder.OnScanProgress({.Done = 128, .Total = 65534, .Found = 3});
  EXPECT_THAT(lines, ElementsAre(R"(scan:progress {"done":128,"total":65534,"found":3})"));
}

TEST(PageEventsForms, AFailedTickCarriesItsInterfaceAndError) {
  std::vector<std::string> lines;
  EventForwarder forwarder([&](std::string_view name, std::vector<JSON> values) {
    std::string line(name);
    for (const auto& value : values) line += " " + DumpJSON(value);
    lines.push_back(std::move(line));
  });
  forwarder.OnScanFailed({.Interface = "lan0", .Error = "scanning lan0: the interface is gone"});
  EXPECT_THAT(lines, ElementsAre(R"(scan:error {"interface":"lan0","error":)"
                                 R"("scanning lan0: the interface is gone"})"));
}

TEST(PageEventsForms, EachEventIsOneValueAndEmptyResultsAreNull) {
  std::vector<std::string> lines;
  EventForwarder forwarder([&](std::string_view name, std::vector<JSON> values) {
    std::string line(name);
    for (const auto& value : values) line += " " + DumpJSON(value);
    lines.push_back(std::move(line));
  });
  forwarder.OnScanStarted({.Interface = "wlan0", .Hosts = 1022});
  forwarder.OnScanResults({});  // nothing found, or a tick that met a busy scan
  forwarder.OnScanComplete({.Count = 0, .ScanCount = 7});
  forwarder.OnScanResults(
      {.Devices = {service::DeviceInfo{.IP = testsupport::V4("10.0.0.9"), .IsGone = true}}});
  forwarder.OnScanStopped({});
  EXPECT_THAT(lines,
              ElementsAre(R"(scan:started {"interface":"wlan0","hosts":1022})", "scan:results null",
                          R"(scan:complete {"count":0,"scanCount":7})",
                          R"(scan:results [{"ip":"10.0.0.9","mac":"","hostname":"",)"
                          R"("vendor":"","interface":"","isNew":false,"isGone":true,"ipv6":[],)"
                          R"("kind":"unknown","model":"","friendlyName":"",)"
                          R"("ports":[],"services":[],"identifiedBy":[],"names":[]}])",
                          "scan:stopped null"));
}

}  // namespace
}  // namespace page
