// The command line of bvx-scan.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nic/mac_address.h"
#include "scanner/ping_engine.h"

namespace scancmd {

enum class Format { kTable, kJSON, kCSV };

// --label MAC TEXT; an empty text clears the label.
struct LabelRequest {
  nic::MacAddress MAC;
  std::string Text;

  bool operator==(const LabelRequest&) const = default;
};

struct Options {
  bool Help = false;
  bool Version = false;
  bool List = false;
  std::string Interface;  // empty: none named
  Format Output = Format::kTable;
  std::optional<std::int64_t> WatchSeconds;
  scanner::PingEngine Ping = scanner::PingEngine::kAuto;
  bool Probes = true;  // false: --no-probes, a plain sweep with names
  // Device memory; at most one of these, and none with a scan.
  std::optional<bool> Remember;  // --remember on|off
  bool Devices = false;          // --devices, as a table or --json
  std::optional<LabelRequest> Label;
  std::optional<nic::MacAddress> Forget;
  std::optional<nic::MacAddress> Wake;  // out of Interface, or the device's last one
};

// The parsed options, or the text of a usage error. Options are read by getopt_long, whole
// and one to an argument (no abbreviations, no "-lh"), in the order given. Not for
// concurrent use: getopt keeps its state in globals.
std::expected<Options, std::string> ParseOptions(std::span<const std::string_view> args);

std::string UsageText();

}  // namespace scancmd
