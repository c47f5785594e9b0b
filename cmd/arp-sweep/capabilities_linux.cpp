// The capability sets through the kernel's own interface (version 3: two 32-bit words
// per set) rather than libcap: three calls are all the helper needs, and the one program
// that holds a privilege then links nothing beyond the C and C++ libraries.
#include "cmd/arp-sweep/capabilities_linux.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace arpsweep {
namespace {

constexpr std::uint64_t kNetRaw = std::uint64_t{1} << CAP_NET_RAW;

base::Error SystemError(const char* what) {
  return base::Error::Wrap(what, base::Error(std::strerror(errno)));
}

std::uint64_t Join(std::uint32_t low, std::uint32_t high) {
  return static_cast<std::uint64_t>(high) << 32 | low;
}

// capset(2): the one place the sets are written.
std::expected<void, base::Error> SetCapabilities(const CapabilitySets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  data[0] = {static_cast<std::uint32_t>(sets.Effective), static_cast<std::uint32_t>(sets.Permitted),
             static_cast<std::uint32_t>(sets.Inheritable)};
  data[1] = {static_cast<std::uint32_t>(sets.Effective >> 32),
             static_cast<std::uint32_t>(sets.Permitted >> 32),
             static_cast<std::uint32_t>(sets.Inheritable >> 32)};
  if (::syscall(SYS_capset, &header, data) != 0) return std::unexpected(SystemError("capset"));
  return {};
}

}  // namespace

std::expected<CapabilitySets, base::Error> CurrentCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return std::unexpected(SystemError("capget"));
  return CapabilitySets{.Effective = Join(data[0].effective, data[1].effective),
                        .Permitted = Join(data[0].permitted, data[1].permitted),
                        .Inheritable = Join(data[0].inheritable, data[1].inheritable)};
}

std::expected<void, base::Error> ForbidNewPrivileges() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return std::unexpected(SystemError("setting no_new_privs"));
  }
  return {};
}

std::expected<void, base::Error> RaiseNetRaw() {
  auto sets = CurrentCapabilities();
  if (!sets) return std::unexpected(sets.error());
  if ((sets->Effective & kNetRaw) != 0) return {};
  if ((sets->Permitted & kNetRaw) == 0) {
    return std::unexpected(
        base::Error("no CAP_NET_RAW (give it with: setcap cap_net_raw+p bvx-arp-sweep)"));
  }
  sets->Effective |= kNetRaw;
  return SetCapabilities(*sets);
}

std::expected<void, base::Error> DropAllCapabilities() {
  // The ambient set cannot outgrow the permitted one, but clearing it says so plainly;
  // EINVAL means a kernel without ambient capabilities, which has none to clear.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    return std::unexpected(SystemError("clearing the ambient capabilities"));
  }
  if (auto set = SetCapabilities({}); !set) return set;
  auto sets = CurrentCapabilities();
  if (!sets) return std::unexpected(sets.error());
  if (sets->Effective != 0 || sets->Permitted != 0 || sets->Inheritable != 0) {
    return std::unexpected(base::Error("capabilities still held after dropping them"));
  }
  return {};
}

}  // namespace arpsweep
