// The page's events: the service's scan events as the page receives them, each a
// name with one JSON value.
//
//   auto forwarder = std::make_shared<page::EventForwarder>(
//       [sink](std::string_view name, std::vector<page::JSON> values) {
//         sink->Emit(name, std::move(values));
//       });
//   app->Startup(forwarder);
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "gui/page/json.h"
#include "service/scan_observer.h"

namespace page {

// The page's names of the events.
inline constexpr std::string_view kScanStarted = "scan:started";
inline constexpr std::string_view kScanComplete = "scan:complete";
inline constexpr std::string_view kScanResults = "scan:results";
inline constexpr std::string_view kScanStopped = "scan:stopped";
inline constexpr std::string_view kScanProgress = "scan:progress";
inline constexpr std::string_view kScanError = "scan:error";
inline constexpr std::string_view kScanDevice = "scan:device";

// One value each:
JSON ToJSON(const service::ScanStarted& event);  // {"interface": name, "hosts": n}
// {"count": n, "scanCount": n}, and "warning": text when the scan has one.
JSON ToJSON(const service::ScanComplete& event);
JSON ToJSON(const service::ScanResults& event);    // the device list; null when empty
JSON ToJSON(const service::ScanStopped& event);    // null
JSON ToJSON(const service::ScanProgress& event);   // {"done": n, "total": n, "found": n}
JSON ToJSON(const service::ScanFailed& event);     // {"interface": name, "error": text}
JSON ToJSON(const service::DeviceUpdated& event);  // the device's record, as in the list

// Turns each service event into the page's event, in the order they come, and hands
// it on. Called from any thread, as the service does; `emit` must be too.
class EventForwarder final : public service::ScanObserver {
 public:
  using EmitFn = std::function<void(std::string_view name, std::vector<JSON> values)>;
  explicit EventForwarder(EmitFn emit) : emit_(std::move(emit)) {}

  void OnScanStarted(const service::ScanStarted& event) override;
  void OnScanComplete(const service::ScanComplete& event) override;
  void OnScanResults(const service::ScanResults& event) override;
  void OnScanStopped(const service::ScanStopped& event) override;
  void OnScanProgress(const service::ScanProgress& event) override;
  void OnScanFailed(const service::ScanFailed& event) override;
  void OnDeviceUpdated(const service::DeviceUpdated& event) override;

 private:
  const EmitFn emit_;
};

}  // namespace page
