// Hardware-address text parsing.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace service {

// Accepts hexadecimal digits of either case as pairs joined by ":" or by "-" (one
// separator throughout), groups of four joined by ".", or digits with no separator;
// only results of 6, 8 or 20 bytes.
std::expected<std::vector<std::uint8_t>, base::Error> ParseMAC(std::string_view text);

}  // namespace service
