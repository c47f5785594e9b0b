// What kind of device a host is, as the rule table and the outputs name it.
//
//   identity::KindName(identity::Kind::kPrinter);  // "printer"
//   identity::ParseKind("tv");                     // Kind::kTv
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace identity {

enum class Kind {
  kUnknown,
  kRouter,
  kComputer,
  kPhone,
  kTablet,
  kPrinter,
  kTv,
  kSpeaker,
  kNas,
  kCamera,
  kIot,
  kConsole,
  kNetwork,
};

// Every kind with its name, in the order above.
inline constexpr std::array<std::pair<Kind, std::string_view>, 13> kKindNames{{
    {Kind::kUnknown, "unknown"},
    {Kind::kRouter, "router"},
    {Kind::kComputer, "computer"},
    {Kind::kPhone, "phone"},
    {Kind::kTablet, "tablet"},
    {Kind::kPrinter, "printer"},
    {Kind::kTv, "tv"},
    {Kind::kSpeaker, "speaker"},
    {Kind::kNas, "nas"},
    {Kind::kCamera, "camera"},
    {Kind::kIot, "iot"},
    {Kind::kConsole, "console"},
    {Kind::kNetwork, "network"},
}};

// The kind's name: one of the texts above.
constexpr std::string_view KindName(Kind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "unknown";
}

// The kind named exactly `name`; none for any other text.
constexpr std::optional<Kind> ParseKind(std::string_view name) {
  for (const auto& [k, n] : kKindNames) {
    if (n == name) return k;
  }
  return std::nullopt;
}

}  // namespace identity
