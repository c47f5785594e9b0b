// An observer that hands every scan event to several observers, for a service
// (which holds one observer) watched by more than one party.
//
//   app->Startup(std::make_shared<service::ObserverFanOut>(
//       std::vector<std::shared_ptr<service::ScanObserver>>{announcer, forwarder}));
#pragma once

#include <memory>
#include <vector>

#include "service/scan_observer.h"

namespace service {

// Delivers each event to every observer in the given order. An exception from one
// ends that event's delivery and reaches the service, as from a single observer.
// Threading: as ScanObserver; the list is fixed at construction.
class ObserverFanOut final : public ScanObserver {
 public:
  explicit ObserverFanOut(std::vector<std::shared_ptr<ScanObserver>> observers)
      : observers_(std::move(observers)) {}

  void OnScanStarted(const ScanStarted& event) override;
  void OnScanComplete(const ScanComplete& event) override;
  void OnScanResults(const ScanResults& event) override;
  void OnScanStopped(const ScanStopped& event) override;
  void OnScanProgress(const ScanProgress& event) override;
  void OnScanFailed(const ScanFailed& event) override;
  void OnDeviceUpdated(const DeviceUpdated& event) override;

 private:
  const std::vector<std::shared_ptr<ScanObserver>> observers_;
};

}  // namespace service
