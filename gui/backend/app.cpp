#include "gui/backend/app.h"

#include <set>
#include <thread>
#include <utility>

#include "gui/backend/app_deps.h"
#include "gui/backend/device_list.h"
#include "gui/backend/mac.h"
#include "resolver/hostname.h"
#include "resolver/vendor.h"

namespace backend {

std::string InterfaceNotFoundError::Error() const { return "interface not found: " + Name; }

// Everything that outlives a call. The continuous loop holds its own reference, so
// the state stays valid for as long as the loop runs.
struct Engine : std::enable_shared_from_this<Engine> {
  explicit Engine(Deps d) : deps(std::move(d)) {}

  std::expected<std::vector<InterfaceInfo>, base::Error> getInterfaces();
  std::expected<nic::Interface, base::Error> findInterface(const std::string& name);
  std::expected<std::vector<DeviceInfo>, base::Error> scanNetwork(const std::string& name);
  void startContinuous(const std::string& name, std::int64_t interval);
  void stopContinuous();
  bool isContinuous();
  void continuousLoop(const std::string& name, std::chrono::seconds interval,
                      const std::shared_ptr<StopSignal>& stop);
  void emit(std::string_view event, JSON value);
  // Ends a run and waits for its loop; used when the service goes away.
  void shutdown();

  const Deps deps;

