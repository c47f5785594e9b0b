#include "gui/page/app_binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "service/app_deps.h"
#include "testsupport/interfaces.h"
#include "testsupport/recording_observer.h"

namespace page {
namespace {

using service::ScanResults;
using service::ScanStopped;

using ::testing::ElementsAre;
using testsupport::Eth0;

class BindingTest : public ::testing::Test {
 protected:
  BindingTest() {
    service::Deps deps;
    deps.ListInterfaces = [this]() -> std::expected<std::vector<nic::Interface>, base::Error> {
      if (listFails_) return std::unexpected(base::Error("listing interfaces: boom"));
      return listing_;
    };
    deps.Scan = [this](const scanner::ScanConfig&) {
      return std::expected<std::vector<scanner::Device>, base::Error>(found_);
    };
    deps.Wait = [](std::stop_token stop, std::chrono::seconds) {
      return service::WaitForStop(stop, std::chrono::seconds(3600));
    };
    app_ = service::NewApp(std::move(deps));
    app_->Startup(ctx_);
    methods_ = AppMethods(app_);
  }

  CallResult Call(const std::string& name, JSON args) { return methods_.at(name)(args); }

  std::vector<nic::Interface> listing_ = {Eth0()};
  bool listFails_ = false;
  std::vector<scanner::Device> found_;
  std::shared_ptr<testsupport::RecordingObserver> ctx_ =
      std::make_shared<testsupport::RecordingObserver>();
  std::shared_ptr<service::App> app_;
  std::map<std::string, Method> methods_;
};

TEST_F(BindingTest, ExposesEveryOperationButStartup) {
  std::vector<std::string> names;
  for (const auto& [name, method] : methods_) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("CancelScan", "ForgetDevice", "GetInterfaces",
                                 "GetRememberedDevices", "ImportDevices", "IsContinuous",
                                 "IsRemembering", "OpenLink", "ResolveHostname", "ResolveVendor",
                                 "ScanNetwork", "SetLabel", "SetRemembering", "SetWatch",
                                 "StartContinuousScan", "StopContinuousScan", "WakeDevice"));
}

// A link opens only as the device's own page, and only for a device the scan found; what
// reaches the opener is the address as the binding writes it.
TEST_F(BindingTest, OpenLinkHandsOnlyTheScannedDevicesOwnPagesToTheOpener) {
  std::vector<std::string> opened;
  std::string failure;
  auto methods = AppMethods(app_, [&](const std::string& url) -> std::expected<void, std::string> {
    if (!failure.empty()) return std::unexpected(failure);
    opened.push_back(url);
    return {};
  });
  const auto open = [&](JSON args) { return methods.at("OpenLink")(args); };
  EXPECT_EQ(open(JSON::array({"http://10.0.0.7:8080/"})).error(),
            "OpenLink: 10.0.0.7 is not a device of the scan");
  scanner::Device device;
  device.IP = nic::IPv4Address(10, 0, 0, 7);
  found_ = {device};
  ASSERT_TRUE(app_->ScanNetwork("eth0").has_value());

  EXPECT_TRUE(open(JSON::array({"http://10.0.0.7:8080"})).has_value());
  EXPECT_TRUE(open(JSON::array({"https://10.0.0.7:443/"})).has_value());
  EXPECT_THAT(opened, ElementsAre("http://10.0.0.7:8080/", "https://10.0.0.7/"));
  const std::pair<JSON, std::string> refused[] = {
      {JSON::array({"http://10.0.0.8/"}), "OpenLink: 10.0.0.8 is not a device of the scan"},
      {JSON::array({"http://10.0.0.7/login"}),
       "OpenLink: only the device's own page may be opened"},
      {JSON::array({"smb://10.0.0.7/"}), "OpenLink: not an http or https address"},
      {JSON::array({7}), "OpenLink: argument 1 must be a string"},
      {JSON::array(), "OpenLink: expected 1 argument, got 0"},
  };
  for (const auto& [args, why] : refused) EXPECT_EQ(open(args).error(), why) << args.dump();
  EXPECT_EQ(opened.size(), 2u);

  failure = "opening http://10.0.0.7/: no browser is set up";
  EXPECT_EQ(open(JSON::array({"http://10.0.0.7/"})).error(), failure);
  EXPECT_EQ(Call("OpenLink", JSON::array({"http://10.0.0.7/"})).error(),
            "OpenLink: links cannot be opened here");
}

// Device memory through the page's operations, on a store in a temporary folder.
TEST(MemoryBindingTest, RemembersLabelsAndRejectsBadArguments) {
  char pattern[] = "/tmp/bvx-binding-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  service::Deps deps;
  deps.Memory = std::make_shared<memory::Inventory>(folder / "devices.sqlite3");
  deps.ListInterfaces = [] {
    return std::expected<std::vector<nic::Interface>, base::Error>(std::vector{Eth0()});
  };
  deps.Scan = [](const scanner::ScanConfig&) {
    return std::expected<std::vector<scanner::Device>, base::Error>(
        std::vector{scanner::Device{.IP = {10, 0, 0, 7},
                                    .MAC = nic::MacAddress({2, 0, 0, 0, 0, 7}),
                                    .Hostname = "",
                                    .Vendor = "",
                                    .RTT = {},
                                    .Iface = "eth0"}});
  };
  auto methods = AppMethods(service::NewApp(std::move(deps)));
  const auto call = [&](const std::string& name, JSON args) { return methods.at(name)(args); };

  EXPECT_EQ(call("IsRemembering", JSON::array())->value(), JSON(false));
  EXPECT_EQ(call("GetRememberedDevices", JSON::array()).error(), "device memory is off");
  ASSERT_TRUE(call("SetRemembering", JSON::array({true})));
  EXPECT_EQ(call("IsRemembering", JSON::array())->value(), JSON(true));
  auto scanned = call("ScanNetwork", JSON::array({"eth0"}));
  ASSERT_TRUE(scanned);
  const JSON& record = (**scanned)[0];
  EXPECT_EQ(record["isNew"], true);
  EXPECT_EQ(record["label"], "");
  EXPECT_EQ(ParseUTCText(record["firstSeen"].get<std::string>()).has_value(), true);

  ASSERT_TRUE(call("SetLabel", JSON::array({"02-00-00-00-00-07", "Kitchen Pi"})));
  ASSERT_TRUE(call("SetWatch", JSON::array({"02:00:00:00:00:07", true})));
  auto listed = call("GetRememberedDevices", JSON::array());
  ASSERT_TRUE(listed);
  EXPECT_EQ((**listed)[0]["label"], "Kitchen Pi");
  EXPECT_EQ((**listed)[0]["watch"], true);
  EXPECT_EQ((**listed)[0]["lastIP"], "10.0.0.7");

  const std::pair<const char*, JSON> bad[] = {
      {"SetLabel", JSON::array({"zz", "x"})},
      {"SetLabel", JSON::array({"02:00:00:00:00:07"})},
      {"SetWatch", JSON::array({"02:00:00:00:00:07", "yes"})},
      {"SetRemembering", JSON::array({1})},
      {"ImportDevices", JSON::array({JSON::array({JSON{{"mac", "nope"}}})})},
      {"ImportDevices", JSON::array({JSON{{"mac", "02:00:00:00:00:07"}}})},
  };
  for (const auto& [name, args] : bad) EXPECT_FALSE(call(name, args)) << name << args.dump();
  EXPECT_EQ(call("SetLabel", JSON::array({"zz", "x"})).error(),
            "SetLabel: \"zz\" is not a MAC address");
  EXPECT_EQ(call("ForgetDevice", JSON::array({"02:00:00:00:00:08"})).error(),
            "no remembered device 02:00:00:00:00:08");
  ASSERT_TRUE(call("SetLabel", JSON::array({"02:00:00:00:00:07", "a\nb\u202e"})));
  EXPECT_EQ((**call("GetRememberedDevices", JSON::array()))[0]["label"], "ab\u27e8U+202E\u27e9");

  // An export imported again changes nothing; an entry of another machine is added.
  JSON exported = **listed;
  exported.push_back(JSON{{"mac", "02:00:00:00:00:09"},
                          {"label", "Printer"},
                          {"firstSeen", "2026-12-18T02:42:35Z"},
                          {"lastSeen", "2026-12-18T03:00:00Z"}});
  auto added = call("ImportDevices", JSON::array({exported}));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(**added, JSON(1));
  ASSERT_TRUE(call("ForgetDevice", JSON::array({"02:00:00:00:00:07"})));
  EXPECT_EQ((**call("GetRememberedDevices", JSON::array()))[0]["firstSeen"],
            "2026-12-18T02:42:35Z");

  ASSERT_TRUE(call("SetRemembering", JSON::array({false})));
  EXPECT_FALSE(std::filesystem::exists(folder / "devices.sqlite3"));
  std::filesystem::remove_all(folder);
}

TEST_F(BindingTest, EncodesResults) {
  auto interfaces = Call("GetInterfaces", JSON::array());
  ASSERT_TRUE(interfaces.has_value());
  ASSERT_TRUE(interfaces->has_value());
  EXPECT_EQ(DumpJSON(**interfaces),
            R"([{"name":"eth0","ip":"10.0.0.5","cidr":"10.0.0.0/24","mac":"00:03:93:aa:bb:cc",)"
            R"("isWireless":false,"hostCount":254,"ipv6Prefixes":[]}])");

  listing_.clear();
  interfaces = Call("GetInterfaces", JSON::array());
  ASSERT_TRUE(interfaces.has_value() && interfaces->has_value());
  EXPECT_TRUE((*interfaces)->is_null()) << "an empty list is null";

  listing_ = {Eth0()};
  auto empty = Call("ScanNetwork", JSON::array({"eth0"}));
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->is_null());

