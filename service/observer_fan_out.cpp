#include "service/observer_fan_out.h"

namespace service {

void ObserverFanOut::OnScanStarted(const ScanStarted& event) {
  for (const auto& observer : observers_) observer->OnScanStarted(event);
}

void ObserverFanOut::OnScanComplete(const ScanComplete& event) {
  for (const auto& observer : observers_) observer->OnScanComplete(event);
}

void ObserverFanOut::OnScanResults(const ScanResults& event) {
  for (const auto& observer : observers_) observer->OnScanResults(event);
}

void ObserverFanOut::OnScanStopped(const ScanStopped& event) {
  for (const auto& observer : observers_) observer->OnScanStopped(event);
}

void ObserverFanOut::OnScanProgress(const ScanProgress& event) {
  for (const auto& observer : observers_) observer->OnScanProgress(event);
}

void ObserverFanOut::OnScanFailed(const ScanFailed& event) {
  for (const auto& observer : observers_) observer->OnScanFailed(event);
}

void ObserverFanOut::OnDeviceUpdated(const DeviceUpdated& event) {
  for (const auto& observer : observers_) observer->OnDeviceUpdated(event);
}

}  // namespace service
