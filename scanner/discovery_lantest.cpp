// The scanner on a real test LAN (hosts in CMakeLists.txt): real ping, the kernel's
// neighbour table read through rtnetlink, real name and vendor lookups. Faulty or
// missing ping and arp commands are put on the search path for single tests.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include "nic/nic.h"
#include "resolver/vendor.h"
#include "scanner/arp.h"
#include "scanner/discovery.h"
#include "scanner/lan_test_support.h"
#include "scanner/ping.h"
#include "testlan/testlan.h"
#include "testsupport/expected_matchers.h"
#include "testsupport/process_counters.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

std::string Host(int n) { return testlan::Prefix() + "." + std::to_string(n); }

Bytes Mac(const std::string& text) { return nic::ParseHardwareAddr(text).value(); }

// The device every host of the LAN must come back as.
struct WantDevice {
  int Host;
  std::string Mac;  // empty: no cache entry
  bool Answers;     // answers ping (RTT above zero) or known from the cache only
  std::string Hostname;
};

std::vector<WantDevice> LanDevices() {
  return {
      {1, "", true, ""},  // the scanner itself: answers its own ping, never cached
      {2, testlan::DefaultMAC(2), true, ""},
      {3, testlan::DefaultMAC(3), false, ""},  // silent to ping, confirmed by ARP
      {4, testlan::DefaultMAC(4), true, "delta.scan.lan"},
      {5, "b8:27:eb:12:34:56", true, ""},
      {6, testlan::DefaultMAC(6), true, "NBSIX"},
      {9, "00:00:0c:00:00:09", false, ""},  // static cache entry, no host behind it
  };
}

