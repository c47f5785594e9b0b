#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "identity/gatherer.h"
#include "identity/http_fetch_linux.h"
#include "identity/http_message.h"
#include "identity/port_probe_linux.h"
#include "identity/tcp_connector_linux.h"
#include "identity/upnp_description.h"

namespace identity {
namespace {

using Clock = base::Reactor::Clock;
using namespace std::chrono_literals;

// Sockets of one scan's probes at once (further cut by the descriptor limit).
constexpr std::size_t kScanSockets = 256;
// Connects to one device at once: the probed ports take two rounds of at most a second
// even when the device drops every SYN, leaving its last second for the pages.
constexpr std::size_t kPortsAtOnce = 14;
// A page or a description: connect and answer together.
constexpr auto kFetchTime = 1s;
// Distinct description locations fetched per device.
constexpr std::size_t kMaxDescriptions = 4;

bool Holds(const std::vector<std::uint16_t>& ports, std::uint16_t port) {
  return std::ranges::find(ports, port) != ports.end();
}

// The page ports first, so that their pages can be read while the other ports are asked.
std::vector<std::uint16_t> ProbeOrder(const std::vector<std::uint16_t>& ports,
                                      const std::vector<std::uint16_t>& pagePorts) {
  std::vector<std::uint16_t> ordered;
  for (const std::uint16_t port : pagePorts) {
    if (Holds(ports, port) && !Holds(ordered, port)) {
      ordered.push_back(port);
    }
  }
  for (const std::uint16_t port : ports) {
    if (!Holds(ordered, port)) ordered.push_back(port);
  }
  return ordered;
}

class LinuxGatherer final : public Gatherer {
 public:
  LinuxGatherer(base::Reactor& loop, nic::IPv4Prefix subnet, GatherSettings settings)
      : loop_(loop),
        subnet_(subnet),
        ports_(ProbeOrder(settings.Ports, settings.PagePorts)),
        pagePorts_(settings.PagePorts),
        connector_(loop, {.MaxSockets = kScanSockets}) {}

  ~LinuxGatherer() override {
    for (auto& [ip, device] : devices_) loop_.Cancel(device->DeadlineTimer);
  }

  void SearchUpnp() override {}

  void Gather(nic::IPv4Address ip, Clock::time_point deadline,
              std::function<void(Evidence)> done) override {
    if (const auto found = devices_.find(ip); found != devices_.end()) {
      found->second->Done.push_back(std::move(done));  // joins the gathering under way
      return;
    }
    if (!subnet_.Contains(ip) || deadline <= loop_.Now()) {
      // Never probed: a device outside the scanned subnet, or one out of time.
      loop_.Post([alive = std::weak_ptr<int>(alive_), done = std::move(done)] {
        if (!alive.expired()) done(Evidence{});
      });
      return;
    }
    auto device = std::make_unique<Device>();
    Device& d = *device;
    d.IP = ip;
    d.Serial = nextSerial_++;
    d.Deadline = deadline;
    d.Done.push_back(std::move(done));
    devices_.emplace(ip, std::move(device));
    const std::uint64_t serial = d.Serial;
    d.DeadlineTimer = loop_.At(deadline, [this, ip, serial] {
      if (Device* found = Find(ip, serial)) {
        found->DeadlineTimer = 0;
        Finish(ip);
      }
    });
    d.Ports = std::make_unique<PortProbe>(
        loop_, connector_, ip, ports_, kPortsAtOnce, deadline,
        [this, ip, serial](std::uint16_t port, TcpConnection& connection) {
          if (Device* found = Find(ip, serial)) OpenPortFound(*found, port, connection);
        },
        [this, ip, serial](std::vector<std::uint16_t> open) {
          Device* found = Find(ip, serial);
          if (found == nullptr) return;
          found->OpenPorts = std::move(open);
          found->PortsKnown = true;
          FinishIfComplete(*found);
        });
  }

 private:
  struct Device {
    nic::IPv4Address IP;
    std::uint64_t Serial = 0;
    Clock::time_point Deadline;
    std::vector<std::function<void(Evidence)>> Done;
    base::Reactor::TimerId DeadlineTimer = 0;
    std::unique_ptr<PortProbe> Ports;
    bool PortsKnown = false;
    std::vector<std::uint16_t> OpenPorts;
    std::map<std::uint16_t, std::unique_ptr<HttpFetch>> PageFetches;
    std::vector<HttpPage> Pages;
  };

  Device* Find(nic::IPv4Address ip, std::uint64_t serial) {
    const auto found = devices_.find(ip);
    return found != devices_.end() && found->second->Serial == serial ? found->second.get()
                                                                      : nullptr;
  }

  void OpenPortFound(Device& device, std::uint16_t port, TcpConnection& connection) {
    if (!Holds(pagePorts_, port)) return;  // closed at once by the probe
    const nic::IPv4Address ip = device.IP;
    const std::uint64_t serial = device.Serial;
    device.PageFetches[port] = std::make_unique<HttpFetch>(
        loop_, std::move(connection), HttpUrl{.Host = ip, .Port = port, .Path = "/"},
        std::min(loop_.Now() + kFetchTime, device.Deadline),
        [this, ip, serial, port](std::string answer) {
          Device* found = Find(ip, serial);
          if (found == nullptr) return;
          if (auto page = ReadHttpPage(answer, port)) found->Pages.push_back(std::move(*page));
          found->PageFetches.erase(port);
          FinishIfComplete(*found);
        });
  }

  void FinishIfComplete(Device& device) {
    if (device.PortsKnown && device.PageFetches.empty()) Finish(device.IP);
  }

  // Ends the gathering of `ip` with what was learned, dropping every probe still running.
  void Finish(nic::IPv4Address ip) {
    const auto found = devices_.find(ip);
    if (found == devices_.end()) return;
    std::unique_ptr<Device> device = std::move(found->second);
    devices_.erase(found);
    if (device->DeadlineTimer != 0) loop_.Cancel(device->DeadlineTimer);
    Evidence evidence;
    evidence.OpenPorts = device->PortsKnown ? device->OpenPorts : device->Ports->OpenPorts();
    evidence.Pages = std::move(device->Pages);
    std::ranges::sort(evidence.Pages, {}, &HttpPage::Port);
    std::vector<std::function<void(Evidence)>> done = std::move(device->Done);
    device.reset();  // closes its sockets before anyone is told
    const std::weak_ptr<int> alive = alive_;
    for (std::size_t i = 0; i < done.size(); ++i) {
      // A `done` may end the gatherer; the others are dropped with it.
      if (alive.expired()) return;
      done[i](i + 1 < done.size() ? evidence : std::move(evidence));
    }
  }

  base::Reactor& loop_;
  const nic::IPv4Prefix subnet_;
  const std::vector<std::uint16_t> ports_;  // in the order asked
  const std::vector<std::uint16_t> pagePorts_;
  TcpConnector connector_;
  std::uint64_t nextSerial_ = 1;
  // After the connector: every device's probes end before the connector does.
  std::map<nic::IPv4Address, std::unique_ptr<Device>> devices_;
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace

std::expected<std::unique_ptr<Gatherer>, base::Error> Gatherer::Start(
    base::Reactor& loop, nic::IPv4Address /*interfaceIP*/, nic::IPv4Prefix subnet,
    GatherSettings settings) {
  return std::make_unique<LinuxGatherer>(loop, subnet, std::move(settings));
}

}  // namespace identity
