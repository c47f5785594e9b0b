// This machine's model as its firmware's tables (SMBIOS/DMI) name it, read from the
// kernel's /sys/class/dmi/id: the maker, then the product.
//
//   nic::HostModel(nic::kSysDmiId);  // "Dell Inc. XPS 13 9310"; "" in most containers
#pragma once

#include <string>
#include <string_view>

namespace nic {

inline constexpr std::string_view kSysDmiId = "/sys/class/dmi/id";

// `dmiId`/sys_vendor and product_name, each read up to 256 bytes and trimmed: the
// product, with the maker in front unless the product already names it. Empty when the
// folder or the product is missing, or the product is one of the placeholders firmware
// ships unfilled ("To be filled by O.E.M.", "System Product Name", "Default string").
// Any thread.
std::string HostModel(std::string_view dmiId = kSysDmiId);

namespace detail {

// The model from the two texts as read (trimmed here).
std::string ModelFromDmi(std::string_view vendor, std::string_view product);

}  // namespace detail
}  // namespace nic
