// Files compiled into the executable and served to the page from memory.
#pragma once

#include <span>
#include <string_view>

namespace shell {

struct Asset {
  std::string_view Path;  // relative to the site root, e.g. "index.html"
  std::string_view MIMEType;
  std::string_view Data;
};

// The shell's own bridge scripts, served under its reserved path.
extern const std::span<const Asset> kBridgeScripts;

}  // namespace shell
