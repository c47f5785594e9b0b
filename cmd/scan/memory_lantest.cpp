// bvx-scan's device memory inside the test LAN, each run its own process as a user
// would start it: off by default writing nothing under $HOME, on across processes,
// labels, devices that leave the LAN, and a Wake-on-LAN packet as a test host gets it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/scan/scan_lantest_support.h"
#include "testlan/testlan.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using scancmd::scan_testing::Outcome;
using scancmd::scan_testing::RunScan;

// Every path under `root` with its size and modification time: what changed shows.
std::map<std::string, std::string> Listing(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    entries[entry.path().string()] =
        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_mode);
  }
  return entries;
}

// A home folder of the test's own, in the environment of every bvx-scan it runs.
class MemoryLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    char pattern[] = "/tmp/bvx-memory-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / ".config");
    std::ofstream(home_ / ".profile") << "# a file that was here before\n";
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
  }

  // One scan as JSON: the records by address.
  std::map<std::string, json> ScanJSON() {
    auto run = RunScan({"-i", testlan::Iface(), "--json"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::map<std::string, json> byIP;
    for (auto& record : json::parse(run.Out)) byIP[record["ip"].get<std::string>()] = record;
    return byIP;
  }

  fs::path home_;
};

TEST_F(MemoryLanTest, OffByDefaultAScanWritesNothingUnderHome) {
  const auto before = Listing(home_);
  auto records = ScanJSON();
  ASSERT_TRUE(records.contains(testlan::HostAddr(2)));
  EXPECT_FALSE(records[testlan::HostAddr(2)].contains("label"));
  EXPECT_FALSE(records[testlan::HostAddr(2)].contains("firstSeen"));
  auto devices = RunScan({"--devices"});
  EXPECT_EQ(devices.Status, 1);
  EXPECT_EQ(devices.Err, "Error: device memory is off; turn it on with bvx-scan --remember on\n");
  EXPECT_EQ(Listing(home_), before);
}

TEST_F(MemoryLanTest, OnItRemembersAcrossProcessesWithLabelsAndDevicesThatLeft) {
  auto on = RunScan({"--remember", "on"});
  ASSERT_EQ(on.Status, 0) << on.Err;
  const fs::path file = home_ / ".local" / "share" / "bvx-ipscanner" / "devices.sqlite3";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // First process: every device with a MAC is new.
  auto first = ScanJSON();
  const std::string host2 = testlan::HostAddr(2), host3 = testlan::HostAddr(3);
  ASSERT_TRUE(first.contains(host2) && first.contains(host3));
  int withMAC = 0;
  for (const auto& [ip, record] : first) {
    EXPECT_TRUE(record.contains("label") && record.contains("firstSeen") &&
                record.contains("lastSeen"));
    // The scanner's own row carries the interface's MAC but is not remembered.
    if (record["mac"] == "-" || record["identifiedBy"] == nlohmann::json::array({"self"})) continue;
    ++withMAC;
    EXPECT_TRUE(record["isNew"].get<bool>()) << ip;
    EXPECT_EQ(record["label"], "");
    EXPECT_EQ(record["firstSeen"], record["lastSeen"]);
  }
  EXPECT_GE(withMAC, 2);

  // A label from the command line, then a second process: nothing is new, the label shows.
  const std::string mac2 = first[host2]["mac"], mac3 = first[host3]["mac"];
  auto labelled = RunScan({"--label", mac2, "Kitchen <Pi>"});
  ASSERT_EQ(labelled.Status, 0) << labelled.Err;
  auto second = ScanJSON();
  for (const auto& [ip, record] : second) EXPECT_FALSE(record["isNew"].get<bool>()) << ip;
  EXPECT_EQ(second[host2]["label"], "Kitchen <Pi>");
  EXPECT_EQ(second[host2]["firstSeen"], first[host2]["firstSeen"]);
  auto table = RunScan({"-i", testlan::Iface()});
  EXPECT_THAT(table.Out, ::testing::HasSubstr("Kitchen <Pi>"));

  // Host 3 leaves the LAN: still listed, with the last time it was seen.
  std::string lastSeen3;
  for (const auto& device : json::parse(RunScan({"--devices", "--json"}).Out)) {
    if (device["mac"] == mac3) lastSeen3 = device["lastSeen"];
  }
  ASSERT_FALSE(lastSeen3.empty());
  ASSERT_TRUE(testlan::DelHost(3));
  auto third = ScanJSON();
  EXPECT_FALSE(third.contains(host3));
  auto listed = RunScan({"--devices", "--json"});
  ASSERT_EQ(listed.Status, 0) << listed.Err;
  bool found = false;
  for (const auto& device : json::parse(listed.Out)) {
    if (device["mac"] != mac3) continue;
    found = true;
    EXPECT_EQ(device["lastIP"], host3);
    EXPECT_EQ(device["lastSeen"], lastSeen3);
    EXPECT_EQ(device["watch"], false);
  }
  EXPECT_TRUE(found) << listed.Out;
  auto plain = RunScan({"--devices"});
  EXPECT_THAT(plain.Out, ::testing::HasSubstr(mac3));
  EXPECT_THAT(plain.Out, ::testing::StartsWith("MAC  "));

  // Unknown and malformed devices are clear errors.
  auto unknown = RunScan({"--label", "02:00:5e:00:00:99", "x"});
  EXPECT_EQ(unknown.Status, 1);
  EXPECT_EQ(unknown.Err, "Error: no remembered device 02:00:5e:00:00:99\n");
  auto forgotten = RunScan({"--forget", mac3});
  EXPECT_EQ(forgotten.Status, 0) << forgotten.Err;
  EXPECT_EQ(RunScan({"--forget", mac3}).Status, 1);

  // A damaged file is moved aside, with one warning line; the scan succeeds.
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(4096, 'x'); }
  auto damaged = RunScan({"-i", testlan::Iface(), "--json"});
  EXPECT_EQ(damaged.Status, 0) << damaged.Err;
  EXPECT_THAT(damaged.Err,
              ::testing::HasSubstr("\nWarning: device memory: " + file.string() +
                                   " was unreadable (file is not a database); moved it to " +
                                   file.string() + ".corrupt-"));
  EXPECT_TRUE(json::parse(damaged.Out)[1]["isNew"].get<bool>());

  auto off = RunScan({"--remember", "off"});
  EXPECT_EQ(off.Status, 0) << off.Err;
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(MemoryLanTest, TwoProcessesScanningAtOnceTwentyTimesEachNeverFindTheStoreLocked) {
  ASSERT_EQ(RunScan({"--remember", "on"}).Status, 0);
  std::vector<Outcome> runs(40);
  {
    std::vector<std::jthread> scanners;
    for (int who = 0; who < 2; ++who) {
      scanners.emplace_back([&runs, who] {
        for (int i = 0; i < 20; ++i)
          runs[who * 20 + i] = RunScan({"-i", testlan::Iface(), "--json"});
      });
    }
  }
  for (const auto& run : runs) {
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err.find("Warning"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("locked"), std::string::npos) << run.Err;
  }
  // Both saw the same devices, none of them new after the very first scans.
  const auto last = json::parse(runs[19].Out);
  for (const auto& record : last) EXPECT_FALSE(record["isNew"].get<bool>()) << record.dump();
  sqlite3* db = nullptr;
  const fs::path file = home_ / ".local" / "share" / "bvx-ipscanner" / "devices.sqlite3";
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string check;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0];
        return 0;
      },
      &check, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(check, "ok");
}

