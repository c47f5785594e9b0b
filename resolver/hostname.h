// Best-effort host names for network addresses: reverse DNS, multicast DNS and a
// NetBIOS node-status query raced under one deadline.
//
//   resolver::HostnameResolver names;           // owns its lookup threads
//   std::string name = names.Resolve("192.168.1.20");
//   // or, through the process-wide resolver:
//   std::string same = resolver::ResolveHostname("192.168.1.20");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace resolver {

// The race deadline of one resolution.
inline constexpr std::chrono::seconds kHostnameDeadline{3};
// How many reverse lookups one resolver keeps running at most, counting those that
// outlived their call. Beyond it the reverse-DNS racer answers empty at once.
inline constexpr std::size_t kMaxOutstandingLookups = 64;

namespace detail {

// One racer's answer. The reverse-DNS racer leaves both fields empty when its lookup
// fails.
struct Result {
  std::string Name;
  std::string Source;  // "dns", "mdns" or "netbios"
};

using Racer = std::function<Result(const std::string& addr)>;

}  // namespace detail

// Races its racers for a name and owns every thread it starts for them.
//
// Threading: Resolve may be called from any number of threads at once. Each racer
// runs on a thread of this resolver; a racer that is still running when its call
// returns goes on in the background, and the destructor waits for every such racer.
// The reverse lookup bounds its own wait (see ResolveHostname), so that wait is
// short. The destructor must not run while a Resolve call is in progress.
class HostnameResolver {
 public:
  // Reverse DNS, multicast DNS and NetBIOS under the 3 s deadline.
  HostnameResolver();
  // The first racer is the one counted against maxLookups: it stands for a lookup
  // that may outlive its call by long (the system's reverse lookup).
  HostnameResolver(std::vector<detail::Racer> racers, std::chrono::nanoseconds deadline,
                   std::size_t maxLookups = kMaxOutstandingLookups);
  ~HostnameResolver();
  HostnameResolver(const HostnameResolver&) = delete;
  HostnameResolver& operator=(const HostnameResolver&) = delete;

  // The first non-empty name that a racer produces for the address, or empty text
  // when none has produced one before the deadline or every racer answered empty.
  // Never fails and never waits past the deadline.
  std::string Resolve(const std::string& addr);
  // The same, giving up with empty text as soon as stop is requested; racers still
  // running go on in the background as after the deadline.
  std::string Resolve(const std::string& addr, std::stop_token stop);

  // Racer threads still running.
  std::size_t ThreadCount() const;

 private:
  void StartRacer(const detail::Racer& racer, bool counted, const std::string& addr,
                  std::function<void(detail::Result)> deposit);
  void ReapFinishedLocked(std::vector<std::thread>& out);

  const std::vector<detail::Racer> racers_;
  const std::chrono::nanoseconds deadline_;
  const std::size_t maxLookups_;

  mutable std::mutex mu_;
  std::uint64_t nextThreadID_ = 0;
  std::map<std::uint64_t, std::thread> threads_;  // guarded by mu_
  std::vector<std::uint64_t> finished_;           // ended, still to be joined; guarded by mu_
  std::size_t countedRunning_ = 0;                // guarded by mu_
};

// HostnameResolver::Resolve on the process-wide resolver, which is a function-local
// static: its lookups are waited for when the process exits normally. A lingering
// reverse lookup gives up at the deadline (see ReverseLookup and
// BoundSystemResolverWaits), so exit waits for no lookup that could still win.
std::string ResolveHostname(const std::string& addr);
// ResolveHostname that gives up with empty text as soon as stop is requested.
std::string ResolveHostnameUnlessStopped(const std::string& addr, std::stop_token stop);

// Makes the system resolver of this process give up on a name server after one attempt
// of kReverseLookupGiveUp, as ReverseLookup asks: appends "timeout:3 attempts:1" to
// RES_OPTIONS, which the C library applies whenever a thread's resolver state is
// (re)initialised. Without it, a state reloaded while many lookups start at once falls
// back to two attempts of 5 s, and a hung lookup then holds the process 10 s at exit.
// Changes the environment: call at the start of main, before any other thread exists.
void BoundSystemResolverWaits();

// The first name in the node-status reply of the host at addr (dotted IPv4), without
// control bytes, or empty text when there is none or anything fails. Takes about 1 second at most.
std::string NetbiosLookup(const std::string& addr);

// The multicast-DNS name of the address (resolver/mdns.h), or empty text. Takes about
// 1 second at most.
std::string MdnsLookup(const std::string& addr);

namespace detail {

// The record of a reverse lookup that gave `firstName` (nullopt: failed or no names):
// exactly one trailing dot is removed, and control bytes (C0, DEL) are dropped.
Result DNSRecord(std::optional<std::string> firstName);

// First name the system resolver gives for an IPv4 address text; nullopt when the
// lookup fails or the text is not an IPv4 address. Asks the name server once and waits
// kReverseLookupGiveUp for it (it changes the calling thread's resolver settings;
// BoundSystemResolverWaits makes that hold when the C library reloads them).
std::optional<std::string> ReverseLookup(const std::string& addr);

// The RES_OPTIONS text BoundSystemResolverWaits sets, given the current one (or null).
std::string WithBoundedResolverWaits(const char* options);

// When a reverse lookup stops waiting for the name server: at the race deadline, when
// it can no longer win, so nobody waits for it after that.
inline constexpr std::chrono::seconds kReverseLookupGiveUp{3};

}  // namespace detail
}  // namespace resolver
