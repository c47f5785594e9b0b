#include "nic/wireless_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace nic {
namespace {

namespace fs = std::filesystem;

// A temporary folder laid out like /sys/class/net: one folder per interface, a
// `wireless` folder or a `phy80211` link where the kernel would put them.
class SysClassNet : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bvx-sysfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "eth0");
    std::ofstream(root_ / "eth0" / "address") << "02:00:00:00:00:01\n";
    fs::create_directories(root_ / "wlp2s0" / "wireless");
    fs::create_directories(root_ / "phy0");
    fs::create_directories(root_ / "uplink");
    fs::create_directory_symlink(root_ / "phy0", root_ / "uplink" / "phy80211");
    fs::create_directories(root_ / "wlan0");  // a name that says wireless, hardware that does not
    std::ofstream(root_ / "plainfile") << "not an interface\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(SysClassNet, TheKernelsFilesDecideNotTheName) {
  const struct {
    const char* Name;
    std::optional<bool> Wireless;
  } cases[] = {
      {"eth0", false},
      {"wlp2s0", true},  // the wireless folder
      {"uplink", true},  // the phy80211 link
      {"wlan0", false},  // its name is not asked
      {"absent0", std::nullopt},
      {"plainfile", std::nullopt},  // not a folder
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"../bvx-sysfs", std::nullopt},
      {"wlp2s0/wireless", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SysfsWireless(root_.string(), c.Name), c.Wireless) << '"' << c.Name << '"';
  }
}

TEST_F(SysClassNet, WithoutSysfsThereIsNoAnswer) {
  EXPECT_EQ(SysfsWireless((root_ / "missing").string(), "eth0"), std::nullopt);
}

}  // namespace
}  // namespace nic
