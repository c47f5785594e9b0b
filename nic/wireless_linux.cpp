// Three stat(2) calls at most; nothing is read, so a folder that only looks like sysfs
// (a test's temporary one) answers the same way.
#include "nic/wireless_linux.h"

#include <sys/stat.h>

#include "nic/nic.h"

namespace nic {
namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<bool> SysfsWireless(std::string_view sysClassNet, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string folder(sysClassNet);
  folder += '/';
  folder += name;
  if (!IsFolder(folder)) return std::nullopt;
  return Exists(folder + "/wireless") || Exists(folder + "/phy80211");
}

bool IsWireless(std::string_view name) {
  return SysfsWireless(kSysClassNet, name).value_or(GuessWireless(name));
}

}  // namespace nic
