// The command line of bvx-scan.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scanner/ping_engine.h"

namespace scancmd {

enum class Format { kTable, kJSON, kCSV };

struct Options {
  bool Help = false;
  bool Version = false;
  bool List = false;
  std::string Interface;  // empty: none named
  Format Output = Format::kTable;
  std::optional<std::int64_t> WatchSeconds;
  scanner::PingEngine Ping = scanner::PingEngine::kAuto;
};

// The parsed options, or the text of a usage error.
std::expected<Options, std::string> ParseOptions(std::span<const std::string_view> args);

std::string UsageText();

}  // namespace scancmd
