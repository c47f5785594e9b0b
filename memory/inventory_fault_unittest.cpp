// The inventory under faults, with real processes and the real SQLite: killed in the
// middle of its transactions, a damaged file, a folder it may not write, a full disk,
// and two processes writing at once.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "memory/inventory.h"

namespace memory {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

Time At(std::int64_t seconds) { return Time(std::chrono::seconds(1'800'000'000 + seconds)); }

// A /24 worth of devices, their MACs numbered from `first`.
std::vector<Sighting> Subnet(int first, int count = 254) {
  std::vector<Sighting> sightings;
  for (int i = 0; i < count; ++i) {
    const int n = first + i;
    sightings.push_back(Sighting{
        .MAC = nic::MacAddress({0x02, 0x00, 0x00, static_cast<std::uint8_t>(n >> 16),
                                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}),
        .IP = nic::IPv4Address(10, 0, static_cast<std::uint8_t>(i / 254),
                               static_cast<std::uint8_t>(1 + i % 254)),
        .Iface = "eth0",
        .Hostname = "host-" + std::to_string(n) + ".lan",
        .Vendor = "Vendor",
        .Kind = "",
        .Model = ""});
  }
  return sightings;
}

// Runs `body` in a child process and returns its exit status (or 128 + signal).
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What SQLite's own check says of the file, opened apart from the inventory.
std::string IntegrityCheck(const fs::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  std::string result;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0] ? values[0] : "NULL";
        return 0;
      },
      &result, nullptr);
  sqlite3_close(db);
  return result;
}

class InventoryFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bvx-memory-fault-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    file_ = folder_ / "bvx-ipscanner" / "devices.sqlite3";
  }
  void TearDown() override {
    ::chmod(file_.parent_path().c_str(), 0700);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  fs::path file_;
};

TEST_F(InventoryFaultTest, AKillAtAnyMomentOfAScanLeavesASoundFile) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  ASSERT_FALSE(inventory.RecordScan("eth0", At(0), Subnet(0)).Warning);
  std::mt19937 random(20261218);
  for (int round = 0; round < 20; ++round) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // Scans without end, each of new devices and of known ones, until killed.
      Inventory own(file_);
      for (int scan = 1;; ++scan) {
        own.RecordScan("eth0", At(round * 100000 + scan), Subnet((round * 1000 + scan) * 300));
        own.RecordScan("eth0", At(round * 100000 + scan), Subnet(0));
      }
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution(5, 120)(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << round;
    ASSERT_EQ(IntegrityCheck(file_), "ok") << "round " << round;
    // What the killed scan committed is there, and the next scan goes on from it.
    auto recorded = inventory.RecordScan("eth0", At(round * 100000 + 99999), Subnet(0, 10));
    ASSERT_FALSE(recorded.Warning) << *recorded.Warning;
    ASSERT_TRUE(recorded.Memory);
    EXPECT_FALSE(recorded.Memory->Seen.begin()->second.IsNew);
  }
}

TEST_F(InventoryFaultTest, ADamagedPageIsFoundMovedAsideAndTheScanGoesOn) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  ASSERT_FALSE(inventory.RecordScan("eth0", At(0), Subnet(0, 2000)).Warning);
  // Folded into the main file (as after a clean close), then a page in its middle is
  // overwritten.
  ASSERT_FALSE(fs::exists(fs::path(file_.string() + "-wal")) &&
               fs::file_size(fs::path(file_.string() + "-wal")) > 0);
  const auto size = fs::file_size(file_);
  ASSERT_GT(size, 16u * 4096u);
  {
    std::fstream damaged(file_, std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
    damaged << std::string(4096, '\x5a');
  }
  auto recorded = inventory.RecordScan("eth0", At(60), Subnet(0, 2000));
  ASSERT_TRUE(recorded.Warning);
  EXPECT_THAT(*recorded.Warning, HasSubstr("was unreadable"));
  EXPECT_THAT(*recorded.Warning, HasSubstr(file_.string() + ".corrupt-"));
  ASSERT_TRUE(recorded.Memory);
  EXPECT_EQ(IntegrityCheck(file_), "ok");
  int moved = 0;
  for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
    if (entry.path().filename().string().starts_with("devices.sqlite3.corrupt-")) ++moved;
  }
  EXPECT_EQ(moved, 1);
}

