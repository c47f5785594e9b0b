// The ARP sweep through bvx-arp-sweep, for a process without CAP_NET_RAW: the small
// program that alone holds that capability (a file capability the package gives it)
// opens the packet socket, drops every capability, sweeps the interface's subnet and
// writes what answered (see arp_helper_lines.h). Its answers are the in-process
// sweep's: an address with the MAC it answered with, or without one when its wait ended.
//
//   if (auto program = scanner::FindArpHelper()) {
//     auto helper = scanner::ArpHelper::Start(*program, "eth0", ownPrefix, stop);
//     if (helper) helper->Sweep(onEnded, stop);  // else: sweep without ARP, as before
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "nic/ipv4_prefix.h"
#include "nic/mac_address.h"
#include "scanner/process.h"

namespace scanner {

inline constexpr std::string_view kArpHelperName = "bvx-arp-sweep";

// Where the helper is: beside the running program (a build tree: build/bvx-arp-sweep),
// else under the libexec folder of the prefix it is installed in
// (/usr/bin/bvx-scan: /usr/libexec/bvx-ipscanner/bvx-arp-sweep). nullopt when neither
// is an executable file. Any thread.
std::optional<std::string> FindArpHelper();

class ArpHelper {
 public:
  // How long the helper may take to open its socket and name its subnet.
  static constexpr auto kStartWait = std::chrono::seconds(5);
  // The longest silence between two of its lines before it counts as stuck.
  static constexpr auto kSilenceLimit = std::chrono::seconds(30);

  // Starts `program` on interface `iface` and waits for it to begin sweeping `own`
  // (the interface's address and prefix that the range to sweep belongs to). Fails,
  // with the helper ended, when it cannot start, ends first (it lacks the capability,
  // the interface has no ARP), is silent for kStartWait or sweeps another subnet:
  // "ARP helper bvx-arp-sweep: sweeps 10.1.0.1/16, not 10.77.26.1/22". A stop request
  // meanwhile ends it at once ("...: ended before it swept: killed by signal 9").
  static std::expected<ArpHelper, base::Error> Start(const std::string& program,
                                                     const std::string& iface, nic::IPv4Prefix own,
                                                     const std::stop_token& stop = {});

  // Reads its answers until it ends or `stop` is requested (which kills it) and calls
  // `onEnded` on the calling thread for each address of `own` it reports, once each.
  // Errors when it ends badly ("exit status 1"), writes anything but its lines or is
  // silent for kSilenceLimit; the answers so far have been reported then.
  using OnEnded = std::function<void(nic::IPv4Address addr, std::optional<nic::MacAddress> mac)>;
  std::expected<void, base::Error> Sweep(const OnEnded& onEnded, std::stop_token stop);

 private:
  ArpHelper(LineChild child, std::string context, nic::IPv4Prefix own)
      : child_(std::move(child)), context_(std::move(context)), own_(own) {}

  LineChild child_;
  std::string context_;
  nic::IPv4Prefix own_;
};

}  // namespace scanner
