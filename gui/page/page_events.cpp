#include "gui/page/page_events.h"

#include <utility>

namespace page {
namespace {

std::vector<JSON> One(JSON value) {
  std::vector<JSON> values;
  values.push_back(std::move(value));
  return values;
}

}  // namespace

JSON ToJSON(const service::ScanStarted& event) {
  return JSON{{"interface", event.Interface}, {"hosts", event.Hosts}};
}

JSON ToJSON(const service::ScanComplete& event) {
  JSON json{{"count", event.Count}, {"scanCount", event.ScanCount}};
  if (!event.Warning.empty()) json["warning"] = event.Warning;
  return json;
}

JSON ToJSON(const service::ScanResults& event) { return ToJSON(event.Devices); }

JSON ToJSON(const service::ScanStopped&) { return nullptr; }

JSON ToJSON(const service::ScanFailed& event) {
  return JSON{{"interface", event.Interface}, {"error", event.Error}};
}

JSON ToJSON(const service::DeviceUpdated& event) { return ToJSON(event.Device); }

JSON ToJSON(const service::ScanProgress& event) {
  return JSON{{"done", event.Done}, {"total", event.Total}, {"found", event.Found}};
}

void EventForwarder::OnScanStarted(const service::ScanStarted& event) {
  emit_(kScanStarted, One(ToJSON(event)));
}

void EventForwarder::OnScanComplete(const service::ScanComplete& event) {
  emit_(kScanComplete, One(ToJSON(event)));
}

void EventForwarder::OnScanResults(const service::ScanResults& event) {
  emit_(kScanResults, One(ToJSON(event)));
}

void EventForwarder::OnScanStopped(const service::ScanStopped& event) {
  emit_(kScanStopped, One(ToJSON(event)));
}

void EventForwarder::OnScanProgress(const service::ScanProgress& event) {
  emit_(kScanProgress, One(ToJSON(event)));
}

void EventForwarder::OnScanFailed(const service::ScanFailed& event) {
  emit_(kScanError, One(ToJSON(event)));
}

void EventForwarder::OnDeviceUpdated(const service::DeviceUpdated& event) {
  emit_(kScanDevice, One(ToJSON(event)));
}

}  // namespace page
