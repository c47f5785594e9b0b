#include "gui/notify/new_devices.h"

#include <utility>
#include <vector>

#include "base/clean_name.h"

namespace notify {
namespace {

// Cleaned again, as every output does: a notice is sent as UTF-8, and one name that
// is not would make the server drop the whole text.
std::string Label(const service::DeviceInfo& device) {
  if (!device.Hostname.empty()) return base::CleanName(device.Hostname);
  return device.IP.String();
}

}  // namespace

std::string EscapeMarkup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

Notice DescribeNewDevices(std::string_view interfaceName,
                          std::span<const service::DeviceInfo> fresh) {
  Notice notice;
  notice.Summary =
      std::to_string(fresh.size()) + (fresh.size() == 1 ? " new device" : " new devices");
  if (!interfaceName.empty()) notice.Summary += " on " + base::CleanName(interfaceName);
  for (std::size_t i = 0; i < fresh.size() && i < kNamedDevices; ++i) {
    if (i > 0) notice.Body += ", ";
    notice.Body += EscapeMarkup(Label(fresh[i]));
  }
  if (fresh.size() > kNamedDevices)
    notice.Body += " and " + std::to_string(fresh.size() - kNamedDevices) + " more";
  return notice;
}

Notice DescribeWatched(const service::WatchedChange& change) {
  std::string name = change.Label;
  if (name.empty()) name = change.Hostname;
  if (name.empty()) name = change.MAC.String();
  Notice notice;
  notice.Summary = base::CleanName(name) + (change.Online ? " is back online" : " is offline");
  notice.Body = change.MAC.String();
  if (change.IP) {
    notice.Body += (change.Online ? ", at " : ", last at ") + change.IP->String();
  }
  if (!change.Label.empty() && !change.Hostname.empty()) {
    notice.Body += " (" + EscapeMarkup(base::CleanName(change.Hostname)) + ")";
  }
  return notice;
}

void NewDeviceAnnouncer::SetFocused(bool focused) {
  std::lock_guard lock(mu_);
  focused_ = focused;
}

void NewDeviceAnnouncer::SetEnabled(bool enabled) {
  std::lock_guard lock(mu_);
  enabled_ = enabled;
}

bool NewDeviceAnnouncer::IsEnabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

void NewDeviceAnnouncer::OnScanStarted(const service::ScanStarted& event) {
  std::lock_guard lock(mu_);
  interface_ = event.Interface;
}

void NewDeviceAnnouncer::OnScanResults(const service::ScanResults& event) {
  std::vector<service::DeviceInfo> fresh;
  std::vector<service::WatchedChange> watched;
  std::string interfaceName;
  bool announceNew = false;
  {
    std::lock_guard lock(mu_);
    // The first tick compares with whatever was scanned before the run: its marks
    // are no news to the user who just started it.
    const bool firstTick = !std::exchange(pastFirstTick_, true);
    if (!enabled_ || focused_) return;
    // A watched device's change is news on every tick: memory compares it with the
    // previous scan of its interface, whichever program made it.
    watched = event.Watched;
    if (firstTick) {
      interfaceName.clear();
    } else {
      interfaceName = interface_;
      announceNew = true;
    }
  }
  for (const auto& change : watched) send_(DescribeWatched(change));
  if (!announceNew) return;
  for (const auto& device : event.Devices)
    if (device.IsNew && !device.IsGone) fresh.push_back(device);
  if (fresh.empty()) return;
  if (!fresh.front().Iface.empty()) interfaceName = fresh.front().Iface;
  send_(DescribeNewDevices(interfaceName, fresh));
}

void NewDeviceAnnouncer::OnScanStopped(const service::ScanStopped&) {
  std::lock_guard lock(mu_);
  pastFirstTick_ = false;
}

}  // namespace notify
