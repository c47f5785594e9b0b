#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/token_bucket.h"
#include "identity/dns_sd_probe.h"
#include "identity/gatherer.h"
#include "identity/http_fetch_linux.h"
#include "identity/http_message.h"
#include "identity/port_probe_linux.h"
#include "identity/ssdp_search.h"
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
// Devices whose probes start at once (each asks DNS-SD at once and queues its connects),
// and then a second: while the sweep runs, a few, so that a burst of the sweep's answers
// does not become a burst of questions in the link's queues ahead of its ARP requests.
constexpr base::SendRate kSweepStartPace{.PerSecond = 500, .Burst = 8};
constexpr base::SendRate kStartPace{.PerSecond = 5000, .Burst = 64};
// A page or a description: connect and answer together.
constexpr auto kFetchTime = 1s;
// How long after the search SSDP answers are waited for: MX 1 (a device answers within
// a second of the search), and a fifth of that for the way there and back. Every device
// that answered nothing waits this long, so it bounds the scan's own time.
constexpr auto kSsdpAnswerTime = 1200ms;

bool Holds(const std::vector<std::uint16_t>& ports, std::uint16_t port) {
  return std::ranges::find(ports, port) != ports.end();
}

// The page ports first, so that their pages can be read while the other ports are asked.
std::vector<std::uint16_t> ProbeOrder(const std::vector<std::uint16_t>& ports,
                                      const std::vector<std::uint16_t>& pagePorts) {
  std::vector<std::uint16_t> ordered;
  for (const std::uint16_t port : pagePorts) {
    if (Holds(ports, port) && !Holds(ordered, port)) ordered.push_back(port);
  }
  for (const std::uint16_t port : ports) {
    if (!Holds(ordered, port)) ordered.push_back(port);
  }
  return ordered;
}

class LinuxGatherer final : public Gatherer {
 public:
  LinuxGatherer(base::Reactor& loop, nic::IPv4Prefix subnet, const GatherSettings& settings)
      : loop_(loop),
        subnet_(subnet),
        ports_(ProbeOrder(settings.Ports, settings.PagePorts)),
        pagePorts_(settings.PagePorts),
        connector_(loop, {.MaxSockets = kScanSockets, .Pace = kSweepConnectPace}),
        starts_(kSweepStartPace, loop.Now()) {}

  // The UDP parts, opened once `this` has its place (their callbacks hold it).
  std::expected<void, base::Error> Open(nic::IPv4Address interfaceIP,
                                        const GatherSettings& settings) {
    auto dnsSd = DnsSdProbe::Open(loop_, {.Port = settings.DnsSdPort});
    if (!dnsSd) return std::unexpected(dnsSd.error());
    dnsSd_ = std::move(*dnsSd);
    auto ssdp =
        SsdpSearch::Open(loop_,
                         {.InterfaceIP = interfaceIP,
                          .Subnet = subnet_,
                          .Destination = settings.SsdpDestination,
                          .Port = settings.SsdpPort},
                         [this](nic::IPv4Address device, const HttpUrl& location) {
                           if (const auto found = devices_.find(device); found != devices_.end()) {
                             ReadDescription(*found->second, location);
                           }
                         });
    if (!ssdp) return std::unexpected(ssdp.error());
    ssdp_ = std::move(*ssdp);
    return {};
  }

  ~LinuxGatherer() override {
    if (startTimer_ != 0) loop_.Cancel(startTimer_);
    for (auto& [ip, device] : devices_) CancelTimers(*device);
  }

  void SearchUpnp() override {
    if (searchedAt_ || !ssdp_->Send()) return;  // unsent: no answers to wait for
    searchedAt_ = loop_.Now();
    for (auto& [ip, device] : devices_) AwaitSsdpAnswers(*device);
  }

  void SweepEnded() override {
    connector_.SetPace(kConnectPace);
    starts_.SetRate(kStartPace, loop_.Now());
    if (startTimer_ != 0) {
      loop_.Cancel(startTimer_);
      startTimer_ = 0;
    }
    StartWaiting();
  }

  void Gather(nic::IPv4Address ip, Clock::time_point deadline,
              std::function<void(Evidence)> done) override {
    if (const auto found = devices_.find(ip); found != devices_.end()) {
      found->second->Done.push_back(std::move(done));  // joins the gathering under way
      return;
    }
    if (!subnet_.Contains(ip) || deadline <= loop_.Now()) {
      // Never asked: a device outside the scanned subnet, or one out of time.
      loop_.Post([alive = std::weak_ptr<int>(alive_), done = std::move(done)] {
        if (!alive.expired()) done(Evidence{});
      });
      return;
    }
    auto made = std::make_unique<Device>();
    Device& device = *made;
    device.IP = ip;
    device.Serial = nextSerial_++;
    device.Deadline = deadline;
    device.Done.push_back(std::move(done));
    devices_.emplace(ip, std::move(made));
    const std::uint64_t serial = device.Serial;
    device.DeadlineTimer = loop_.At(deadline, [this, ip, serial] {
      if (Device* found = Find(ip, serial)) {
        found->DeadlineTimer = 0;
        Finish(ip);
      }
    });
    AwaitSsdpAnswers(device);
    waiting_.emplace_back(ip, device.Serial);
    StartWaiting();
  }

