// Best-effort host names for network addresses: reverse DNS, multicast DNS and a
// NetBIOS node-status query raced under one deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace resolver {

// The first non-empty name that reverse DNS, mDNS or NetBIOS produces for the address,
// or empty text when none has produced one within 3 seconds. Never fails and never
// waits past the deadline; a slow reverse lookup may go on after the call returns.
std::string ResolveHostname(const std::string& addr);

// The first name in the node-status reply of the host at addr (dotted IPv4), or empty
// text when there is none or anything fails. Takes about 1 second at most.
std::string NetbiosLookup(const std::string& addr);

// Multicast-DNS name of the address. Not asked on the network yet: always empty.
std::string MdnsLookup(const std::string& addr);

namespace detail {

// One racer's answer. The reverse-DNS racer leaves both fields empty when its lookup
// fails.
struct Result {
  std::string name;
  std::string source;  // "dns", "mdns" or "netbios"
};

using Racer = std::function<Result(const std::string& addr)>;

// The race itself: starts every racer on a thread of its own, in order, then waits
// until the first non-empty name, until every racer has answered empty, or until the
// deadline. Racers that are still running when this returns finish on their own.
std::string ResolveHostnameWith(const std::string& addr, std::vector<Racer> racers,
                                std::chrono::nanoseconds deadline);

// The record of a reverse lookup that gave `firstName` (nullopt: failed or no names):
// exactly one trailing dot is removed.
Result DNSRecord(std::optional<std::string> firstName);

// First name the system resolver gives for an IPv4 address text; nullopt when the
// lookup fails or the text is not an IPv4 address. May take as long as the resolver.
std::optional<std::string> ReverseLookup(const std::string& addr);

}  // namespace detail
}  // namespace resolver