// Waits in test host `host`'s namespace for one datagram to UDP port 9 and writes it to
// `out`; first writes one byte once it listens.
[[noreturn]] void ListenOnHost(int host, int out) {
  const std::string ns =
      "/run/netns/bvx" + std::to_string(testlan::Id()) + "-h" + std::to_string(host);
  const int nsFd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) ::_exit(2);
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(9);
  if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) ::_exit(3);
  if (::write(out, "r", 1) != 1) ::_exit(4);
  pollfd ready{sock, POLLIN, 0};
  if (::poll(&ready, 1, 20000) != 1) ::_exit(5);
  std::array<char, 2048> buffer{};
  const ssize_t got = ::recv(sock, buffer.data(), buffer.size(), 0);
  if (got < 0 || ::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) ::_exit(6);
  ::_exit(0);
}

TEST_F(MemoryLanTest, WakeSendsTheMagicPacketToTheSubnetBroadcastPortNine) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t listener = ::fork();
  ASSERT_GE(listener, 0);
  if (listener == 0) {
    ::close(pipeFds[0]);
    ListenOnHost(2, pipeFds[1]);
  }
  ::close(pipeFds[1]);
  char ready = 0;
  ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1);

  // Any MAC may be woken, remembered or not; memory is off here.
  auto woken = RunScan({"--wake", "00-1E-C2-9E-28-6B", "-i", testlan::Iface()});
  EXPECT_EQ(woken.Status, 0) << woken.Err;
  std::string received;
  std::array<char, 256> chunk{};
  for (ssize_t n; (n = ::read(pipeFds[0], chunk.data(), chunk.size())) > 0;) {
    received.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(listener, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string want(6, '\xff');
  for (int i = 0; i < 16; ++i) want += std::string("\x00\x1e\xc2\x9e\x28\x6b", 6);
  ASSERT_EQ(received.size(), 102u);
  EXPECT_EQ(received, want);

  // Without -i and not remembered, there is no interface to send it out of.
  auto nowhere = RunScan({"--wake", "00:1e:c2:9e:28:6b"});
  EXPECT_EQ(nowhere.Status, 1);
  EXPECT_EQ(nowhere.Err,
            "Error: waking 00:1e:c2:9e:28:6b: no interface is known for it; name the interface "
            "with -i NAME\n");
}

}  // namespace