 private:
  struct Description {
    TcpConnector::RequestId Connect = 0;  // while connecting
    std::unique_ptr<HttpFetch> Fetch;     // then
  };

  struct Device {
    nic::IPv4Address IP;
    std::uint64_t Serial = 0;  // tells this gathering from a later one of the same address
    Clock::time_point Deadline;
    std::vector<std::function<void(Evidence)>> Done;
    base::Reactor::TimerId DeadlineTimer = 0;

    std::unique_ptr<PortProbe> Ports;
    bool PortsKnown = false;
    std::vector<std::uint16_t> OpenPorts;
    std::map<std::uint16_t, std::unique_ptr<HttpFetch>> PageFetches;
    std::vector<HttpPage> Pages;

    bool ServicesKnown = false;
    std::vector<DnsSdService> Services;

    base::Reactor::TimerId SsdpTimer = 0;             // until the search's answers are all in
    std::vector<HttpUrl> Locations;                   // in the order told; index = description key
    std::map<std::size_t, Description> Descriptions;  // being read
    std::map<std::size_t, std::vector<UpnpDevice>> Upnp;  // read, by location
  };

  // Starts the probes of the waiting devices the pace allows now, in the order they
  // came; the others wait for the pace. Nothing here calls back before it returns.
  void StartWaiting() {
    std::size_t room = starts_.Available(loop_.Now());
    while (!waiting_.empty()) {
      const auto [ip, serial] = waiting_.front();
      Device* device = Find(ip, serial);
      if (device == nullptr) {  // ended while it waited
        waiting_.pop_front();
        continue;
      }
      if (room == 0) {
        if (startTimer_ == 0) {
          startTimer_ = loop_.At(starts_.NextTokenAt(), [this] {
            startTimer_ = 0;
            StartWaiting();
          });
        }
        return;
      }
      waiting_.pop_front();
      starts_.Spend(1);
      --room;
      StartProbes(*device);
    }
  }

  void StartProbes(Device& device) {
    const nic::IPv4Address ip = device.IP;
    const std::uint64_t serial = device.Serial;
    const Clock::time_point deadline = device.Deadline;
    device.Ports = std::make_unique<PortProbe>(
        loop_, connector_, ip, ports_, kPortsAtOnce, deadline,
        [this, ip, serial](std::uint16_t port, TcpConnection& connection) {
          if (Device* found = Find(ip, serial)) ReadPage(*found, port, connection);
        },
        [this, ip, serial](std::vector<std::uint16_t> open) {
          Device* found = Find(ip, serial);
          if (found == nullptr) return;
          found->OpenPorts = std::move(open);
          found->PortsKnown = true;
          FinishIfComplete(*found);
        });
    dnsSd_->Ask(ip, deadline, [this, ip, serial](std::vector<DnsSdService> services) {
      Device* found = Find(ip, serial);
      if (found == nullptr) return;
      found->Services = std::move(services);
      found->ServicesKnown = true;
      FinishIfComplete(*found);
    });
    for (const HttpUrl& location : ssdp_->LocationsOf(ip)) ReadDescription(device, location);
  }

  Device* Find(nic::IPv4Address ip, std::uint64_t serial) {
    const auto found = devices_.find(ip);
    return found != devices_.end() && found->second->Serial == serial ? found->second.get()
                                                                      : nullptr;
  }

  void ReadPage(Device& device, std::uint16_t port, TcpConnection& connection) {
    if (!Holds(pagePorts_, port)) return;  // the probe closes it at once
    const nic::IPv4Address ip = device.IP;
    const std::uint64_t serial = device.Serial;
    device.PageFetches[port] = std::make_unique<HttpFetch>(
        loop_, std::move(connection), HttpUrl{.Host = ip, .Port = port, .Path = "/"},
        std::min(loop_.Now() + kFetchTime, device.Deadline),
        [this, ip, serial, port](std::string answer, bool /*whole*/) {
          // A page's head and title count even when the rest did not come.
          Device* found = Find(ip, serial);
          if (found == nullptr) return;
          if (auto page = ReadHttpPage(answer, port)) found->Pages.push_back(std::move(*page));
          found->PageFetches.erase(port);
          FinishIfComplete(*found);
        });
  }

  // Waits for SSDP answers until the search's answer time has passed.
  void AwaitSsdpAnswers(Device& device) {
    if (!searchedAt_ || device.SsdpTimer != 0) return;
    const Clock::time_point until = *searchedAt_ + kSsdpAnswerTime;
    if (until <= loop_.Now()) return;
    const nic::IPv4Address ip = device.IP;
    const std::uint64_t serial = device.Serial;
    device.SsdpTimer = loop_.At(until, [this, ip, serial] {
      Device* found = Find(ip, serial);
      if (found == nullptr) return;
      found->SsdpTimer = 0;
      FinishIfComplete(*found);
    });
  }

