// identity::DnsSdProbe: asks devices for their DNS-SD services by unicast queries to
// their port 5353 from one ephemeral port of the scan ("legacy unicast", so a responder
// answers by unicast to that port). Per device: the enumeration of its service types
// alone, then each type it listed (one per message, the common types among them first),
// or, when it lists none in time, the enumeration once more and the common types a few
// per message; then SRV and TXT for each instance whose answer lacked them.
// Many devices are asked at once over the one socket; an answer counts only when it
// comes from the device's own address and port 5353, repeats the id of a query asked of
// that device and is well formed (identity::ReadDnsSdReply).
//
//   auto probe = identity::DnsSdProbe::Open(loop);  // on the loop's thread
//   (*probe)->Ask(ip, loop.Now() + 2s, [](std::vector<identity::DnsSdService> services) {
//     ... {.Type = "_ipp._tcp", .Instance = "Office", .Port = 631, .Txt = {{"ty", ...}}}
//   });
//   (*probe)->Cancel(ip);  // or drop the probe: no `done` runs after that
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/reactor.h"
#include "identity/dns_sd_message.h"
#include "identity/evidence.h"
#include "nic/ipv4_address.h"

namespace identity {

struct DnsSdProbeSettings {
  std::uint16_t Port = kDnsSdPort;  // the devices' port asked (tests use another)
  // How long a question waits for its answer before it is asked once more: the
  // enumeration (then with the common types), a listed type, an SRV or a TXT.
  std::chrono::milliseconds AnswerWait{250};
  // A device is done once it was quiet this long after its last question or answer,
  // when it never answered the enumeration (it need not answer for types it lacks) or
  // still owes an answer asked twice.
  std::chrono::milliseconds QuietWait{750};
};

// Bounds of one device's asking.
inline constexpr std::size_t kDnsSdTypesPerQuery = 3;    // common types in one message
inline constexpr std::size_t kDnsSdMaxListedTypes = 16;  // listed types asked, one each
inline constexpr std::size_t kDnsSdMaxQueries = 48;      // messages sent to one device
inline constexpr std::size_t kDnsSdMaxDevices = 1024;    // devices asked at once

// Threading: Open, every method, the destructor and every `done` run on the loop's
// thread (the destructor also after the loop has stopped).
class DnsSdProbe {
 public:
  // The device's services, sorted by type and instance, at most kMaxServices.
  using Done = std::function<void(std::vector<DnsSdService>)>;

  // Opens the scan's query socket and watches it on `loop`, which must outlive the
  // probe; fails when the socket cannot be opened ("asking for DNS-SD services: ...").
  static std::expected<std::unique_ptr<DnsSdProbe>, base::Error> Open(
      base::Reactor& loop, DnsSdProbeSettings settings = {});

  virtual ~DnsSdProbe() = default;  // ends every asking; no `done` runs

  // Asks the device at `ip`. `done` runs once, never inside Ask: when nothing asked is
  // still awaited, when the device refused the port (ICMP), or at `deadline`, with what
  // was learned by then. An Ask for a device being asked joins it (its `done` runs with
  // the same services, at that asking's end); beyond kDnsSdMaxDevices at once, or when
  // the query cannot be sent, `done` runs soon with nothing. `done` may call Ask and
  // Cancel, and may drop the probe.
  virtual void Ask(nic::IPv4Address ip, base::Reactor::Clock::time_point deadline, Done done) = 0;

  // Ends the asking of `ip` without running its `done`s; nothing happens for a device
  // not being asked.
  virtual void Cancel(nic::IPv4Address ip) = 0;
};

}  // namespace identity
