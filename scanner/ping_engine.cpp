#include "scanner/ping_engine.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "scanner/arp_helper.h"
#include "scanner/arp_sweep.h"

namespace scanner {
namespace {

constexpr std::array<std::pair<PingEngine, std::string_view>, 4> kNames = {{
    {PingEngine::kAuto, "auto"},
    {PingEngine::kSocket, "socket"},
    {PingEngine::kRaw, "raw"},
    {PingEngine::kSystem, "system"},
}};

}  // namespace

std::string_view PingEngineName(PingEngine engine) {
  for (const auto& [value, name] : kNames) {
    if (value == engine) return name;
  }
  return "auto";
}

std::optional<PingEngine> ParsePingEngine(std::string_view name) {
  for (const auto& [value, text] : kNames) {
    if (text == name) return value;
  }
  return std::nullopt;
}

std::expected<PingSweeper, base::Error> PingSweeper::Open(PingEngine engine, std::string iface) {
  nic::Interface named;
  named.Name = std::move(iface);
  return Open(engine, std::move(named));
}

std::expected<PingSweeper, base::Error> PingSweeper::Open(PingEngine engine, nic::Interface iface) {
  if (engine == PingEngine::kSystem) return PingSweeper(engine, nullptr, std::move(iface));
  if (engine == PingEngine::kAuto) {
    for (PingEngine candidate : {PingEngine::kSocket, PingEngine::kRaw}) {
      if (auto opened = Open(candidate, iface)) return opened;
    }
    return PingSweeper(PingEngine::kSystem, nullptr, std::move(iface));
  }
  auto socket =
      OpenEchoSocket(engine == PingEngine::kRaw ? EchoSocketKind::kRaw : EchoSocketKind::kDatagram);
  if (!socket) {
    return std::unexpected(base::Error::Wrap("ping engine " + std::string(PingEngineName(engine)),
                                             std::move(socket.error())));
  }
  return PingSweeper(engine, std::shared_ptr<EchoSocket>(std::move(*socket)), std::move(iface));
}

namespace {

struct OwnAddresses {
  nic::IPv4Address IP;     // the interface's address in the range's subnet: the ARP sender
  nic::IPv4Prefix Prefix;  // IP on its subnet
  nic::MacAddress MAC;
};

// The interface's own address and MAC when its address lies in the range's subnet and
// it has an Ethernet MAC.
std::optional<OwnAddresses> FindOwnAddresses(const nic::Interface& iface,
                                             const nic::HostRange& hosts) {
  if (hosts.Empty() || !iface.Prefix || !iface.Contains(*hosts.begin())) return std::nullopt;
  const auto mac = nic::MacAddress::FromBytes(iface.MAC);
  if (!mac) return std::nullopt;
  return OwnAddresses{iface.IP, *iface.Prefix, *mac};
}

// Every address the interface has in its subnet: its own kernel answers them, never
// the link, so the ARP sweep must not ask them.
std::vector<nic::IPv4Address> OwnAddressesInSubnet(const nic::Interface& iface) {
  std::vector<nic::IPv4Address> all{iface.IP};
  all.insert(all.end(), iface.OtherAddressesInSubnet.begin(), iface.OtherAddressesInSubnet.end());
  return all;
}

// Probes `addrs` with the engine: the ICMP socket when there is one, else the ping
// command.
std::expected<void, base::Error> Probe(EchoSocket* socket, NeighbourPacer& pacer,
                                       base::SendRate rate, std::span<const nic::IPv4Address> addrs,
                                       const SweepOptions& options, const ProbeCallback& onProbed,
                                       std::stop_token stop) {
  if (!socket) return ProcessSweepAddresses(addrs, options, onProbed, std::move(stop));
  SweepEcho(*socket, pacer, addrs,
            {.Timeout = options.Timeout,
             .OnProbeEnded =
                 [&onProbed](nic::IPv4Address addr, const std::optional<EchoAnswer>& answer) {
                   if (!onProbed) return;
                   if (!answer) {
                     onProbed(PingResult{addr, false, {}});
                     return;
                   }
                   onProbed(PingResult{addr, true, answer->RTT, answer->TTL});
                 },
             .Stop = std::move(stop),
             .Rate = rate});
  return {};
}

// What the ARP sweep's thread hands to the probing one.
struct Handoff {
  std::mutex Mu;
  std::condition_variable_any Changed;
  std::vector<nic::IPv4Address> Answered;    // guarded by Mu
  std::vector<nic::IPv4Address> Unanswered;  // guarded by Mu
  bool Done = false;                         // guarded by Mu
};

// An ARP sweep of `asked`, in the process or through the helper: it reports each
// address through options.OnProbeEnded as it ends and returns those it could not ask
// (the helper ended early), which the engine then probes itself.
using ArpRun = std::function<std::vector<nic::IPv4Address>(std::span<const nic::IPv4Address> asked,
                                                           const ArpSweepOptions& options)>;

// The ARP sweep of every host but the interface's own addresses (which its own kernel
// answers, never the link) on a thread of its own, while the calling thread probes each
// batch of addresses that answered it (and the own addresses in the range) and reports
// the others as not answered.
std::expected<void, base::Error> SweepAfterARP(
    const ArpRun& arp, EchoSocket* socket, NeighbourPacer& pacer, base::SendRate rate,
    std::span<const nic::IPv4Address> own, const nic::HostRange& hosts, const SweepOptions& options,
    const ProbeCallback& onProbed, const std::stop_token& stop) {
  Handoff handoff;
  std::vector<nic::IPv4Address> asked;
  asked.reserve(hosts.Size());
  for (const nic::IPv4Address host : hosts) {
    if (std::find(own.begin(), own.end(), host) != own.end())
      handoff.Answered.push_back(host);
    else
      asked.push_back(host);
  }

  std::jthread arpThread([&](std::stop_token arpStop) {
    const std::vector<nic::IPv4Address> left =
        arp(asked,
            {.Rate = rate,
             .Wait = options.Timeout,
             .OnProbeEnded =
                 [&handoff, &options](nic::IPv4Address addr, std::optional<nic::MacAddress> mac) {
                   if (options.OnLinkProbed) options.OnLinkProbed(addr, mac);
                   {
                     std::lock_guard lock(handoff.Mu);
                     (mac ? handoff.Answered : handoff.Unanswered).push_back(addr);
                   }
                   handoff.Changed.notify_one();
                 },
             .Stop = std::move(arpStop)});
    {
      std::lock_guard lock(handoff.Mu);
      handoff.Answered.insert(handoff.Answered.end(), left.begin(), left.end());
      handoff.Done = true;
    }
    handoff.Changed.notify_one();
  });
  std::stop_callback forward(stop, [&arpThread] { arpThread.request_stop(); });

  for (;;) {
    std::vector<nic::IPv4Address> answered;
    std::vector<nic::IPv4Address> unanswered;
    bool done = false;
    {
      std::unique_lock lock(handoff.Mu);
      handoff.Changed.wait(lock, stop, [&handoff] {
        return handoff.Done || !handoff.Answered.empty() || !handoff.Unanswered.empty();
      });
      answered.swap(handoff.Answered);
      unanswered.swap(handoff.Unanswered);
      done = handoff.Done;
    }
    if (stop.stop_requested()) break;
    if (onProbed) {
      for (const nic::IPv4Address addr : unanswered) onProbed(PingResult{addr, false, {}});
    }
    if (!answered.empty()) {
      auto probed = Probe(socket, pacer, rate, answered, options, onProbed, stop);
      if (!probed) return probed;  // the ARP thread is stopped and joined on the way out
    }
    if (done) break;
  }
  return {};
}

}  // namespace

std::expected<void, base::Error> PingSweeper::Sweep(const nic::HostRange& hosts,
                                                    const SweepOptions& options,
                                                    const ProbeCallback& onProbed,
                                                    std::stop_token stop) const {
  const NeighbourLimits limits = ReadNeighbourLimits(iface_.Name);
  NeighbourPacer pacer(limits, CountNeighbourEntries);
  const base::SendRate rate = SendRateFor(nic::IsWireless(iface_.Name));
  const auto own = FindOwnAddresses(iface_, hosts);
  if (own && hosts.Size() > presweepAbove_.value_or(NeighbourCeiling(limits))) {
    if (auto arp = OpenArpSocket(iface_.Name, own->MAC, own->IP)) {
      const ArpRun inProcess = [&arp](std::span<const nic::IPv4Address> asked,
                                      const ArpSweepOptions& arpOptions) {
        SweepArp(**arp, asked, arpOptions);
        return std::vector<nic::IPv4Address>{};
      };
      return SweepAfterARP(inProcess, socket_.get(), pacer, rate, OwnAddressesInSubnet(iface_),
                           hosts, options, onProbed, stop);
    }
    // Without CAP_NET_RAW here, the helper that holds it sweeps instead.
    if (auto program = arpHelper_ ? arpHelper_ : FindArpHelper()) {
      if (auto helper = ArpHelper::Start(*program, iface_.Name, own->Prefix, stop)) {
        const ArpRun throughHelper = [&helper](std::span<const nic::IPv4Address> asked,
                                               const ArpSweepOptions& arpOptions) {
          std::unordered_set<nic::IPv4Address> waiting(asked.begin(), asked.end());
          // A helper that fails midway has reported what it had; the rest is left open.
          static_cast<void>(helper->Sweep(
              [&](nic::IPv4Address addr, std::optional<nic::MacAddress> mac) {
                if (waiting.erase(addr) != 0) arpOptions.OnProbeEnded(addr, mac);
              },
              arpOptions.Stop));
          if (arpOptions.Stop.stop_requested()) return std::vector<nic::IPv4Address>{};
          return std::vector<nic::IPv4Address>(waiting.begin(), waiting.end());
        };
        return SweepAfterARP(throughHelper, socket_.get(), pacer, rate,
                             OwnAddressesInSubnet(iface_), hosts, options, onProbed, stop);
      }
    }
  }

  // The addresses the table knew are asked at the link beside the engine's probes.
  std::unique_ptr<ArpSocket> arp;  // outlives the thread that uses it
  std::jthread linkCheck;
  if (own && !options.LinkCheck.empty()) {
    if (auto opened = OpenArpSocket(iface_.Name, own->MAC, own->IP)) {
      arp = *std::move(opened);
      linkCheck = std::jthread([&options, &arp, rate](std::stop_token linkStop) {
        SweepArp(*arp, options.LinkCheck,
                 {.Rate = rate,
                  .Wait = options.Timeout,
                  .OnProbeEnded =
                      [&options](nic::IPv4Address addr, std::optional<nic::MacAddress> mac) {
                        if (options.OnLinkProbed) options.OnLinkProbed(addr, mac);
                      },
                  .Stop = std::move(linkStop)});
      });
    }
  }
  std::stop_callback forward(stop, [&linkCheck] { linkCheck.request_stop(); });

  std::expected<void, base::Error> probed;
  if (!socket_) {
    probed = ProcessSweep(hosts, options, onProbed, stop);
  } else {
    const std::vector<nic::IPv4Address> addrs(hosts.begin(), hosts.end());
    probed = Probe(socket_.get(), pacer, rate, addrs, options, onProbed, stop);
  }
  // The link check's last waits end on their own (a stop of the sweep ends them at once):
  // an address it gives up on unasked would count as present.
  if (linkCheck.joinable()) linkCheck.join();
  return probed;
}

}  // namespace scanner
