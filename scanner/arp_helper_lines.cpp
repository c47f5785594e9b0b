// Parsing by splitting at the one blank and asking the address and MAC parsers, then
// insisting that each part is the very text the formatter would write for it: one
// spelling per value, so nothing odd can pass through.
#include "scanner/arp_helper_lines.h"

namespace scanner {
namespace {

constexpr std::string_view kSweepWord = "sweep ";

std::optional<nic::IPv4Address> ExactAddress(std::string_view text) {
  auto addr = nic::IPv4Address::Parse(text);
  if (!addr || addr->String() != text) return std::nullopt;
  return addr;
}

}  // namespace

std::string FormatArpHelperSweep(nic::IPv4Prefix own) {
  return std::string(kSweepWord) + own.String();
}

std::string FormatArpHelperAnswer(nic::IPv4Address addr,
                                  const std::optional<nic::MacAddress>& mac) {
  return mac ? addr.String() + ' ' + mac->String() : addr.String();
}

std::optional<ArpHelperLine> ParseArpHelperLine(std::string_view line) {
  if (line.size() > kArpHelperLineMax) return std::nullopt;
  if (line.starts_with(kSweepWord)) {
    const std::string_view text = line.substr(kSweepWord.size());
    auto prefix = nic::IPv4Prefix::Parse(text);
    if (!prefix || prefix->String() != text) return std::nullopt;
    return ArpHelperLine{
        .Kind = ArpHelperLineKind::kSweep, .Sweep = *prefix, .Addr = {}, .MAC = {}};
  }
  const std::size_t blank = line.find(' ');
  auto addr = ExactAddress(line.substr(0, blank));
  if (!addr) return std::nullopt;
  if (blank == std::string_view::npos) {
    return ArpHelperLine{
        .Kind = ArpHelperLineKind::kUnanswered, .Sweep = {}, .Addr = *addr, .MAC = {}};
  }
  const std::string_view macText = line.substr(blank + 1);
  auto mac = nic::MacAddress::Parse(macText);
  if (!mac || mac->String() != macText) return std::nullopt;
  return ArpHelperLine{
      .Kind = ArpHelperLineKind::kAnswered, .Sweep = {}, .Addr = *addr, .MAC = mac};
}

}  // namespace scanner