  scanner::Device device;
  device.IP = nic::IPv4Address(10, 0, 0, 9);
  device.Iface = "eth0";
  found_ = {device};
  auto scanned = Call("ScanNetwork", JSON::array({"eth0"}));
  ASSERT_TRUE(scanned.has_value() && scanned->has_value());
  EXPECT_EQ(DumpJSON(**scanned),
            R"([{"ip":"10.0.0.9","mac":"-","hostname":"-","vendor":"-","interface":"eth0",)"
            R"("isNew":true,"isGone":false,"ipv6":[],)"
            R"("kind":"unknown","model":"-","friendlyName":"-",)"
            R"("ports":[],"services":[],"identifiedBy":[],"names":[]}])");

  auto vendor = Call("ResolveVendor", JSON::array({"00:50:56:01:02:03"}));
  ASSERT_TRUE(vendor.has_value() && vendor->has_value());
  EXPECT_EQ(**vendor, "VMware, Inc.");

  auto hostname = Call("ResolveHostname", JSON::array({"not an address"}));
  ASSERT_TRUE(hostname.has_value() && hostname->has_value());
  EXPECT_EQ(**hostname, "");

  auto idle = Call("IsContinuous", JSON::array());
  ASSERT_TRUE(idle.has_value() && idle->has_value());
  EXPECT_EQ(**idle, false);
}

