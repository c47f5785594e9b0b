#include "nic/nic.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace nic {
namespace {

// Leading one bits of a contiguous mask; nullopt when a one bit follows a zero bit.
std::optional<int> PrefixLength(std::span<const std::uint8_t> mask) {
  int ones = 0;
  std::size_t i = 0;
  for (; i < mask.size() && mask[i] == 0xFF; ++i) ones += 8;
  if (i < mask.size()) {
    std::uint8_t byte = mask[i];
    while (byte & 0x80) {
      ++ones;
      byte = static_cast<std::uint8_t>(byte << 1);
    }
    if (byte != 0) return std::nullopt;
    for (++i; i < mask.size(); ++i) {
      if (mask[i] != 0) return std::nullopt;
    }
  }
  return ones;
}

int HostBits(std::span<const std::uint8_t> mask) {
  auto prefix = PrefixLength(mask);
  if (!prefix) return 0;
  return static_cast<int>(8 * mask.size()) - *prefix;
}

// 2^h, or 0 when it does not fit (h of 64 or more).
std::uint64_t AddressCount(int hostBitCount) {
  return hostBitCount < 64 ? (std::uint64_t{1} << hostBitCount) : 0;
}

// The 4 mask bytes that apply to an IPv4 address: the mask itself, or the tail of a
// 16-byte mask whose first 12 bytes are all ones.
std::optional<std::vector<std::uint8_t>> Ipv4Mask(const std::vector<std::uint8_t>& mask) {
  if (mask.size() == 4) return mask;
  if (mask.size() == 16 &&
      std::all_of(mask.begin(), mask.begin() + 12, [](std::uint8_t b) { return b == 0xFF; })) {
    return std::vector<std::uint8_t>(mask.begin() + 12, mask.end());
  }
  return std::nullopt;
}

}  // namespace

IPv4Prefix Interface::Subnet() const {
  const auto mask = Ipv4Mask(Mask);
  const int length = mask ? PrefixLength(*mask).value_or(0) : 0;
  return IPv4Prefix::Make(Network ? Network->IP : IPv4Address(), length).value_or(IPv4Prefix());
}

std::string Interface::CIDR() const {
  if (!Network) return "/" + std::to_string(Subnet().Length());
  return Subnet().String();
}

std::int64_t Interface::HostCount() const {
  std::uint64_t n = AddressCount(HostBits(Mask));
  if (n > 2) n -= 2;
  return static_cast<std::int64_t>(n);
}

HostRange Interface::Hosts() const {
  if (!Network) return {};
  const std::uint64_t n = AddressCount(HostBits(Mask));
  const std::uint32_t base = Network->IP.ToUint32();
  // Without room for a network and a broadcast address (/31, /32) every address is a host.
  const std::uint64_t first = n > 2 ? 1 : 0;
  const std::uint64_t end = n > 2 ? n - 1 : n;
  return HostRange(IPv4Address::FromUint32(static_cast<std::uint32_t>(base + first)), end - first);
}

std::vector<IPv4Address> Interface::AllHosts() const {
  const HostRange range = Hosts();
  return std::vector<IPv4Address>(range.begin(), range.end());
}

std::string Interface::String() const {
  return Name + " (" + (IsWireless ? "Wireless" : "Ethernet") + ") - " + IP.String() + " [" +
         CIDR() + "]";
}

bool Interface::Contains(IPv4Address ip) const {
  if (!Network) return false;
  auto mask = Ipv4Mask(Network->Mask);
  if (!mask) return false;
  const std::uint32_t maskValue =
      IPv4Address((*mask)[0], (*mask)[1], (*mask)[2], (*mask)[3]).ToUint32();
  return (ip.ToUint32() & maskValue) == (Network->IP.ToUint32() & maskValue);
}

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
    for (const SystemAddress& addr : sys.Addresses) {
      if (addr.Mask.empty()) continue;
      auto v4 = IPv4Address::FromBytes(addr.IP);
      if (!v4) continue;
      if (v4->Bytes()[0] == 169 && v4->Bytes()[1] == 254) continue;
      auto mask = Ipv4Mask(addr.Mask);
      if (!mask) continue;
      auto network = std::make_shared<IPNet>();
      const std::uint32_t maskValue =
          IPv4Address((*mask)[0], (*mask)[1], (*mask)[2], (*mask)[3]).ToUint32();
      network->IP = IPv4Address::FromUint32(v4->ToUint32() & maskValue);
      network->Mask = addr.Mask;
      Interface iface;
      iface.Name = sys.Name;
      iface.IP = *v4;
      iface.Mask = addr.Mask;
      iface.Network = std::move(network);
      iface.MAC = sys.MAC;
      iface.IPv6 = sys.IPv6;
      iface.IsWireless = sys.Wireless.value_or(GuessWireless(sys.Name));
      result.push_back(std::move(iface));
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
