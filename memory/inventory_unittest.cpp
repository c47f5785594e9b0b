#include "memory/inventory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace memory {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const nic::MacAddress kA = *nic::MacAddress::Parse("02:00:00:00:00:0a");
const nic::MacAddress kB = *nic::MacAddress::Parse("02:00:00:00:00:0b");
const nic::MacAddress kC = *nic::MacAddress::Parse("02:00:00:00:00:0c");

Time At(std::int64_t seconds) { return Time(std::chrono::seconds(1'800'000'000 + seconds)); }

Sighting Seen(nic::MacAddress mac, std::uint8_t host, std::string hostname = "") {
  return Sighting{
      .MAC = mac, .IP = {10, 0, 0, host}, .Iface = "eth0", .Hostname = std::move(hostname)};
}

// A temporary folder of its own, removed afterwards.
class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bvx-memory-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    file_ = folder_ / "data" / "bvx-ipscanner" / "devices.sqlite3";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs SQL on the file directly, as another program would.
  std::string Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file_.c_str(), &db);
    std::string out;
    char* error = nullptr;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* text, int columns, char** values, char**) {
          auto& s = *static_cast<std::string*>(text);
          for (int i = 0; i < columns; ++i)
            s += std::string(values[i] ? values[i] : "NULL") + (i + 1 < columns ? "|" : "\n");
          return 0;
        },
        &out, &error);
    if (error != nullptr) {
      out += std::string("error: ") + error;
      sqlite3_free(error);
    }
    sqlite3_close(db);
    return out;
  }

  fs::path folder_;
  fs::path file_;
};

TEST_F(InventoryTest, IsOffUntilTurnedOnAndTouchesNothingWhileOff) {
  Inventory inventory(file_);
  EXPECT_FALSE(inventory.IsOn());
  const auto recorded = inventory.RecordScan("eth0", At(0), {Seen(kA, 2)});
  EXPECT_FALSE(recorded.Memory);
  EXPECT_FALSE(recorded.Warning);
  auto devices = inventory.Devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().Message(), "device memory is off");
  EXPECT_FALSE(inventory.SetLabel(kA, "x"));
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(InventoryTest, TurningOnMakesAPrivateFolderAndFileInWALModeAndOffRemovesIt) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn()) << inventory.TurnOn().error().Message();
  EXPECT_TRUE(inventory.IsOn());
  struct stat st {};
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Sql("PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(Sql("PRAGMA user_version"), std::to_string(kSchemaVersion) + "\n");
  // Turning on again keeps what is stored.
  inventory.RecordScan("eth0", At(0), {Seen(kA, 2)});
  ASSERT_TRUE(inventory.TurnOn());
  EXPECT_EQ(inventory.Devices()->size(), 1u);

  ASSERT_TRUE(inventory.TurnOff());
  EXPECT_FALSE(inventory.IsOn());
  EXPECT_TRUE(fs::is_empty(file_.parent_path()));
}

TEST_F(InventoryTest, AVersionOneFileIsMigratedKeepingItsDevices) {
  fs::create_directories(file_.parent_path());
  EXPECT_EQ(Sql(R"sql(
    CREATE TABLE devices(mac TEXT PRIMARY KEY NOT NULL, label TEXT NOT NULL DEFAULT '',
      first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL, last_ip TEXT NOT NULL DEFAULT '',
      interface TEXT NOT NULL DEFAULT '', hostname TEXT NOT NULL DEFAULT '',
      vendor TEXT NOT NULL DEFAULT '') WITHOUT ROWID;
    CREATE TABLE presence(mac TEXT NOT NULL, online_from INTEGER NOT NULL,
      online_to INTEGER NOT NULL, PRIMARY KEY(mac, online_from)) WITHOUT ROWID;
    INSERT INTO devices VALUES('02:00:00:00:00:0a', 'Kitchen Pi', 1800000000, 1800000060,
      '10.0.0.2', 'eth0', 'pi.lan', 'Raspberry');
    INSERT INTO presence VALUES('02:00:00:00:00:0a', 1800000000, 1800000060);
    PRAGMA user_version = 1;)sql"),
            "");
  Inventory inventory(file_);
  auto device = inventory.Find(kA);
  ASSERT_TRUE(device) << device.error().Message();
  EXPECT_EQ(device->Label, "Kitchen Pi");
  EXPECT_EQ(device->FirstSeen, At(0));
  EXPECT_FALSE(device->Watch);
  EXPECT_EQ(Sql("PRAGMA user_version"), "2\n");
  ASSERT_TRUE(inventory.SetWatch(kA, true));
  const auto recorded = inventory.RecordScan("eth0", At(120), {Seen(kA, 2)});
  ASSERT_TRUE(recorded.Memory);
  EXPECT_FALSE(recorded.Memory->Seen.at(kA).IsNew);
  EXPECT_EQ(inventory.PresenceOf(kA)->size(), 2u);
}

