#include "scanner/ping_engine.h"

#include <array>
#include <unordered_set>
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

std::vector<PingResult> PingSweeper::Sweep(const std::vector<nic::IPv4Address>& hosts,
                                           int concurrency, std::chrono::nanoseconds timeout,
                                           const std::function<void()>& onTick) const {
  if (!socket_) return PingSweep(hosts, concurrency, timeout);

  std::vector<std::uint32_t> addrs;
  addrs.reserve(hosts.size());
  std::unordered_set<std::uint32_t> passed;  // each address is probed once
  passed.reserve(hosts.size());
  for (const nic::IPv4Address& host : hosts) {
    const std::uint32_t addr = host.ToUint32();
    if (passed.insert(addr).second) addrs.push_back(addr);
  }
  NeighbourPacer pacer(ReadNeighbourLimits(iface_), CountNeighbourEntries);
  const auto answers = SweepEcho(*socket_, pacer, addrs, {.Timeout = timeout, .OnTick = onTick});
  std::vector<PingResult> results;
  results.reserve(answers.size());
  for (const EchoAnswer& answer : answers) {
    results.push_back(PingResult{nic::IPv4Address::FromUint32(answer.Addr), true, answer.RTT});
  }
  return results;
}

}  // namespace scanner