// The page's MAC text is parsed where the call comes in: the placeholder and any text
// that is no hardware address have no vendor.
TEST_F(BindingTest, ResolveVendorParsesTheTextThenLooksUp) {
  struct Case {
    std::string Mac;
    std::string Want;
  };
  const Case cases[] = {
      {"", ""},
      {"-", ""},
      {"00:03:93:12:34:56", "Apple, Inc."},
      {"B8:27:EB:AA:BB:CC", "Raspberry Pi Foundation"},
      {"b8:27:eb:aa:bb:cc", "Raspberry Pi Foundation"},
      {"b8-27-eb-aa-bb-cc", "Raspberry Pi Foundation"},
      {"0050.56aa.bbcc", "VMware, Inc."},
      {"00000c123456", "Cisco Systems, Inc"},
      {"00:03:93:12:34", ""},     // five pairs
      {"02:00:00:00:00:01", ""},  // unregistered
      {"not a mac", ""},
  };
  for (const auto& c : cases) {
    auto vendor = Call("ResolveVendor", JSON::array({c.Mac}));
    ASSERT_TRUE(vendor.has_value() && vendor->has_value()) << c.Mac;
    EXPECT_EQ(**vendor, c.Want) << c.Mac;
  }
}

TEST_F(BindingTest, ErrorsBecomeRejectionTexts) {
  auto missing = Call("ScanNetwork", JSON::array({"eth7"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "interface not found: eth7");

  listFails_ = true;
  auto failed = Call("GetInterfaces", JSON::array());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "listing interfaces: boom");
}

TEST_F(BindingTest, ContinuousControlHasNoResult) {
  auto started = Call("StartContinuousScan", JSON::array({"eth0", 5.0}));
  ASSERT_TRUE(started.has_value());
  EXPECT_FALSE(started->has_value());
  ASSERT_TRUE(ctx_->WaitFor<ScanResults>());
  auto running = Call("IsContinuous", JSON::array());
  ASSERT_TRUE(running.has_value() && running->has_value());
  EXPECT_EQ(**running, true);

  auto stopped = Call("StopContinuousScan", JSON::array());
  ASSERT_TRUE(stopped.has_value());
  EXPECT_FALSE(stopped->has_value());
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>());
}

