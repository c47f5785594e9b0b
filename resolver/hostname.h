// Best-effort host names for IPv4 addresses: reverse DNS, multicast DNS and a NetBIOS
// node-status query raced under one deadline per address, every query of every address
// a non-blocking socket on one event loop with one thread.
//
//   auto lookups = resolver::StartHostnameLookups();   // the loop's thread starts here
//   if (!lookups) return lookups.error();
//   (*lookups)->Resolve(nic::IPv4Address(192, 168, 1, 20),
//                       [](nic::IPv4Address ip, std::string name) { ... });  // on the loop
//   lookups->reset();  // ends every lookup still running at once and joins the thread
//
//   // One lookup, blocking, given up at once when `stop` is requested:
//   std::string name = resolver::ResolveHostname(nic::IPv4Address(192, 168, 1, 20), stop);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/reactor.h"
#include "identity/evidence.h"
#include "nic/ipv4_address.h"
#include "nic/ipv6_address.h"
#include "resolver/mdns.h"

namespace resolver {

// How long one address is raced for at most.
inline constexpr std::chrono::seconds kHostnameDeadline{3};
// How many addresses one loop races at once; later ones wait their turn. Each takes no
// socket of its own: the loop's sockets are shared by all.
inline constexpr std::size_t kMaxLookupsInFlight = 256;
// How many datagrams the loop reads from one socket before it looks at its other
// sockets, its deadlines and a stop again.
inline constexpr int kDatagramsPerTurn = 64;

// Asynchronous name lookups.
//
// Threading: Resolve may be called from any thread. Each `done` runs on the lookups'
// own thread, once, with the first non-empty name a racer produced or empty text when
// none did before the deadline. Destroying the object ends every lookup still queued or
// running at once, without calling their `done` or the names sink, and waits for the
// thread; it must not run on that thread (from inside a `done`).
class HostnameLookups {
 public:
  using Done = std::function<void(nic::IPv4Address ip, std::string name)>;
  using IPv6Sink =
      std::function<void(nic::IPv4Address ip, std::vector<nic::IPv6Address> addresses)>;
  using NamesSink =
      std::function<void(nic::IPv4Address ip, std::vector<identity::SourcedName> names,
                         std::vector<identity::NetbiosRole> roles)>;

  virtual ~HostnameLookups() = default;
  virtual void Resolve(nic::IPv4Address ip, Done done) = 0;
  // Where the IPv6 addresses (AAAA records) a device's own multicast-DNS answer gives
  // for its name go, on the lookups' thread. Set before the first Resolve; by default
  // they are dropped.
  virtual void OnIPv6Addresses(IPv6Sink sink) { (void)sink; }
  // How long a race with a names sink listens.
  enum class Listen : std::uint8_t {
    kAllRacers,  // past its first name, until every racer answered or gave up
    kFirstName,  // until its first name, as without a sink: it reports that name alone
  };
  // Where every name a race learned goes (kDns, kMdns, kNetbios; each racer's once, in
  // the order they came) with the NetBIOS roles of the host's node-status answer, on the
  // lookups' thread: once per race, after its `done`s, when the race ends as `listen`
  // says, at the deadline at the latest. With kAllRacers the race listens on past its
  // first name (its `done`s still run at once); a Resolve of an address whose race has
  // answered and listens on gets that answer at once. Set before the first Resolve; by
  // default a race ends at its first name and nobody is told.
  virtual void OnNames(NamesSink sink, Listen listen) {
    (void)sink;
    (void)listen;
  }
  // The event loop the lookups run on, for the scan's other queries and probes to share
  // its thread (base::Reactor's threading rules hold); it lives as long as this object.
  // Null when the lookups run on no loop of their own.
  virtual base::Reactor* Loop() { return nullptr; }
  // Runs `ended` once on the loop's thread after its last turn, as the lookups are
  // destroyed, while the loop still exists: for what shares the loop (Loop()) to end
  // on it. Set before the first Resolve; lookups with a loop of their own run it.
  virtual void OnLoopEnd(std::function<void()> ended) { (void)ended; }
};

// Where and how long the loop asks. The defaults are the system's: its resolver
// configuration and hosts file, the standard ports, this machine's interfaces.
struct LookupSettings {
  std::chrono::nanoseconds Deadline = kHostnameDeadline;
  std::size_t MaxInFlight = kMaxLookupsInFlight;
  std::uint16_t NetbiosPort = 137;
  std::uint16_t MdnsPort = detail::kMdnsPort;
  // "host:port,..." in place of the name servers of resolv.conf; empty: resolv.conf's.
  std::string NameServers;
  // The interfaces whose subnets multicast DNS may ask in; nullopt: this machine's,
  // listed when the lookups start.
  std::optional<std::vector<detail::LocalInterface>> Interfaces;
  // False: multicast DNS asks the host directly only, never the group.
  bool Multicast = true;
};

// Starts the loop and its thread. Fails when a socket, the loop or the resolver library
// cannot be set up ("starting name lookups: ...").
std::expected<std::unique_ptr<HostnameLookups>, base::Error> StartHostnameLookups(
    const LookupSettings& settings = {});

// One lookup on a loop of its own, waited for: the name, or empty text when none came
// before the deadline, when the loop cannot start, or as soon as stop is requested.
std::string ResolveHostname(nic::IPv4Address ip, std::stop_token stop = {},
                            const LookupSettings& settings = {});

namespace detail {

// A reverse lookup's first name (nullopt: the lookup failed or gave no names) as the
// race sees it: exactly one trailing dot is removed and control bytes are dropped.
// Empty text is no answer.
std::string DNSName(std::optional<std::string> firstName);

}  // namespace detail
}  // namespace resolver
