#include "nic/host_model_linux.h"

#include <fcntl.h>

#include <array>
#include <span>

#include "base/socket_io.h"
#include "base/trim.h"
#include "base/unique_fd.h"

namespace nic {
namespace {

constexpr std::size_t kMaxField = 256;

// Texts firmware leaves where the maker did not fill the field in.
constexpr std::array<std::string_view, 7> kPlaceholders = {"To be filled by O.E.M.",
                                                           "To Be Filled By O.E.M.",
                                                           "System Product Name",
                                                           "System manufacturer",
                                                           "Default string",
                                                           "Not Applicable",
                                                           "O.E.M."};

bool IsPlaceholder(std::string_view text) {
  for (std::string_view placeholder : kPlaceholders) {
    if (text == placeholder) return true;
  }
  return false;
}

std::string ReadField(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return {};
  std::array<char, kMaxField> buffer{};
  const auto read = base::ReadSome(fd.Get(), std::span<char>(buffer));
  if (!read) return {};
  return std::string(buffer.data(), *read);
}

}  // namespace

namespace detail {

std::string ModelFromDmi(std::string_view vendor, std::string_view product) {
  vendor = base::TrimSpace(vendor);
  product = base::TrimSpace(product);
  if (product.empty() || IsPlaceholder(product)) return {};
  if (vendor.empty() || IsPlaceholder(vendor) || product.starts_with(vendor)) {
    return std::string(product);
  }
  return std::string(vendor) + " " + std::string(product);
}

}  // namespace detail

std::string HostModel(std::string_view dmiId) {
  return detail::ModelFromDmi(ReadField(dmiId, "sys_vendor"), ReadField(dmiId, "product_name"));
}

}  // namespace nic
