// The embedded IEEE MA-L (OUI) assignment table and its process-wide lookup map.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace oui {

// Vendor name for a key such as "00:03:93" (either letter case); empty when unlisted.
// Fills the map on first use.
std::string Lookup(std::string_view key);

// Fills the map from the table text, once; later calls return at once.
void load();

// The raw table text carried in the executable, and the number of distinct keys.
std::string_view tableText();
std::size_t size();

}  // namespace oui
