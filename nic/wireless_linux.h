// What the Linux kernel says about an interface being wireless: its folder under
// /sys/class/net holds `wireless` (drivers with the wireless extensions or cfg80211) or
// `phy80211` (the link to its 802.11 radio). The name is not looked at: a wireless card
// may be called anything ("wlp2s0", "eth1", "uplink").
//
//   nic::SysfsWireless(nic::kSysClassNet, "wlan0");  // true, false, or nullopt without sysfs
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nic {

inline constexpr std::string_view kSysClassNet = "/sys/class/net";

// True when `sysClassNet`/`name` holds `wireless` or `phy80211`, false when it is there
// without either, nullopt when there is no such folder (sysfs not mounted, no interface
// of that name in this network namespace's view) or `name` cannot be an interface name
// (empty, ".", "..", or holding a '/').
std::optional<bool> SysfsWireless(std::string_view sysClassNet, std::string_view name);

}  // namespace nic
