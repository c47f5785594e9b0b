#include "resolver/hostname.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/clean_name.h"

namespace resolver {

std::string ResolveHostname(nic::IPv4Address ip, std::stop_token stop,
                            const LookupSettings& settings) {
  if (stop.stop_requested()) return {};
  auto lookups = StartHostnameLookups(settings);
  if (!lookups) return {};
  std::mutex mu;
  std::condition_variable_any answered;
  std::optional<std::string> name;
  (*lookups)->Resolve(ip, [&](nic::IPv4Address, std::string found) {
    {
      std::lock_guard lock(mu);
      name = std::move(found);
    }
    answered.notify_all();
  });
  {
    std::unique_lock lock(mu);
    answered.wait(lock, stop, [&] { return name.has_value(); });
  }
  // Ends the loop, and with it a callback that may still be using mu, before they go.
  lookups->reset();
  return name.value_or(std::string());
}

namespace detail {

std::string DNSName(std::optional<std::string> firstName) {
  if (!firstName) return {};
  std::string name = std::move(*firstName);
  if (!name.empty() && name.back() == '.') name.pop_back();
  // A PTR record may hold any bytes.
  return base::CleanName(name);
}

}  // namespace detail
}  // namespace resolver