TEST_F(BindingTest, RunThatCannotStartIsARejection) {
  service::Deps deps;
  deps.ListInterfaces = [this]() -> std::expected<std::vector<nic::Interface>, base::Error> {
    return listing_;
  };
  deps.StartThread = [](std::function<void(std::stop_token)>) -> std::jthread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "creating a thread");
  };
  auto failing = service::NewApp(std::move(deps));
  auto started = AppMethods(failing).at("StartContinuousScan")(JSON::array({"eth0", 5}));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().rfind("starting the continuous scan: creating a thread", 0), 0u)
      << started.error();
  auto running = AppMethods(failing).at("IsContinuous")(JSON::array());
  ASSERT_TRUE(running.has_value() && running->has_value());
  EXPECT_EQ(**running, false);
}

TEST_F(BindingTest, BadArgumentsAreRejectedNotThrown) {
  struct Case {
    std::string Method;
    JSON Args;
    std::string Want;
  };
  const Case cases[] = {
      {"ScanNetwork", JSON::array(), "ScanNetwork: expected 1 argument, got 0"},
      {"ScanNetwork", JSON::array({"a", "b"}), "ScanNetwork: expected 1 argument, got 2"},
      {"ScanNetwork", JSON::array({7}), "ScanNetwork: argument 1 must be a string"},
      {"ScanNetwork", JSON::array({nullptr}), "ScanNetwork: argument 1 must be a string"},
      {"ScanNetwork", JSON::object(), "ScanNetwork: arguments must be a list"},
      {"ScanNetwork", JSON(), "ScanNetwork: arguments must be a list"},
      {"GetInterfaces", JSON::array({1}), "GetInterfaces: expected 0 arguments, got 1"},
      {"IsContinuous", JSON::array({true}), "IsContinuous: expected 0 arguments, got 1"},
      {"StopContinuousScan", JSON::array({1}), "StopContinuousScan: expected 0 arguments, got 1"},
      {"CancelScan", JSON::array({1}), "CancelScan: expected 0 arguments, got 1"},
      {"ResolveVendor", JSON::array({JSON::array()}), "ResolveVendor: argument 1 must be a string"},
      {"ResolveHostname", JSON::array({1.5}), "ResolveHostname: argument 1 must be a string"},
      {"StartContinuousScan", JSON::array({"eth0"}),
       "StartContinuousScan: expected 2 arguments, got 1"},
      {"StartContinuousScan", JSON::array({5, "eth0"}),
       "StartContinuousScan: argument 1 must be a string"},
      {"StartContinuousScan", JSON::array({"eth0", "5"}),
       "StartContinuousScan: argument 2 must be an integer"},
      {"StartContinuousScan", JSON::array({"eth0", 2.5}),
       "StartContinuousScan: argument 2 must be an integer"},
      {"StartContinuousScan", JSON::array({"eth0", 1e19}),
       "StartContinuousScan: argument 2 must be an integer"},
      {"StartContinuousScan", JSON::array({"eth0", 18446744073709551615ull}),
       "StartContinuousScan: argument 2 must be an integer"},
      {"StartContinuousScan", JSON::array({"eth0", true}),
       "StartContinuousScan: argument 2 must be an integer"},
  };
  for (const auto& c : cases) {
    CallResult r;
    ASSERT_NO_THROW(r = Call(c.Method, c.Args)) << c.Method << " " << c.Args.dump();
    ASSERT_FALSE(r.has_value()) << c.Method << " " << c.Args.dump();
    EXPECT_EQ(r.error(), c.Want);
  }
  EXPECT_FALSE(app_->IsContinuous()) << "no rejected start began a run";
  EXPECT_TRUE(ctx_->Events().empty());
}

}  // namespace
}  // namespace page
