#include "scanner/ping_engine.h"

#include <array>
#include <utility>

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

std::expected<void, base::Error> PingSweeper::Sweep(const nic::HostRange& hosts,
                                                    const SweepOptions& options,
                                                    const ProbeCallback& onProbed,
                                                    std::stop_token stop) const {
  if (!socket_) return ProcessSweep(hosts, options, onProbed, std::move(stop));

  std::vector<std::uint32_t> addrs;
  addrs.reserve(hosts.Size());
  for (const nic::IPv4Address host : hosts) addrs.push_back(host.ToUint32());
  NeighbourPacer pacer(ReadNeighbourLimits(iface_), CountNeighbourEntries);
  SweepEcho(*socket_, pacer, addrs,
            {.Timeout = options.Timeout,
             .OnProbeEnded =
                 [&onProbed](std::uint32_t addr, std::optional<std::chrono::nanoseconds> rtt) {
                   if (onProbed) {
                     onProbed(PingResult{nic::IPv4Address::FromUint32(addr), rtt.has_value(),
                                         rtt.value_or(std::chrono::nanoseconds{})});
                   }
                 },
             .Stop = std::move(stop)});
  return {};
}

}  // namespace scanner