class ScannerLanTest : public testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    iface_ = lan_testing::TestLanInterface();
    ASSERT_EQ(iface_.Name, testlan::Iface());
    ASSERT_EQ(iface_.CIDR(), testlan::Prefix() + ".0/24");
    originalPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    dir_ = fs::temp_directory_path() / ("bvx-scanner-lantest-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }

  void TearDown() override {
    if (!originalPath_.empty()) ::setenv("PATH", originalPath_.c_str(), 1);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A folder with a link to the named system commands only, as the whole search path.
  void PathWithOnly(const std::vector<std::string>& commands) {
    fs::path bin = dir_ / "only";
    fs::create_directories(bin);
    for (const std::string& command : commands) {
      fs::create_symlink(FindCommand(command), bin / command);
    }
    ::setenv("PATH", bin.c_str(), 1);
  }

  // A script named `command` placed in front of the normal search path.
  void FakeCommand(const std::string& command, const std::string& script) {
    fs::path bin = dir_ / "fake";
    fs::create_directories(bin);
    {
      std::ofstream out(bin / command);
      out << "#!/bin/sh\n" << script;
    }
    fs::permissions(bin / command, fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + originalPath_).c_str(), 1);
  }

  std::string FindCommand(const std::string& command) {
    std::istringstream dirs(originalPath_);
    for (std::string d; std::getline(dirs, d, ':');) {
      fs::path p = fs::path(d) / command;
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
    ADD_FAILURE() << command << " not found on " << originalPath_;
    return {};
  }

  // Scan the LAN and key its devices by address; each address must appear once.
  std::map<std::string, Device> ScanLan(PingEngine engine = PingEngine::kAuto) {
    ScanConfig config = DefaultConfig(iface_);
    config.Ping = engine;
    auto devices = scanner::Scan(config);
    EXPECT_TRUE(devices.has_value()) << devices.error().Message();
    std::map<std::string, Device> found;
    if (!devices) return found;
    for (const Device& d : *devices) {
      EXPECT_TRUE(found.emplace(d.IP.String(), d).second) << d.IP.String() << " twice";
      EXPECT_EQ(d.Iface, testlan::Iface());
    }
    return found;
  }

  std::vector<std::string> Addresses(const std::map<std::string, Device>& found) {
    std::vector<std::string> out;
    for (const auto& [ip, d] : found) out.push_back(ip);
    return out;
  }

  std::vector<std::string> AddressesOf(const std::vector<WantDevice>& want) {
    std::vector<std::string> out;
    for (const WantDevice& w : want) out.push_back(Host(w.Host));
    std::sort(out.begin(), out.end());
    return out;
  }

  nic::Interface iface_;
  std::string originalPath_;
  fs::path dir_;
};

void ExpectDevice(const std::map<std::string, Device>& found, const WantDevice& w) {
  const std::string ip = Host(w.Host);
  auto it = found.find(ip);
  ASSERT_NE(it, found.end()) << ip;
  const Device& d = it->second;
  const Bytes wantMAC = w.Mac.empty() ? Bytes{} : Mac(w.Mac);
  EXPECT_EQ(d.MAC, nic::MacAddress::FromBytes(wantMAC)) << ip;
  EXPECT_EQ(d.Vendor, resolver::LookupVendor(wantMAC)) << ip;
  if (!wantMAC.empty()) {
    EXPECT_NE(d.Vendor, "") << ip << ": every test-LAN OUI is registered";
  }
  EXPECT_EQ(d.RTT > 0ns, w.Answers) << ip;
  EXPECT_EQ(d.Hostname, w.Hostname) << ip;
}

TEST_F(ScannerLanTest, FindsEveryDeviceOnceWithItsMACVendorAndName) {
  auto found = ScanLan();
  EXPECT_EQ(Addresses(found), AddressesOf(LanDevices()))
      << "nothing missing, nothing outside the subnet (192.168.200.7 is cached on lan0)";
  for (const WantDevice& w : LanDevices()) ExpectDevice(found, w);
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
}

TEST_F(ScannerLanTest, ReadsTheKernelTableWithoutStartingArp) {
  // An arp on the search path that would leave a mark and give wrong MACs.
  const fs::path mark = dir_ / "arp-ran";
  FakeCommand("arp", "touch '" + mark.string() + "'\necho '? (" + Host(2) +
                         ") at 02:00:00:00:00:02 [ether] on lan0'\nexit 1\n");
  auto table = ReadARPTable();
  ASSERT_THAT(table, testsupport::HasValue());
  std::ifstream proc("/proc/net/arp");
  const std::string procText((std::istreambuf_iterator<char>(proc)),
                             std::istreambuf_iterator<char>());
  std::set<std::pair<std::string, Bytes>> viaNetlink, viaProc;
  for (const ARPEntry& e : *table) viaNetlink.insert({e.IP ? e.IP->String() : "", e.MAC});
  for (const ARPEntry& e : ParseProcNetARP(procText)) {
    viaProc.insert({e.IP ? e.IP->String() : "", e.MAC});
  }
  EXPECT_EQ(viaNetlink, viaProc);
  EXPECT_TRUE(viaNetlink.contains({Host(9), Mac("00:00:0c:00:00:09")}));
  EXPECT_TRUE(viaNetlink.contains({"192.168.200.7", Mac("02:00:5e:00:00:07")}));

  auto found = ScanLan();
  EXPECT_EQ(Addresses(found), AddressesOf(LanDevices()));
  for (const WantDevice& w : LanDevices()) ExpectDevice(found, w);
  EXPECT_FALSE(fs::exists(mark)) << "no arp process";
}

TEST_F(ScannerLanTest, ASilentHostIsReportedWhileTheSweepRuns) {
  // Host 3 drops echo: the kernel's ARP answer, seen as a table event, makes it a device
  // and starts its name lookup before the sweep's last echo wait has ended.
  ASSERT_EQ(std::system(("ip neigh flush dev " + iface_.Name + " 2>/dev/null").c_str()), 0);
  std::mutex mu;
  std::vector<std::string> order;
  const auto note = [&](std::string event) {
    std::lock_guard lock(mu);
    order.push_back(std::move(event));
  };
  PingEngine engine = PingEngine::kAuto;
  auto sweeper = PingSweeper::Open(engine, iface_);
  ASSERT_TRUE(sweeper.has_value());
  detail::ScanDeps deps = detail::RealScanDeps();
  deps.Sweep = [&](const nic::HostRange& hosts, const SweepOptions& options,
                   const ProbeCallback& onProbed, std::stop_token stop) {
    auto swept = sweeper->Sweep(hosts, options, onProbed, std::move(stop));
    note("sweep ended");
    return swept;
  };
  // The real lookups, noting each address as it is asked for.
  class NotingLookups final : public resolver::HostnameLookups {
   public:
    NotingLookups(std::unique_ptr<resolver::HostnameLookups> real,
                  std::function<void(std::string)> note)
        : real_(std::move(real)), note_(std::move(note)) {}
    void Resolve(nic::IPv4Address ip, Done done) override {
      note_("name " + ip.String());
      real_->Resolve(ip, std::move(done));
    }

   private:
    std::unique_ptr<resolver::HostnameLookups> real_;
    std::function<void(std::string)> note_;
  };
  deps.StartLookups =
      [&]() -> std::expected<std::unique_ptr<resolver::HostnameLookups>, base::Error> {
    auto real = resolver::StartHostnameLookups();
    if (!real) return std::unexpected(real.error());
    return std::make_unique<NotingLookups>(std::move(*real), note);
  };
  auto devices = detail::ScanWith(DefaultConfig(iface_), deps);
  ASSERT_TRUE(devices.has_value()) << devices.error().Message();
  std::map<std::string, Device> found;
  for (const Device& d : *devices) found.emplace(d.IP.String(), d);
  ExpectDevice(found, LanDevices()[2]);
  const auto at = [&](const std::string& event) {
    return std::find(order.begin(), order.end(), event) - order.begin();
  };
  ASSERT_LT(at("name " + Host(3)), static_cast<long>(order.size()));
  EXPECT_LT(at("name " + Host(3)), at("sweep ended"))
      << "the silent host's names start during the sweep, as an answering host's do";
  EXPECT_LT(at("name " + Host(2)), at("sweep ended"));
}

TEST_F(ScannerLanTest, MissingPingFailsTheScanInsteadOfShowingOnlyTheCache) {
  // Fill the cache first with a real sweep, as an earlier scan would have.
  PingSweep(iface_.AllHosts(), 128, 1s);
  PathWithOnly({});  // no ping on the search path
  EXPECT_TRUE(PingSweep(iface_.AllHosts(), 128, 1s).empty());

  // The cache alone would look like a network whose devices all went silent.
  ScanConfig config = DefaultConfig(iface_);
  config.Ping = PingEngine::kSystem;  // the engine that runs the ping command
  auto devices = scanner::Scan(config);
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().Message(), "no ping program found");
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
}

