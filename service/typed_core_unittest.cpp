// The engine's records and operations hold addresses as nic values from the interface
// listing to the service; only the page binding and bvx-scan turn them into text. These
// checks fail to compile when a field or a parameter falls back to text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"
#include "nic/mac_address.h"
#include "nic/nic.h"
#include "resolver/hostname.h"
#include "scanner/arp.h"
#include "scanner/arp_helper.h"
#include "scanner/arp_sweep.h"
#include "scanner/discovery.h"
#include "scanner/icmp_sweep.h"
#include "scanner/ping.h"
#include "service/app.h"
#include "service/records.h"

namespace service {
namespace {

template <class T>
constexpr bool kIsText = std::is_convertible_v<T, std::string_view> ||
                         std::is_same_v<std::remove_cvref_t<T>, std::string>;

// Fields: the address types, never text.
static_assert(std::is_same_v<decltype(nic::Interface::IP), nic::IPv4Address>);
static_assert(std::is_same_v<decltype(std::declval<nic::Interface>().Subnet()), nic::IPv4Prefix>);
static_assert(std::is_same_v<decltype(nic::Interface::Prefix), std::optional<nic::IPv4Prefix>>);
static_assert(std::is_same_v<decltype(nic::Interface::OtherAddressesInSubnet),
                             std::vector<nic::IPv4Address>>);
static_assert(std::is_same_v<decltype(scanner::PingResult::IP), nic::IPv4Address>);
static_assert(std::is_same_v<decltype(scanner::ARPEntry::IP), std::optional<nic::IPv4Address>>);
static_assert(std::is_same_v<decltype(scanner::Device::IP), nic::IPv4Address>);
static_assert(std::is_same_v<decltype(scanner::Device::MAC), std::optional<nic::MacAddress>>);
static_assert(std::is_same_v<decltype(InterfaceInfo::IP), nic::IPv4Address>);
static_assert(std::is_same_v<decltype(InterfaceInfo::Subnet), nic::IPv4Prefix>);
static_assert(!kIsText<decltype(InterfaceInfo::MAC)>);
static_assert(std::is_same_v<decltype(DeviceInfo::IP), nic::IPv4Address>);
static_assert(std::is_same_v<decltype(DeviceInfo::MAC), std::optional<nic::MacAddress>>);

// Inside the sweeps too: the packets' bytes become values where they are parsed.
static_assert(std::is_same_v<decltype(scanner::ArpReply::SenderIP), nic::IPv4Address>);
static_assert(std::is_same_v<decltype(scanner::ArpAnswer::Addr), nic::IPv4Address>);
static_assert(std::is_same_v<decltype(scanner::EchoAnswer::Addr), nic::IPv4Address>);
static_assert(std::is_same_v<decltype(scanner::EchoPacket::Source), nic::IPv4Address>);
static_assert(std::is_invocable_v<decltype(&scanner::ArpSocket::Send), scanner::ArpSocket&,
                                  nic::IPv4Address>);
static_assert(
    !std::is_invocable_v<decltype(&scanner::ArpSocket::Send), scanner::ArpSocket&, std::uint32_t>);
static_assert(!std::is_invocable_v<decltype(&scanner::EchoSocket::Send), scanner::EchoSocket&,
                                   std::uint32_t, std::uint16_t>);
static_assert(!std::is_invocable_v<decltype(&scanner::SweepArp), scanner::ArpSocket&,
                                   std::span<const std::uint32_t>, scanner::ArpSweepOptions>);
static_assert(std::is_invocable_v<scanner::ArpHelper::OnEnded, nic::IPv4Address,
                                  std::optional<nic::MacAddress>>);
static_assert(!std::is_invocable_v<scanner::ArpHelper::OnEnded, std::uint32_t,
                                   std::optional<nic::MacAddress>>);

// The values are made from text only by an explicit parse.
static_assert(!std::is_convertible_v<std::string, nic::IPv4Address>);
static_assert(!std::is_constructible_v<nic::IPv4Address, std::string>);
static_assert(!std::is_constructible_v<nic::MacAddress, std::string>);
static_assert(!std::is_constructible_v<nic::IPv4Prefix, std::string>);

// Operations below the page take values: text does not compile.
static_assert(std::is_invocable_v<decltype(&App::ResolveHostname), App&, nic::IPv4Address>);
static_assert(!std::is_invocable_v<decltype(&App::ResolveHostname), App&, std::string>);
static_assert(std::is_invocable_v<decltype(&App::ResolveVendor), App&, nic::HardwareAddr>);
static_assert(!std::is_invocable_v<decltype(&App::ResolveVendor), App&, std::string>);
static_assert(
    !std::is_invocable_v<decltype(&scanner::PingHost), std::string, std::chrono::nanoseconds>);

TEST(TypedCore, HoldsAtCompileTime) { SUCCEED(); }

}  // namespace
}  // namespace service
