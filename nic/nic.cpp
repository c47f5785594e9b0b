#include "nic/nic.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace nic {
namespace {

// The 4 mask bytes that apply to an IPv4 address: the mask itself, or the tail of a
// 16-byte mask whose first 12 bytes are all ones.
std::optional<IPv4Address> Ipv4Mask(std::span<const std::uint8_t> mask) {
  if (mask.size() == 16 &&
      std::all_of(mask.begin(), mask.begin() + 12, [](std::uint8_t b) { return b == 0xFF; })) {
    return IPv4Address::FromBytes(mask.subspan(12));
  }
  if (mask.size() != 4) return std::nullopt;
  return IPv4Address::FromBytes(mask);
}

}  // namespace

IPv4Prefix Interface::Subnet() const { return Prefix ? Prefix->Masked() : IPv4Prefix(); }

std::string Interface::CIDR() const { return Subnet().String(); }

std::int64_t Interface::HostCount() const { return static_cast<std::int64_t>(Hosts().Size()); }

HostRange Interface::Hosts() const {
  if (!Prefix) return {};
  const std::uint64_t n = Prefix->AddressCount();
  // Without room for a network and a broadcast address (/31, /32) every address is a host.
  const std::uint64_t first = n > 2 ? 1 : 0;
  const std::uint64_t end = n > 2 ? n - 1 : n;
  return HostRange(
      IPv4Address::FromUint32(static_cast<std::uint32_t>(Prefix->Network().ToUint32() + first)),
      end - first);
}

std::vector<IPv4Address> Interface::AllHosts() const {
  const HostRange range = Hosts();
  return std::vector<IPv4Address>(range.begin(), range.end());
}

std::string Interface::String() const {
  return Name + " (" + (IsWireless ? "Wireless" : "Ethernet") + ") - " + IP.String() + " [" +
         CIDR() + "]";
}

bool Interface::Contains(IPv4Address ip) const { return Prefix && Prefix->Contains(ip); }

bool GuessWireless(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 6> kHints = {"wl",    "wlan",    "wifi",
                                                             "wi-fi", "airport", "en0"};
  return std::any_of(kHints.begin(), kHints.end(),
                     [&](std::string_view hint) { return folded.find(hint) != std::string::npos; });
}

std::vector<Interface> UsableInterfaces(const std::vector<SystemInterface>& system) {
  std::vector<Interface> result;
  for (const SystemInterface& sys : system) {
    if (!sys.Up || sys.Loopback || sys.AddressesFailed) continue;
    const std::size_t first = result.size();
    for (const SystemAddress& addr : sys.Addresses) {
      auto v4 = IPv4Address::FromBytes(addr.IP);
      if (!v4) continue;
      if (v4->Bytes()[0] == 169 && v4->Bytes()[1] == 254) continue;
      const auto mask = Ipv4Mask(addr.Mask);
      // Without a netmask, or with one that is not contiguous, there is no subnet.
      const auto prefix = mask ? IPv4Prefix::FromMask(*v4, *mask) : std::nullopt;
      if (!prefix) continue;
      Interface iface;
      iface.Name = sys.Name;
      iface.IP = *v4;
      iface.Prefix = prefix;
      iface.MAC = sys.MAC;
      iface.IPv6 = sys.IPv6;
      iface.IsWireless = sys.Wireless.value_or(GuessWireless(sys.Name));
      result.push_back(std::move(iface));
    }
    // Each record learns the interface's other addresses in its subnet.
    for (std::size_t i = first; i < result.size(); ++i) {
      for (std::size_t j = first; j < result.size(); ++j) {
        if (i != j && result[i].IP != result[j].IP && result[i].Contains(result[j].IP)) {
          result[i].OtherAddressesInSubnet.push_back(result[j].IP);
        }
      }
    }
  }
  return result;
}

std::expected<std::vector<Interface>, base::Error> ListFrom(
    const std::expected<std::vector<SystemInterface>, base::Error>& system) {
  if (!system) return std::unexpected(base::Error::Wrap("listing interfaces", system.error()));
  return UsableInterfaces(*system);
}

std::expected<std::vector<Interface>, base::Error> List() { return ListFrom(SystemInterfaces()); }

}  // namespace nic
