#include "nic/ipv4_address.h"

namespace nic {

std::string IPv4Address::String() const {
  std::string text;
  text.reserve(15);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes_[i]);
  }
  return text;
}

}  // namespace nic