  std::mutex mu;
  std::shared_ptr<Context> ctx;            // guarded by mu
  std::vector<nic::Interface> interfaces;  // guarded by mu
  bool scanning = false;                   // guarded by mu
  bool continuous = false;                 // guarded by mu
  std::shared_ptr<StopSignal> stopCh;      // guarded by mu
  std::jthread loop;                       // guarded by mu
  // Owned by the scan that holds the busy flag.
  std::set<std::string> prevDevMap;
  std::int64_t scanCount = 0;
};

namespace {

std::optional<nic::Interface> firstNamed(const std::vector<nic::Interface>& list,
                                         const std::string& name) {
  for (const auto& nic : list) {
    if (nic.Name == name) return nic;
  }
  return std::nullopt;
}

// Clears the busy flag on every way out of a scan, exceptions included.
class BusyGuard {
 public:
  BusyGuard(std::mutex& mu, bool& flag) : mu_(mu), flag_(flag) {}
  ~BusyGuard() {
    std::lock_guard lock(mu_);
    flag_ = false;
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::mutex& mu_;
  bool& flag_;
};

// Waits for a loop's thread to end; a loop that asks this of itself (a context
// reacting to "scan:stopped") is let go instead, holding its own reference.
void joinOrRelease(std::jthread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

void Engine::emit(std::string_view event, JSON value) {
  std::shared_ptr<Context> target;
  {
    std::lock_guard lock(mu);
    target = ctx;
  }
  // Before Startup there is nobody to deliver to.
  if (!target) return;
  std::vector<JSON> values;
  values.push_back(std::move(value));
  target->Emit(event, std::move(values));
}

std::expected<std::vector<InterfaceInfo>, base::Error> Engine::getInterfaces() {
  auto listed = deps.ListInterfaces();
  if (!listed) return std::unexpected(std::move(listed.error()));
  {
    std::lock_guard lock(mu);
    interfaces = *listed;
  }
  std::vector<InterfaceInfo> infos;
  infos.reserve(listed->size());
  for (const auto& nic : *listed) {
    infos.push_back(InterfaceInfo{.Name = nic.Name,
                                  .IP = nic.IP.String(),
                                  .CIDR = nic.CIDR(),
                                  .MAC = macText(nic.MAC),
                                  .IsWireless = nic.IsWireless,
                                  .HostCount = nic.HostCount()});
  }
  return infos;
}

std::expected<nic::Interface, base::Error> Engine::findInterface(const std::string& name) {
  {
    std::lock_guard lock(mu);
    if (auto cached = firstNamed(interfaces, name)) return *std::move(cached);
  }
  auto listed = deps.ListInterfaces();
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto found = firstNamed(*listed, name);
  {
    std::lock_guard lock(mu);
    interfaces = std::move(*listed);
  }
  if (found) return *std::move(found);
  InterfaceNotFoundError notFound{.Name = name};
  return std::unexpected(base::Error::Domain(notFound.Error(), notFound));
}

std::expected<std::vector<DeviceInfo>, base::Error> Engine::scanNetwork(const std::string& name) {
  {
    std::lock_guard lock(mu);
    if (scanning) return std::vector<DeviceInfo>{};
    scanning = true;
  }
  BusyGuard busy(mu, scanning);

  auto nic = findInterface(name);
  if (!nic) return std::unexpected(std::move(nic.error()));

  emit("scan:started", JSON{{"interface", name}, {"hosts", nic->HostCount()}});

  auto devices = deps.Scan(scanner::DefaultConfig(*nic));
  if (!devices) return std::unexpected(std::move(devices.error()));

  ++scanCount;
  auto records = buildDeviceList(*std::move(devices), scanCount, prevDevMap);
  emit("scan:complete",
       JSON{{"count", static_cast<std::int64_t>(records.size())}, {"scanCount", scanCount}});
  return records;
}

void Engine::startContinuous(const std::string& name, std::int64_t interval) {
  const auto seconds = std::chrono::seconds(interval < 3 ? 5 : interval);
  // A new run starts only once the previous loop has ended, so that run's
  // "scan:stopped" always comes before the new run's events. A request that finds
  // another start winning the race in between is ignored, as while a run is active.
  std::jthread previous;
  {
    std::lock_guard lock(mu);
    if (continuous) return;
    previous = std::move(loop);
  }
  joinOrRelease(previous);
  std::lock_guard lock(mu);
  if (continuous || loop.joinable()) return;
  continuous = true;
  stopCh = std::make_shared<StopSignal>();
  loop = std::jthread([self = shared_from_this(), name, seconds, stop = stopCh] {
    self->continuousLoop(name, seconds, stop);
  });
}

void Engine::continuousLoop(const std::string& name, std::chrono::seconds interval,
                            const std::shared_ptr<StopSignal>& stop) {
  for (;;) {
    // A tick's failure, thrown or returned, is dropped: the run goes on until stopped.
    try {
      if (auto records = scanNetwork(name)) emit("scan:results", ToJSON(*records));
    } catch (...) {
    }
    if (deps.Wait(*stop, interval)) break;
  }
  {
    std::lock_guard lock(mu);
    continuous = false;
  }
  try {
    emit("scan:stopped", nullptr);
  } catch (...) {
    // Nobody is left to tell; the run has ended all the same.
  }
}

void Engine::stopContinuous() {
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard lock(mu);
    if (!continuous) return;
    stop = std::exchange(stopCh, nullptr);
  }
  // Taken out of stopCh under the lock, so each run's signal fires at most once.
  if (stop) stop->Fire();
}

bool Engine::isContinuous() {
  std::lock_guard lock(mu);
  return continuous;
}

void Engine::shutdown() {
  stopContinuous();
  std::jthread running;
  {
    std::lock_guard lock(mu);
    running = std::move(loop);
  }
  joinOrRelease(running);
}

App::App(Deps deps) : engine_(std::make_shared<Engine>(std::move(deps))) {}

App::~App() { engine_->shutdown(); }

void App::Startup(std::shared_ptr<Context> ctx) {
  std::lock_guard lock(engine_->mu);
  engine_->ctx = std::move(ctx);
}

std::expected<std::vector<InterfaceInfo>, base::Error> App::GetInterfaces() {
  return engine_->getInterfaces();
}

std::expected<std::vector<DeviceInfo>, base::Error> App::ScanNetwork(const std::string& name) {
  return engine_->scanNetwork(name);
}

void App::StartContinuousScan(const std::string& name, std::int64_t interval) {
  engine_->startContinuous(name, interval);
}

void App::StopContinuousScan() { engine_->stopContinuous(); }

bool App::IsContinuous() { return engine_->isContinuous(); }

std::string App::ResolveHostname(const std::string& ip) { return resolver::ResolveHostname(ip); }

std::string App::ResolveVendor(const std::string& mac) {
  if (mac.empty() || mac == "-") return "";
  auto bytes = parseMAC(mac);
  if (!bytes) return "";
  return resolver::LookupVendor(*bytes);
}

std::shared_ptr<App> NewApp() { return NewApp(Deps{}); }

std::shared_ptr<App> NewApp(Deps deps) { return std::make_shared<App>(std::move(deps)); }

}  // namespace backend
