#include "cmd/arp-sweep/sweep_target.h"

#include <algorithm>
#include <string_view>

namespace arpsweep {
namespace {

constexpr std::size_t kMaxNameLength = 15;  // IFNAMSIZ less its terminating zero

bool NameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.@").find(c) != std::string_view::npos;
}

}  // namespace

std::expected<std::string, base::Error> ParseArguments(std::span<const char* const> argv) {
  if (argv.size() != 2 || argv[1] == nullptr) {
    return std::unexpected(base::Error("usage: bvx-arp-sweep INTERFACE"));
  }
  const std::string_view name(argv[1]);
  const bool valid = !name.empty() && name.size() <= kMaxNameLength && name != "." &&
                     name != ".." && std::all_of(name.begin(), name.end(), NameByte);
  if (!valid) {
    std::string shown;
    for (char c : name.substr(0, 32)) shown += NameByte(c) ? c : '?';
    return std::unexpected(base::Error("bad interface name \"" + shown + "\""));
  }
  return std::string(name);
}

std::vector<nic::IPv4Address> Target::Hosts() const {
  std::vector<nic::IPv4Address> hosts;
  const std::uint64_t count = Own.AddressCount();
  const std::uint32_t network = Own.Network().ToUint32();
  // As nic::Interface::Hosts: a /31 and a /32 have no network or broadcast address.
  const std::uint64_t first = count > 2 ? 1 : 0;
  const std::uint64_t last = count > 2 ? count - 2 : count - 1;
  hosts.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::uint64_t offset = first; offset <= last; ++offset) {
    const auto addr = nic::IPv4Address::FromUint32(static_cast<std::uint32_t>(network + offset));
    if (addr != Own.Address()) hosts.push_back(addr);
  }
  return hosts;
}

std::expected<Target, base::Error> PickTarget(const std::vector<nic::Interface>& interfaces,
                                              std::string_view name) {
  const std::string context = "interface " + std::string(name);
  const auto fail = [&context](const std::string& why) {
    return std::unexpected(base::Error::Wrap(context, base::Error(why)));
  };
  const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [name](const nic::Interface& i) { return i.Name == name; });
  if (found == interfaces.end()) return fail("no usable IPv4 address");
  const std::optional<nic::IPv4Prefix> own = found->Prefix;
  if (!own) return fail("no subnet");
  const auto mac = nic::MacAddress::FromBytes(found->MAC);
  if (!mac) return fail("no Ethernet address");
  if (found->HostCount() > static_cast<std::int64_t>(kMaxAddresses)) {
    return fail(own->Masked().String() + " has " + std::to_string(found->HostCount()) +
                " addresses, more than " + std::to_string(kMaxAddresses));
  }
  return Target{.Interface = found->Name, .Own = *own, .MAC = *mac, .Wireless = found->IsWireless};
}

}  // namespace arpsweep
