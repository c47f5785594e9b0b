// The values of the test-LAN responders' command-line options: a whole number in a range
// (--delay-ms, --port) and bytes given in hex (--name-hex).
//
//   int delayMs = 0;
//   if (!testlan::ParseIntOption(value, 0, 600000, delayMs)) return false;  // a usage error
//   std::optional<std::string> name = testlan::ParseHexOption("1b5d00");   // "\x1b]\0"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testlan {

// Sets `out` to the decimal number `text` when it is all digits (a leading minus aside)
// and within low..high; false, leaving `out` as it was, otherwise.
bool ParseIntOption(std::string_view text, int low, int high, int& out);

// The bytes an even number of hex digits of either case stand for; none for anything else.
std::optional<std::string> ParseHexOption(std::string_view hex);

}  // namespace testlan
