// The events of the scanning service and the observer that receives them.
//
//   class Printer final : public service::ScanObserver {
//     void OnScanStarted(const service::ScanStarted& e) override { ... e.Interface ... }
//     ...
//   };
//   app->Startup(std::make_shared<Printer>());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nic/ipv4_address.h"
#include "nic/mac_address.h"
#include "service/records.h"

namespace service {

// A scan has found its interface and begins pinging.
struct ScanStarted {
  std::string Interface;   // the name the scan was asked for
  std::int64_t Hosts = 0;  // host addresses of the subnet

  bool operator==(const ScanStarted&) const = default;
};

// How far a running scan has come; sent at most four times a second, the last one with
// Done == Total once the sweep has ended.
struct ScanProgress {
  std::int64_t Done = 0;   // host addresses swept
  std::int64_t Total = 0;  // host addresses of the subnet
  std::int64_t Found = 0;  // devices found so far

  bool operator==(const ScanProgress&) const = default;
};

// A scan has finished and the device list is built.
struct ScanComplete {
  std::int64_t Count = 0;      // records of the list, gone ones included
  std::int64_t ScanCount = 0;  // successful scans so far, this one included
  // Set when device memory could not be used as it should (a file moved aside, a
  // failed write): one line naming the file. The scan itself succeeded.
  std::string Warning{};

  bool operator==(const ScanComplete&) const = default;
};

// A device the user watches that went offline or came back, as device memory tells.
struct WatchedChange {
  nic::MacAddress MAC{};
  std::string Label{};     // empty: none
  std::string Hostname{};  // the latest known, empty when none
  std::optional<nic::IPv4Address> IP{};
  bool Online = false;  // true: came back; false: went offline

  bool operator==(const WatchedChange&) const = default;
};

// One tick of a continuous run. Devices is empty when the scan found nothing and
// when the tick met another scan still running (it is skipped, not queued).
struct ScanResults {
  std::vector<DeviceInfo> Devices;
  std::vector<WatchedChange> Watched{};  // only while device memory is on

  bool operator==(const ScanResults&) const = default;
};

// A device of a running scan as far as it is known: sent when it is found, and again as
// its name and identity arrive (the whole record each time; the last one is also in
// ScanResults). New and gone marks are not known yet and stay false.
struct DeviceUpdated {
  DeviceInfo Device;

  bool operator==(const DeviceUpdated&) const = default;
};

// A continuous run has ended; no more ticks follow from it.
struct ScanStopped {
  bool operator==(const ScanStopped&) const = default;
};

// A tick of a continuous run failed (a single scan's caller gets the error itself).
// Nothing was marked new or gone; the run tries again at its next tick.
struct ScanFailed {
  std::string Interface;  // the name the run was started with
  std::string Error;      // "scanning lan0: the interface is gone", "interface not found: lan0"

  bool operator==(const ScanFailed&) const = default;
};

// Receives the service's events. Every method may be called from any thread (the
// caller's for a single scan, the loop's for a continuous run), one at a time per
// scan; an implementation guards its own state. A method may call back into the
// service. Exceptions thrown by OnScanStopped are dropped; those of the others end
// the scan that emitted them (a continuous run goes on with its next tick).
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void OnScanStarted(const ScanStarted& event) = 0;
  virtual void OnScanComplete(const ScanComplete& event) = 0;
  virtual void OnScanResults(const ScanResults& event) = 0;
  virtual void OnScanStopped(const ScanStopped& event) = 0;
  virtual void OnScanProgress(const ScanProgress& event) = 0;
  // Observers that show no errors need not override it.
  virtual void OnScanFailed(const ScanFailed& event) { (void)event; }
  // Observers that show devices only once a scan is complete need not override it.
  virtual void OnDeviceUpdated(const DeviceUpdated& event) { (void)event; }
};

}  // namespace service
