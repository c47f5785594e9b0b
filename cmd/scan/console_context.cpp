#include "cmd/scan/console_context.h"

#include <ctime>
#include <iostream>

#include "cmd/scan/output.h"

namespace scancmd {
namespace {

std::string clockTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::vector<backend::DeviceInfo> fromJSON(const backend::JSON& list) {
  std::vector<backend::DeviceInfo> devices;
  if (!list.is_array()) return devices;
  for (const auto& d : list) {
    devices.push_back(backend::DeviceInfo{.IP = d.value("ip", ""),
                                          .MAC = d.value("mac", ""),
                                          .Hostname = d.value("hostname", ""),
                                          .Vendor = d.value("vendor", ""),
                                          .Iface = d.value("interface", ""),
                                          .IsNew = d.value("isNew", false),
                                          .IsGone = d.value("isGone", false)});
  }
  return devices;
}

}  // namespace

void ConsoleContext::Emit(std::string_view event, std::vector<backend::JSON> values) {
  const backend::JSON value = values.empty() ? backend::JSON() : std::move(values.front());
  std::lock_guard lock(mu_);
  if (event == "scan:started") {
    std::cerr << "Scanning " << value.value("hosts", 0) << " hosts on "
              << value.value("interface", "") << "..." << std::endl;
  } else if (event == "scan:complete") {
    scanCount_ = value.value("scanCount", std::int64_t{0});
    std::cerr << "Found " << value.value("count", 0) << " devices" << std::endl;
  } else if (event == "scan:results") {
    if (watch_) printTick(value);
  } else if (event == "scan:stopped") {
    stopped_ = true;
    cv_.notify_all();
  }
}

void ConsoleContext::printTick(const backend::JSON& results) {
  const auto devices = fromJSON(results);
  std::size_t live = 0, added = 0, gone = 0;
  for (const auto& d : devices) {
    live += d.IsGone ? 0 : 1;
    added += d.IsNew ? 1 : 0;
    gone += d.IsGone ? 1 : 0;
  }
  std::cout << "[" << clockTime() << "] scan #" << scanCount_ << ": " << live << " devices, "
            << added << " new, " << gone << " gone\n";
  // The first tick has nothing to compare with: show what is there.
  std::cout << (++ticks_ == 1 ? DeviceTable(devices) : Changes(devices)) << std::flush;
}

void ConsoleContext::WaitStopped() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stopped_; });
}

}  // namespace scancmd