TEST_F(ScannerLanTest, CancelDuringTheSweepKillsEveryPing) {
  // Each fake ping notes its process number and then waits far longer than the test.
  const fs::path pids = dir_ / "pids";
  fs::create_directories(pids);
  FakeCommand("ping", "echo $$ >'" + pids.string() + "/'$$\nexec sleep 60\n");
  std::stop_source cancel;
  ScanConfig config = DefaultConfig(iface_);
  config.Ping = PingEngine::kSystem;
  config.Stop = cancel.get_token();
  std::jthread canceller([&] {
    // Bounded wait until the sweep has its 128 pings running.
    for (int i = 0; i < 3000; ++i) {
      if (std::distance(fs::directory_iterator(pids), fs::directory_iterator()) >= 128) break;
      std::this_thread::sleep_for(10ms);
    }
    cancel.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto devices = scanner::Scan(config);
  canceller.join();
  ASSERT_FALSE(devices.has_value());
  EXPECT_NE(devices.error().As<ScanCancelledError>(), nullptr);
  std::cout << "cancelled scan returned after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms\n";
  int started = 0;
  for (const auto& entry : fs::directory_iterator(pids)) {
    ++started;
    const pid_t pid = std::stoi(entry.path().filename().string());
    EXPECT_NE(::kill(pid, 0), 0) << "ping " << pid << " still runs";
  }
  EXPECT_EQ(started, 128) << "no ping starts after the cancel";
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
}

TEST_F(ScannerLanTest, SweepRunsAtMost128PingsAtOnceWithTheExactArguments) {
  // Each fake ping marks itself alive with a file, notes how many are alive (never more
  // than the processes running at that moment) and its arguments, and sends nothing.
  const fs::path state = dir_ / "state";
  fs::create_directories(state);
  FakeCommand("ping", "d='" + state.string() + "'\n" + R"(
: >"$d/alive.$$"
set -- "$@" "$d"/alive.*
echo "$(($# - 5)) $1 $2 $3 $4 $5" >>"$d/calls"
sleep 0.3
rm -f "$d/alive.$$"
case "$5" in *.7) exit 0 ;; esac
exit 1
)");
  auto results = PingSweep(iface_.AllHosts(), 128, 1500ms);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].IP.String(), Host(7));

  std::ifstream in(state / "calls");
  int most = 0;
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    most = std::max(most, std::stoi(line.substr(0, space)));
    calls.push_back(line.substr(space + 1));
  }
  EXPECT_LE(most, 128);
  EXPECT_GT(most, 1) << "the sweep runs pings side by side";
  std::set<std::string> want;
  for (int n = 1; n <= 254; ++n) want.insert("-c 1 -W 1 " + Host(n));
  EXPECT_EQ(calls.size(), 254u);
  EXPECT_EQ(std::set<std::string>(calls.begin(), calls.end()), want);
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
}

}  // namespace
}  // namespace scanner