TEST_F(InventoryTest, ANewerSchemaIsLeftAloneWithAWarning) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  Sql("PRAGMA user_version = 9");
  const auto recorded = inventory.RecordScan("eth0", At(0), {Seen(kA, 2)});
  EXPECT_FALSE(recorded.Memory);
  ASSERT_TRUE(recorded.Warning);
  EXPECT_THAT(*recorded.Warning, HasSubstr("schema version 9 is newer"));
  EXPECT_EQ(Sql("PRAGMA user_version"), "9\n");
}

TEST_F(InventoryTest, NewMeansNeverSeenBeforeAndTheStoredNamesStayWhenAScanHasNone) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  auto first = inventory.RecordScan("eth0", At(0), {Seen(kA, 2, "alpha.lan"), Seen(kB, 3)});
  ASSERT_TRUE(first.Memory);
  EXPECT_TRUE(first.Memory->Seen.at(kA).IsNew);
  EXPECT_TRUE(first.Memory->Seen.at(kB).IsNew);

  // A later scan, another process or day: A is known, C is new; a MAC twice (two
  // addresses) is one device.
  auto second = inventory.RecordScan("eth0", At(86400), {Seen(kA, 9), Seen(kC, 4), Seen(kC, 5)});
  ASSERT_TRUE(second.Memory);
  ASSERT_EQ(second.Memory->Seen.size(), 2u);
  const auto& a = second.Memory->Seen.at(kA);
  EXPECT_FALSE(a.IsNew);
  EXPECT_EQ(a.Stored.FirstSeen, At(0));
  EXPECT_EQ(a.Stored.LastSeen, At(86400));
  EXPECT_EQ(a.Stored.LastIP->String(), "10.0.0.9");
  EXPECT_EQ(a.Stored.Hostname, "alpha.lan");
  EXPECT_TRUE(second.Memory->Seen.at(kC).IsNew);

  // B was not in this scan: it stays, with its last sighting.
  auto b = inventory.Find(kB);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->LastSeen, At(0));
  EXPECT_EQ(inventory.Devices()->size(), 3u);
}

TEST_F(InventoryTest, PresenceIntervalsMergeAcrossConsecutiveScansOfAnInterface) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  inventory.RecordScan("eth0", At(0), {Seen(kA, 2), Seen(kB, 3)});
  inventory.RecordScan("eth0", At(0), {Seen(kA, 2)});   // the same second again
  inventory.RecordScan("eth0", At(30), {Seen(kA, 2)});  // B missing
  inventory.RecordScan("wlan0", At(40), {});            // another interface between
  inventory.RecordScan("eth0", At(60), {Seen(kA, 2), Seen(kB, 3)});
  inventory.RecordScan("eth0", At(90), {Seen(kA, 2), Seen(kB, 3)});
  EXPECT_EQ(*inventory.PresenceOf(kA), (std::vector<Presence>{{At(0), At(90)}}));
  EXPECT_EQ(*inventory.PresenceOf(kB), (std::vector<Presence>{{At(0), At(0)}, {At(60), At(90)}}));
}

TEST_F(InventoryTest, WatchedDevicesGoingOfflineAndComingBackAreReported) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  inventory.RecordScan("eth0", At(0), {Seen(kA, 2), Seen(kB, 3)});
  ASSERT_TRUE(inventory.SetWatch(kA, true));

  auto missing = inventory.RecordScan("eth0", At(30), {Seen(kB, 3)});
  ASSERT_TRUE(missing.Memory);
  ASSERT_EQ(missing.Memory->WentOffline.size(), 1u);
  EXPECT_EQ(missing.Memory->WentOffline[0].MAC, kA);

  auto stillMissing = inventory.RecordScan("eth0", At(60), {Seen(kB, 3)});
  EXPECT_TRUE(stillMissing.Memory->WentOffline.empty());  // said once

  auto back = inventory.RecordScan("eth0", At(90), {Seen(kA, 2), Seen(kB, 3)});
  EXPECT_TRUE(back.Memory->Seen.at(kA).CameBack);
  EXPECT_FALSE(back.Memory->Seen.at(kB).CameBack);  // not watched
  auto stays = inventory.RecordScan("eth0", At(120), {Seen(kA, 2)});
  EXPECT_FALSE(stays.Memory->Seen.at(kA).CameBack);
  EXPECT_TRUE(stays.Memory->WentOffline.empty());  // B is not watched
}

