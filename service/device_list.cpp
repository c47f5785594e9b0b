#include "service/device_list.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/clean_name.h"
#include "identity/classify.h"

namespace service {
namespace {

// The evidence a device is classified by: what the scan gathered, with the hostname and
// vendor the scan settled on.
identity::Evidence EvidenceOf(const scanner::Device& device) {
  identity::Evidence evidence = device.Evidence;
  evidence.Hostname = device.Hostname;
  evidence.Vendor = device.Vendor;
  return evidence;
}

// Every name the device has: those the name lookups learned, then the DNS-SD instance
// names and UPnP friendly names it gave itself, each (source, name) once.
std::vector<identity::SourcedName> NamesOf(const identity::Evidence& evidence) {
  std::vector<identity::SourcedName> names;
  const auto add = [&names](identity::NameSource source, const std::string& name) {
    identity::SourcedName named{.Source = source, .Name = name};
    if (!name.empty() && std::ranges::find(names, named) == names.end()) names.push_back(named);
  };
  for (const auto& named : evidence.Names) add(named.Source, named.Name);
  for (const auto& service : evidence.Services) add(identity::NameSource::kDnsSd, service.Instance);
  for (const auto& device : evidence.Upnp) add(identity::NameSource::kUpnp, device.FriendlyName);
  return names;
}

}  // namespace

DeviceInfo ToRecord(scanner::Device device) {
  identity::Evidence evidence = EvidenceOf(device);
  identity::Identity id = identity::Classify(evidence);
  std::vector<identity::SourcedName> names = NamesOf(evidence);
  std::vector<std::string> services;
  services.reserve(evidence.Services.size());
  for (auto& service : evidence.Services) services.push_back(std::move(service.Type));
  std::sort(services.begin(), services.end());
  services.erase(std::unique(services.begin(), services.end()), services.end());
  std::vector<std::uint16_t> ports = std::move(evidence.OpenPorts);
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return DeviceInfo{.IP = device.IP,
                    .MAC = device.MAC,
                    .Hostname = std::move(device.Hostname),
                    .Vendor = std::move(device.Vendor),
                    .Iface = std::move(device.Iface),
                    .IsNew = false,
                    .IsGone = false,
                    .Kind = id.DeviceKind,
                    .Model = std::move(id.Model),
                    .FriendlyName = std::move(id.FriendlyName),
                    .Ports = std::move(ports),
                    .Services = std::move(services),
                    .IdentifiedBy = std::move(id.IdentifiedBy),
                    .Names = std::move(names),
                    .IPv6 = std::move(device.IPv6)};
}

std::vector<DeviceInfo> BuildDeviceList(std::vector<scanner::Device> devices,
                                        std::int64_t scanCount,
                                        std::set<nic::IPv4Address>& prevDevMap) {
  // IPv4Address orders as the 32-bit number its bytes spell; devices seen only over IPv6
  // (no IPv4 address) follow, by MAC address.
  const auto noIPv4 = [](const scanner::Device& d) { return d.IP == nic::IPv4Address(); };
  std::sort(devices.begin(), devices.end(), [&](const auto& a, const auto& b) {
    if (noIPv4(a) != noIPv4(b)) return noIPv4(b);
    if (noIPv4(a)) return a.MAC < b.MAC;
    return a.IP < b.IP;
  });

  std::vector<DeviceInfo> records;
  records.reserve(devices.size() + prevDevMap.size());
  std::set<nic::IPv4Address> current;
  for (auto& device : devices) {
    // New and gone follow IPv4 addresses; a device without one is never marked either.
    if (!noIPv4(device)) current.insert(device.IP);
    const bool isNew = scanCount > 1 && !noIPv4(device) && !prevDevMap.contains(device.IP);
    records.push_back(ToRecord(std::move(device)));
    records.back().IsNew = isNew;
  }
  if (scanCount > 1) {
    for (const auto& ip : prevDevMap) {
      if (!current.contains(ip)) records.push_back(DeviceInfo{.IP = ip, .IsGone = true});
    }
  }
  prevDevMap = std::move(current);
  return records;
}

void MarkThisDevice(std::vector<DeviceInfo>& records, nic::IPv4Address own,
                    const ThisMachine& machine) {
  for (auto& record : records) {
    if (record.IsGone || record.IP != own) continue;
    if (!record.MAC) record.MAC = nic::MacAddress::FromBytes(machine.MAC);
    if (record.Vendor.empty() && record.MAC) record.Vendor = machine.Vendor;
    if (record.Hostname.empty()) record.Hostname = base::CleanName(machine.HostName);
    if (record.Model.empty()) record.Model = base::CleanName(machine.Model);
    record.Kind = identity::Kind::kComputer;
    record.IdentifiedBy = {"self"};
  }
}

std::vector<memory::Sighting> Sightings(const std::vector<scanner::Device>& devices) {
  std::vector<memory::Sighting> sightings;
  sightings.reserve(devices.size());
  for (const auto& device : devices) {
    if (!device.MAC) continue;  // the scanner itself, and links without Ethernet addresses
    if (device.IP == nic::IPv4Address()) continue;  // memory keeps IPv4 addresses
    identity::Identity id = identity::Classify(EvidenceOf(device));
    sightings.push_back(
        memory::Sighting{.MAC = *device.MAC,
                         .IP = device.IP,
                         .Iface = device.Iface,
                         .Hostname = device.Hostname,
                         .Vendor = device.Vendor,
                         // Empty where unknown: the stored kind and model stay.
                         .Kind = id.DeviceKind == identity::Kind::kUnknown
                                     ? std::string()
                                     : std::string(identity::KindName(id.DeviceKind)),
                         .Model = std::move(id.Model)});
  }
  return sightings;
}

std::vector<WatchedChange> ApplyMemory(std::vector<DeviceInfo>& records,
                                       const memory::ScanMemory& memory) {
  for (auto& record : records) {
    record.Memory = DeviceMemory{};
    if (record.IsGone || !record.MAC) continue;
    auto seen = memory.Seen.find(*record.MAC);
    if (seen == memory.Seen.end()) continue;
    const auto& stored = seen->second.Stored;
    record.Memory = DeviceMemory{
        .Label = stored.Label, .FirstSeen = stored.FirstSeen, .LastSeen = stored.LastSeen};
    record.IsNew = seen->second.IsNew;
  }
  std::vector<WatchedChange> changes;
  const auto change = [](const memory::Device& device, bool online) {
    return WatchedChange{.MAC = device.MAC,
                         .Label = device.Label,
                         .Hostname = device.Hostname,
                         .IP = device.LastIP,
                         .Online = online};
  };
  for (const auto& device : memory.WentOffline) changes.push_back(change(device, false));
  std::vector<WatchedChange> back;
  for (const auto& [mac, recalled] : memory.Seen) {
    if (recalled.CameBack) back.push_back(change(recalled.Stored, true));
  }
  std::sort(back.begin(), back.end(), [](const auto& a, const auto& b) { return a.MAC < b.MAC; });
  changes.insert(changes.end(), back.begin(), back.end());
  return changes;
}

}  // namespace service