TEST_F(InventoryFaultTest, AFolderItMayNotWriteWarnsAndKeepsWhatWasStored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  ASSERT_FALSE(inventory.RecordScan("eth0", At(0), Subnet(0, 10)).Warning);
  ASSERT_TRUE(inventory.SetLabel(Subnet(0, 1)[0].MAC, "kept"));
  // The store belongs to "nobody", who then may only read it.
  constexpr uid_t kNobody = 65534;
  for (const auto& path : {folder_, file_.parent_path(), file_}) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(file_.c_str(), 0400), 0);
  ASSERT_EQ(::chmod(file_.parent_path().c_str(), 0500), 0);
  const int status = InChild([&] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 10;
    Inventory own(file_);
    auto recorded = own.RecordScan("eth0", At(60), Subnet(0, 20));
    if (!recorded.Warning) return 11;
    if (recorded.Warning->find("saving the scan in " + file_.string() + " failed") ==
        std::string::npos) {
      return 12;
    }
    if (recorded.Warning->find('\n') != std::string::npos) return 13;
    return 0;
  });
  EXPECT_EQ(status, 0);
  ::chmod(file_.parent_path().c_str(), 0700);
  ::chmod(file_.c_str(), 0600);
  EXPECT_EQ(IntegrityCheck(file_), "ok");
  EXPECT_EQ(inventory.Devices()->size(), 10u);
  EXPECT_EQ(inventory.Find(Subnet(0, 1)[0].MAC)->Label, "kept");
  EXPECT_EQ(inventory.Find(Subnet(0, 1)[0].MAC)->LastSeen, At(0));
}

TEST_F(InventoryFaultTest, AFileItMayNotReadInItsOwnFolderIsMovedAside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  ASSERT_FALSE(inventory.RecordScan("eth0", At(0), Subnet(0, 10)).Warning);
  // The folder is nobody's; the file stays root's, 0600: nobody may not open it.
  constexpr uid_t kNobody = 65534;
  for (const auto& path : {folder_, file_.parent_path()}) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  }
  const int status = InChild([&] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 10;
    Inventory own(file_);
    auto recorded = own.RecordScan("eth0", At(60), Subnet(0, 20));
    if (!recorded.Warning || recorded.Warning->find("was unreadable") == std::string::npos)
      return 11;
    if (!recorded.Memory || !recorded.Memory->Seen.begin()->second.IsNew) return 12;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The old file is kept beside the new one.
  int moved = 0;
  for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
    if (entry.path().filename().string().starts_with("devices.sqlite3.corrupt-")) {
      ++moved;
      EXPECT_EQ(IntegrityCheck(entry.path()), "ok");
    }
  }
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(IntegrityCheck(file_), "ok");
}

TEST_F(InventoryFaultTest, AFullDiskWarnsAndKeepsWhatWasStored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a small file system of its own";
  const int status = InChild([&] {
    // A 1 MB file system in a mount namespace of this child alone.
    if (::unshare(CLONE_NEWNS) != 0) return 10;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) return 12;
    Inventory inventory(file_);
    if (!inventory.TurnOn()) return 13;
    if (inventory.RecordScan("eth0", At(0), Subnet(0, 10)).Warning) return 14;
    {
      std::ofstream filler(folder_ / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), block.size())) {
      }
    }
    auto recorded = inventory.RecordScan("eth0", At(60), Subnet(1000, 2000));
    if (!recorded.Warning) return 15;
    if (recorded.Warning->find("failed") == std::string::npos) return 16;
    fs::remove(folder_ / "filler");
    if (IntegrityCheck(file_) != "ok") return 17;
    auto devices = inventory.Devices();
    if (!devices || devices->size() != 10) return 18;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(InventoryFaultTest, TwoProcessesScanningAtOnceNeverFindTheFileLocked) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  const auto scans = [&](int who) {
    return [this, who] {
      Inventory own(file_);
      for (int scan = 0; scan < 20; ++scan) {
        // Devices of both, and of this one alone; labels as the window sets them.
        auto shared = own.RecordScan("eth0", At(scan), Subnet(0));
        if (shared.Warning || !shared.Memory) return 20;
        auto mine = own.RecordScan("eth" + std::to_string(who), At(scan), Subnet(1000 * (who + 1)));
        if (mine.Warning || !mine.Memory) return 21;
        if (!own.SetLabel(Subnet(0, 1)[0].MAC, "by " + std::to_string(who))) return 22;
      }
      return 0;
    };
  };
  std::vector<pid_t> children;
  for (int who = 0; who < 2; ++who) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(scans(who)());
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(IntegrityCheck(file_), "ok");
  EXPECT_EQ(inventory.Devices()->size(), 3u * 254u);
}

}  // namespace
}  // namespace memory