TEST_F(InventoryTest, LabelsWatchAndForgetNameTheDeviceOrSayItIsUnknown) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  inventory.RecordScan("eth0", At(0), {Seen(kA, 2)});
  ASSERT_TRUE(inventory.SetLabel(kA, "Kitchen Pi \"<b>\""));
  EXPECT_EQ(inventory.Find(kA)->Label, "Kitchen Pi \"<b>\"");
  ASSERT_TRUE(inventory.SetLabel(kA, ""));
  EXPECT_EQ(inventory.Find(kA)->Label, "");
  for (auto result :
       {inventory.SetLabel(kB, "x"), inventory.SetWatch(kB, true), inventory.Forget(kB)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), "no remembered device 02:00:00:00:00:0b");
    EXPECT_NE(result.error().As<UnknownDeviceError>(), nullptr);
  }
  ASSERT_TRUE(inventory.Forget(kA));
  EXPECT_FALSE(inventory.Find(kA));
  EXPECT_TRUE(inventory.PresenceOf(kA)->empty());
  // Forgotten, it is new when it comes again.
  EXPECT_TRUE(inventory.RecordScan("eth0", At(30), {Seen(kA, 2)}).Memory->Seen.at(kA).IsNew);
}

TEST_F(InventoryTest, ImportAddsUnknownDevicesAndMergesKnownOnes) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  inventory.RecordScan("eth0", At(100), {Seen(kA, 2, "alpha.lan")});
  ASSERT_TRUE(inventory.SetLabel(kA, "mine"));
  Device older{.MAC = kA,
               .Label = "",
               .FirstSeen = At(0),
               .LastSeen = At(50),
               .LastIP = nic::IPv4Address(10, 0, 0, 7),
               .Watch = true};
  Device other{.MAC = kB,
               .Label = "Printer",
               .FirstSeen = At(10),
               .LastSeen = At(20),
               .Hostname = "print.lan"};
  auto added = inventory.Import({older, other});
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(*added, 1);
  auto a = inventory.Find(kA);
  EXPECT_EQ(a->Label, "mine");
  EXPECT_EQ(a->FirstSeen, At(0));
  EXPECT_EQ(a->LastSeen, At(100));
  EXPECT_EQ(a->LastIP->String(), "10.0.0.2");
  EXPECT_TRUE(a->Watch);
  EXPECT_EQ(inventory.Find(kB)->Label, "Printer");
  EXPECT_FALSE(inventory.RecordScan("eth0", At(200), {Seen(kB, 3)}).Memory->Seen.at(kB).IsNew);
}

TEST_F(InventoryTest, ACorruptFileIsMovedAsideAndANewOneStarted) {
  Inventory inventory(file_);
  ASSERT_TRUE(inventory.TurnOn());
  inventory.RecordScan("eth0", At(0), {Seen(kA, 2)});
  ASSERT_TRUE(inventory.TurnOff());
  fs::create_directories(file_.parent_path());
  {
    std::ofstream garbage(file_, std::ios::binary);
    garbage << std::string(8192, 'x');
  }
  const auto recorded = inventory.RecordScan("eth0", At(30), {Seen(kA, 2)});
  ASSERT_TRUE(recorded.Warning);
  EXPECT_THAT(*recorded.Warning,
              StartsWith("device memory: " + file_.string() + " was unreadable"));
  EXPECT_THAT(*recorded.Warning, HasSubstr("moved it to " + file_.string() + ".corrupt-"));
  EXPECT_EQ(recorded.Warning->find('\n'), std::string::npos);
  ASSERT_TRUE(recorded.Memory);
  EXPECT_TRUE(recorded.Memory->Seen.at(kA).IsNew);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::Contains(::testing::MatchesRegex(
                         R"(devices\.sqlite3\.corrupt-[0-9]{8}T[0-9]{6}Z)")));
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok\n");
}

}  // namespace
}  // namespace memory
