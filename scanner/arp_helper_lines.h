// The lines bvx-arp-sweep writes to its standard output, and the parser the engine reads
// them with. The first line names what it sweeps, once its socket is open and its
// capabilities are gone; then one line per address as its wait ends, with the MAC it
// answered with or alone when it did not answer:
//
//   sweep 10.77.26.1/22
//   10.77.26.5 00:03:93:77:1a:05
//   10.77.26.6
//
// Every line ends in '\n' and is at most kArpHelperLineMax bytes long before it.
//
//   auto line = scanner::ParseArpHelperLine("10.77.26.5 00:03:93:77:1a:05");
//   line->Kind == scanner::ArpHelperLineKind::kAnswered;  // line->Addr, *line->MAC
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"
#include "nic/mac_address.h"

namespace scanner {

// "sweep 255.255.255.255/32" and "255.255.255.255 ff:ff:ff:ff:ff:ff" fit with room.
inline constexpr std::size_t kArpHelperLineMax = 40;

enum class ArpHelperLineKind { kSweep, kAnswered, kUnanswered };

struct ArpHelperLine {
  ArpHelperLineKind Kind = ArpHelperLineKind::kUnanswered;
  nic::IPv4Prefix Sweep;               // kSweep: the helper's own address and prefix
  nic::IPv4Address Addr;               // kAnswered, kUnanswered
  std::optional<nic::MacAddress> MAC;  // kAnswered only
};

// Each without the '\n'.
std::string FormatArpHelperSweep(nic::IPv4Prefix own);
std::string FormatArpHelperAnswer(nic::IPv4Address addr, const std::optional<nic::MacAddress>& mac);

// Exactly the forms above (dotted decimal as IPv4Address::Parse takes it and writes it
// back, lower-case MAC with ':'); nullopt for anything else, including text around them,
// other blanks or lines longer than kArpHelperLineMax.
std::optional<ArpHelperLine> ParseArpHelperLine(std::string_view line);

}  // namespace scanner
