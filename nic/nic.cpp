#include "nic/nic.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace nic {
namespace {

// Leading one bits of a contiguous mask; nullopt when a one bit follows a zero bit.
std::optional<int> prefixLength(std::span<const std::uint8_t> mask) {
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

int hostBits(std::span<const std::uint8_t> mask) {
  auto prefix = prefixLength(mask);
  if (!prefix) return 0;
  return static_cast<int>(8 * mask.size()) - *prefix;
}

// 2^h, or 0 when it does not fit (h of 64 or more).
std::uint64_t addressCount(int hostBitCount) {
  return hostBitCount < 64 ? (std::uint64_t{1} << hostBitCount) : 0;
}

// The 4 mask bytes that apply to an IPv4 address: the mask itself, or the tail of a
// 16-byte mask whose first 12 bytes are all ones.
std::optional<std::vector<std::uint8_t>> ipv4Mask(const std::vector<std::uint8_t>& mask) {
  if (mask.size() == 4) return mask;
  if (mask.size() == 16 &&
      std::all_of(mask.begin(), mask.begin() + 12, [](std::uint8_t b) { return b == 0xFF; })) {
    return std::vector<std::uint8_t>(mask.begin() + 12, mask.end());
  }
  return std::nullopt;
}

}  // namespace

std::string Interface::CIDR() const {
  std::string network = Network ? Network->IP.String() : std::string();
  int prefix = prefixLength(Mask).value_or(0);
  return network + "/" + std::to_string(prefix);
}

std::int64_t Interface::HostCount() const {
  std::uint64_t n = addressCount(hostBits(Mask));
  if (n > 2) n -= 2;
  return static_cast<std::int64_t>(n);
}

std::vector<IPAddress> Interface::AllHosts() const {
  std::vector<IPAddress> hosts;
  if (!Network || !Network->IP.To4()) return hosts;
  const std::uint64_t n = addressCount(hostBits(Mask));
  hosts.reserve(n);
  const std::uint32_t base = ipToUint32(Network->IP);
  const std::uint64_t first = n > 2 ? 1 : 0;
  const std::uint64_t end = n > 2 ? n - 1 : n;
  for (std::uint64_t offset = first; offset < end; ++offset) {
    hosts.push_back(uint32ToIP(static_cast<std::uint32_t>(base + offset)));
  }
  return hosts;
}

std::string Interface::String() const {
  return Name + " (" + (IsWireless ? "Wireless" : "Ethernet") + ") - " + IP.String() + " [" +
         CIDR() + "]";
}

bool Interface::Contains(const IPAddress& ip) const {
  auto v4 = ip.To4();
  if (!v4 || !Network) return false;
  auto network = Network->IP.To4();
  auto mask = ipv4Mask(Network->Mask);
  if (!network || !mask) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (((*v4)[i] & (*mask)[i]) != ((*network)[i] & (*mask)[i])) return false;
  }
  return true;
}

bool guessWireless(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 6> kHints = {"wl",    "wlan",    "wifi",
                                                             "wi-fi", "airport", "en0"};
  return std::any_of(kHints.begin(), kHints.end(),
                     [&](std::string_view hint) { return folded.find(hint) != std::string::npos; });
}

std::vector<Interface> usableInterfaces(const std::vector<SystemInterface>& system) {
  std::vector<Interface> result;
  for (const SystemInterface& sys : system) {
    if (!sys.Up || sys.Loopback || sys.AddressesFailed) continue;
    for (const SystemAddress& addr : sys.Addresses) {
      if (addr.Mask.empty()) continue;
      auto v4 = addr.IP.To4();
      if (!v4) continue;
      if ((*v4)[0] == 169 && (*v4)[1] == 254) continue;
      auto mask = ipv4Mask(addr.Mask);
      if (!mask) continue;
      auto network = std::make_shared<IPNet>();
      network->IP = IPAddress::V4(static_cast<std::uint8_t>((*v4)[0] & (*mask)[0]),
                                  static_cast<std::uint8_t>((*v4)[1] & (*mask)[1]),
                                  static_cast<std::uint8_t>((*v4)[2] & (*mask)[2]),
                                  static_cast<std::uint8_t>((*v4)[3] & (*mask)[3]));
      network->Mask = addr.Mask;
      Interface iface;
      iface.Name = sys.Name;
      iface.IP = IPAddress::V4((*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
      iface.Mask = addr.Mask;
      iface.Network = std::move(network);
      iface.MAC = sys.MAC;
      iface.IsWireless = guessWireless(sys.Name);
      result.push_back(std::move(iface));
    }
  }
  return result;
}

std::expected<std::vector<Interface>, base::Error> listFrom(
    const std::expected<std::vector<SystemInterface>, base::Error>& system) {
  if (!system) return std::unexpected(base::Error::Wrap("listing interfaces", system.error()));
  return usableInterfaces(*system);
}

std::expected<std::vector<Interface>, base::Error> List() { return listFrom(systemInterfaces()); }

}  // namespace nic
