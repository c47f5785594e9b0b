// The embedded IEEE MA-L (OUI) assignment table and its process-wide lookup map.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace oui {

// Vendor name for a key such as "00:03:93" (either letter case); empty when unlisted.
// Fills the map on first use.
std::string Lookup(std::string_view key);

// Fills the map from the table text, once; later calls return at once.
void load();

using Table = std::unordered_map<std::string, std::string>;

// Parses table text: one "KEY<TAB>name" per line, lines trimmed of white space, lines
// without a TAB skipped, the last line of a repeated key wins.
Table parseTable(std::string_view text);

// The raw table text carried in the executable, and the number of distinct keys.
std::string_view tableText();
std::size_t size();

}  // namespace oui