  // Fetches and reads the UPnP description at `location`: only on the device itself,
  // each location once, within its time.
  void ReadDescription(Device& device, const HttpUrl& location) {
    if (location.Host != device.IP || device.Locations.size() >= kSsdpMaxLocationsPerDevice ||
        std::ranges::find(device.Locations, location) != device.Locations.end()) {
      return;
    }
    const std::size_t key = device.Locations.size();
    device.Locations.push_back(location);
    const nic::IPv4Address ip = device.IP;
    const std::uint64_t serial = device.Serial;
    const Clock::time_point giveUp = std::min(loop_.Now() + kFetchTime, device.Deadline);
    // Connect never calls back inside itself, so the entry exists before its `done` runs.
    device.Descriptions[key].Connect = connector_.Connect(
        ip, location.Port, giveUp, [this, ip, serial, key, location, giveUp](ConnectResult result) {
          Device* found = Find(ip, serial);
          if (found == nullptr) return;
          Description& description = found->Descriptions[key];
          description.Connect = 0;
          if (result.Outcome != ConnectOutcome::kOpen) {
            found->Descriptions.erase(key);
            FinishIfComplete(*found);
            return;
          }
          description.Fetch =
              std::make_unique<HttpFetch>(loop_, std::move(result.Connection), location, giveUp,
                                          [this, ip, serial, key](std::string answer, bool whole) {
                                            Device* got = Find(ip, serial);
                                            if (got == nullptr) return;
                                            // Only a whole description: one cut at the bound is one
                                            // too big to read.
                                            const auto response = ReadHttpResponse(answer);
                                            if (whole && response && response->Status == 200) {
                                              got->Upnp[key] = ReadUpnpDescription(response->Body);
                                            }
                                            got->Descriptions.erase(key);
                                            FinishIfComplete(*got);
                                          });
        });
  }

  static bool Complete(const Device& device) {
    return device.PortsKnown && device.PageFetches.empty() && device.ServicesKnown &&
           device.SsdpTimer == 0 && device.Descriptions.empty();
  }

  void FinishIfComplete(Device& device) {
    if (Complete(device)) Finish(device.IP);
  }

  void CancelTimers(Device& device) {
    if (device.DeadlineTimer != 0) loop_.Cancel(device.DeadlineTimer);
    if (device.SsdpTimer != 0) loop_.Cancel(device.SsdpTimer);
    device.DeadlineTimer = device.SsdpTimer = 0;
  }

  // Ends the gathering of `ip` with what was learned, dropping every probe still running.
  void Finish(nic::IPv4Address ip) {
    const auto found = devices_.find(ip);
    if (found == devices_.end()) return;
    std::unique_ptr<Device> device = std::move(found->second);
    devices_.erase(found);
    CancelTimers(*device);
    if (!device->ServicesKnown) dnsSd_->Cancel(ip);
    for (const auto& [key, description] : device->Descriptions) {
      if (description.Connect != 0) connector_.Cancel(description.Connect);
    }
    Evidence evidence;
    for (auto& [key, devices] : device->Upnp) {
      for (UpnpDevice& upnp : devices) {
        if (evidence.Upnp.size() < kMaxUpnpDevices &&
            std::ranges::find(evidence.Upnp, upnp) == evidence.Upnp.end()) {
          evidence.Upnp.push_back(std::move(upnp));
        }
      }
    }
    evidence.Services = std::move(device->Services);
    if (device->PortsKnown) {
      evidence.OpenPorts = device->OpenPorts;
    } else if (device->Ports) {  // started
      evidence.OpenPorts = device->Ports->OpenPorts();
    }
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
  std::unique_ptr<DnsSdProbe> dnsSd_;
  std::unique_ptr<SsdpSearch> ssdp_;
  std::optional<Clock::time_point> searchedAt_;
  base::TokenBucket starts_;
  std::deque<std::pair<nic::IPv4Address, std::uint64_t>> waiting_;  // to start, in order
  base::Reactor::TimerId startTimer_ = 0;  // while a start waits for the pace
  std::uint64_t nextSerial_ = 1;
  // After the connector: every device's probes end before the connector does.
  std::map<nic::IPv4Address, std::unique_ptr<Device>> devices_;
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace

std::expected<std::unique_ptr<Gatherer>, base::Error> Gatherer::Start(base::Reactor& loop,
                                                                      nic::IPv4Address interfaceIP,
                                                                      nic::IPv4Prefix subnet,
                                                                      GatherSettings settings) {
  auto gatherer = std::make_unique<LinuxGatherer>(loop, subnet, settings);
  if (auto opened = gatherer->Open(interfaceIP, settings); !opened) {
    return std::unexpected(base::Error::Wrap("gathering device evidence", opened.error()));
  }
  return gatherer;
}

}  // namespace identity
