#include "nic/host_model_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nic {
namespace {

namespace fs = std::filesystem;

TEST(ModelFromDmiTest, MakerThenProductAndNothingForPlaceholders) {
  const struct {
    const char* Vendor;
    const char* Product;
    const char* Model;
  } cases[] = {
      {"Dell Inc.\n", "XPS 13 9310\n", "Dell Inc. XPS 13 9310"},
      {"HP", "HP EliteBook 840 G8", "HP EliteBook 840 G8"},  // the product names its maker
      {"", "ThinkCentre M720q", "ThinkCentre M720q"},
      {"System manufacturer", "ProArt B550", "ProArt B550"},
      {"ASUS", "System Product Name", ""},
      {"Micro-Star", "To be filled by O.E.M.", ""},
      {"QEMU", "  \n", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::ModelFromDmi(c.Vendor, c.Product), c.Model) << c.Vendor << " / " << c.Product;
  }
}

TEST(HostModelTest, ReadsTheFirmwareFilesOfTheFolder) {
  std::string pattern = (fs::temp_directory_path() / "bvx-dmi-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  EXPECT_EQ(HostModel(root.string()), "") << "no files";
  std::ofstream(root / "sys_vendor") << "LENOVO\n";
  std::ofstream(root / "product_name") << std::string(4000, 'x') << "\n";
  EXPECT_EQ(HostModel(root.string()), "LENOVO " + std::string(256, 'x')) << "bounded read";
  std::ofstream(root / "product_name") << "20XW0026GE\n";
  EXPECT_EQ(HostModel(root.string()), "LENOVO 20XW0026GE");
  EXPECT_EQ(HostModel((root / "missing").string()), "");
  fs::remove_all(root);
}

}  // namespace
}  // namespace nic
