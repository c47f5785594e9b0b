#include "service/app.h"

#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "nic/host_model_linux.h"
#include "resolver/hostname.h"
#include "resolver/vendor.h"
#include "service/app_deps.h"
#include "service/device_list.h"
#include "wake/magic_packet.h"

namespace service {

std::string InterfaceNotFoundError::Error() const { return "interface not found: " + Name; }

// Everything that outlives a call. The continuous loop holds its own reference, so
// the state stays valid for as long as the loop runs.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(Deps deps, Settings settings) : deps_(std::move(deps)), settings_(settings) {}

  void SetObserver(std::shared_ptr<ScanObserver> observer);
  std::expected<std::vector<InterfaceInfo>, base::Error> GetInterfaces();
  std::expected<std::vector<DeviceInfo>, base::Error> ScanNetwork(const std::string& name);
  void CancelScan();
  std::expected<void, base::Error> StartContinuous(const std::string& name, std::int64_t interval);
  void StopContinuous();
  bool IsContinuous();
  // Ends a run and waits for its loop, and ends every name lookup of ResolveHostname;
  // used when the service goes away.
  void Shutdown();
  // Requested when the service goes away.
  std::stop_token LookupStop() const { return lookupStop_.get_token(); }

  // Device memory; fails when there is none to turn on.
  std::expected<std::shared_ptr<memory::Inventory>, base::Error> Memory() const;
  std::expected<void, base::Error> Wake(nic::MacAddress mac, const std::string& iface);
  bool IsScannedDevice(nic::IPv4Address ip);

 private:
  std::expected<nic::Interface, base::Error> FindInterface(const std::string& name);
  struct Outcome {
    std::vector<DeviceInfo> Records;
    std::vector<WatchedChange> Watched;
  };
  // single: a scan that CancelScan may cancel (not a tick of a continuous run).
  std::expected<Outcome, base::Error> RunScan(const std::string& name, bool single);
  void ContinuousLoop(const std::string& name, std::chrono::seconds interval, std::stop_token stop);
  // Hands one event to the observer, if there is one yet.
  template <class Event>
  void Notify(void (ScanObserver::*method)(const Event&), const Event& event);

  const Deps deps_;
  const Settings settings_;
  std::stop_source lookupStop_;

  std::mutex mu_;
  std::shared_ptr<ScanObserver> observer_;  // guarded by mu_
  std::vector<nic::Interface> interfaces_;  // guarded by mu_
  bool scanning_ = false;                   // guarded by mu_
  // The stop of the single scan that holds the busy flag, if one does.
  std::optional<std::stop_source> singleScan_;  // guarded by mu_
  // From a successful start until the loop ends; stop requests go to loop_.
  bool continuous_ = false;  // guarded by mu_
  std::jthread loop_;        // guarded by mu_
  // The live devices of the latest successful scan, and those the running scan has told.
  std::set<nic::IPv4Address> scanned_;  // guarded by mu_
  std::set<nic::IPv4Address> telling_;  // guarded by mu_
  // Owned by the scan that holds the busy flag.
  std::set<nic::IPv4Address> prevDevMap_;
  std::int64_t scanCount_ = 0;
};

namespace {

std::optional<nic::Interface> FirstNamed(const std::vector<nic::Interface>& list,
                                         const std::string& name) {
  for (const auto& nic : list) {
    if (nic.Name == name) return nic;
  }
  return std::nullopt;
}

// Clears the busy flag on every way out of a scan, exceptions included.
class BusyGuard {
 public:
  BusyGuard(std::mutex& mu, bool& flag, std::optional<std::stop_source>& stop)
      : mu_(mu), flag_(flag), stop_(stop) {}
  ~BusyGuard() {
    std::lock_guard lock(mu_);
    flag_ = false;
    stop_.reset();
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::mutex& mu_;
  bool& flag_;
  std::optional<std::stop_source>& stop_;
};

// Owns loop threads that ended their own run: such a thread cannot wait for itself.
// It is about to return; the owner joins it at the next hand-over or at exit.
class ThreadReaper {
 public:
  void Adopt(std::jthread thread) {
    std::lock_guard lock(mu_);
    // A thread handed over earlier has returned by now, unless it is this very one.
    std::erase_if(threads_, [](std::jthread& t) {
      if (t.get_id() == std::this_thread::get_id()) return false;
      t.join();
      return true;
    });
    threads_.push_back(std::move(thread));
  }
  ~ThreadReaper() {
    for (auto& t : threads_) {
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::jthread> threads_;  // guarded by mu_
};

ThreadReaper& Reaper() {
  static ThreadReaper reaper;
  return reaper;
}

// Waits for a loop's thread to end. A loop cannot wait for itself: when its own
// observer asks this of it (reacting to the run's end), the thread is handed to the
// reaper instead; it holds its own reference to the engine and is about to return.
void JoinOrHandOver(std::jthread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    Reaper().Adopt(std::move(thread));
  } else {
    thread.join();
  }
}

}  // namespace

template <class Event>
void Engine::Notify(void (ScanObserver::*method)(const Event&), const Event& event) {
  std::shared_ptr<ScanObserver> target;
  {
    std::lock_guard lock(mu_);
    target = observer_;
  }
  // Before Startup there is nobody to deliver to.
  if (target) ((*target).*method)(event);
}

void Engine::SetObserver(std::shared_ptr<ScanObserver> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

std::expected<std::vector<InterfaceInfo>, base::Error> Engine::GetInterfaces() {
  auto listed = deps_.ListInterfaces();
  if (!listed) return std::unexpected(std::move(listed.error()));
  {
    std::lock_guard lock(mu_);
    interfaces_ = *listed;
  }
  std::vector<InterfaceInfo> infos;
  infos.reserve(listed->size());
  for (const auto& nic : *listed) {
    infos.push_back(InterfaceInfo{.Name = nic.Name,
                                  .IP = nic.IP,
                                  .Subnet = nic.Subnet(),
                                  .MAC = nic.MAC,
                                  .IsWireless = nic.IsWireless,
                                  .HostCount = nic.HostCount(),
                                  .IPv6 = nic.IPv6});
  }
  return infos;
}

std::expected<nic::Interface, base::Error> Engine::FindInterface(const std::string& name) {
  {
    std::lock_guard lock(mu_);
    if (auto cached = FirstNamed(interfaces_, name)) return *std::move(cached);
  }
  auto listed = deps_.ListInterfaces();
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto found = FirstNamed(*listed, name);
  {
    std::lock_guard lock(mu_);
    interfaces_ = std::move(*listed);
  }
  if (found) return *std::move(found);
  InterfaceNotFoundError notFound{.Name = name};
  return std::unexpected(base::Error::Domain(notFound.Error(), notFound));
}

std::expected<std::vector<DeviceInfo>, base::Error> Engine::ScanNetwork(const std::string& name) {
  auto outcome = RunScan(name, true);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(outcome->Records);
}

std::expected<std::shared_ptr<memory::Inventory>, base::Error> Engine::Memory() const {
  if (!deps_.Memory) {
    return std::unexpected(base::Error("device memory: no home folder to keep it in"));
  }
  return deps_.Memory;
}

std::expected<void, base::Error> Engine::Wake(nic::MacAddress mac, const std::string& iface) {
  std::string name = iface;
  if (name.empty()) {
    const auto noInterface = [&] {
      return std::unexpected(
          base::Error("waking " + mac.String() + ": no interface is known for it"));
    };
    auto inventory = Memory();
    if (!inventory || !(*inventory)->IsOn()) return noInterface();
    auto device = (*inventory)->Find(mac);
    if (!device)
      return std::unexpected(base::Error::Wrap("waking " + mac.String(), device.error()));
    if (device->Iface.empty()) return noInterface();
    name = device->Iface;
  }
  auto nic = FindInterface(name);
  if (!nic) return std::unexpected(base::Error::Wrap("waking " + mac.String(), nic.error()));
  return wake::Send(*nic, mac);
}

bool Engine::IsScannedDevice(nic::IPv4Address ip) {
  std::lock_guard lock(mu_);
  return scanned_.contains(ip) || telling_.contains(ip);
}

void Engine::CancelScan() {
  std::lock_guard lock(mu_);
  if (singleScan_) singleScan_->request_stop();
}

std::expected<Engine::Outcome, base::Error> Engine::RunScan(const std::string& name, bool single) {
  std::stop_token stop;
  {
    std::lock_guard lock(mu_);
    if (scanning_) return Outcome{};
    scanning_ = true;
    if (single) {
      singleScan_.emplace();
      stop = singleScan_->get_token();
    }
  }
  BusyGuard busy(mu_, scanning_, singleScan_);

  auto nic = FindInterface(name);
  if (!nic) return std::unexpected(std::move(nic.error()));

  Notify(&ScanObserver::OnScanStarted, ScanStarted{.Interface = name, .Hosts = nic->HostCount()});

  scanner::ScanConfig config = scanner::DefaultConfig(*nic);
  config.Stop = stop;
  config.Ping = settings_.Ping;
  config.Probes = settings_.Probes;
  // Progress comes from the scan's thread and device updates from its lookup thread: one
  // at a time, as observers are promised. An observer's exception on the lookup thread
  // must not unwind through the scanner; it ends this scan once the scanner has returned.
  std::mutex inScan;
  std::exception_ptr thrown;
  config.OnProgress = [this, &inScan](const scanner::ScanProgress& progress) {
    std::lock_guard lock(inScan);
    Notify(&ScanObserver::OnScanProgress,
           ScanProgress{.Done = progress.Done, .Total = progress.Total, .Found = progress.Found});
  };
  const ThisMachine self{.MAC = nic->MAC,
                         .Vendor = resolver::LookupVendor(nic->MAC),
                         .HostName = nic::HostName(),
                         .Model = nic::HostModel()};
  // What a cancelled or failed scan told is no device of a scan.
  struct ForgetTold {
    Engine& Owner;
    ~ForgetTold() {
      std::lock_guard lock(Owner.mu_);
      Owner.telling_.clear();
    }
  } forgetTold{*this};
  config.OnDevice = [&](const scanner::Device& device) {
    if (device.IP != nic::IPv4Address()) {
      std::lock_guard lock(mu_);
      telling_.insert(device.IP);
    }
    std::vector<DeviceInfo> record{ToRecord(device)};
    MarkThisDevice(record, nic->IP, self);
    std::lock_guard lock(inScan);
    if (thrown) return;
    try {
      Notify(&ScanObserver::OnDeviceUpdated, DeviceUpdated{.Device = std::move(record.front())});
    } catch (...) {
      thrown = std::current_exception();
    }
  };
  // A cancelled scan leaves the list and the new/gone state as they were.
  auto devices = deps_.Scan(config);
  {
    std::lock_guard lock(inScan);
    if (thrown) std::rethrow_exception(thrown);
  }
  if (!devices) return std::unexpected(std::move(devices.error()));

  ++scanCount_;
  auto sightings = Sightings(*devices);
  Outcome outcome{.Records = BuildDeviceList(*std::move(devices), scanCount_, prevDevMap_),
                  .Watched = {}};
  {
    std::lock_guard lock(mu_);
    scanned_ = prevDevMap_;
  }
  std::string warning;
  if (deps_.Memory) {
    auto recorded = deps_.Memory->RecordScan(nic->Name, memory::Now(), sightings);
    if (recorded.Memory) outcome.Watched = ApplyMemory(outcome.Records, *recorded.Memory);
    if (recorded.Warning) warning = *std::move(recorded.Warning);
  }
  // After memory: the scanner's own row is not one of the devices it remembers.
  MarkThisDevice(outcome.Records, nic->IP, self);
  Notify(&ScanObserver::OnScanComplete,
         ScanComplete{.Count = static_cast<std::int64_t>(outcome.Records.size()),
                      .ScanCount = scanCount_,
                      .Warning = std::move(warning)});
  return outcome;
}

std::expected<void, base::Error> Engine::StartContinuous(const std::string& name,
                                                         std::int64_t interval) {
  const auto seconds = std::chrono::seconds(interval < 3 ? 5 : interval);
  // A new run starts only once the previous loop has ended, so that run's
  // "stopped" always comes before the new run's events. A request that finds
  // another start winning the race in between is ignored, as while a run is active.
  std::jthread previous;
  {
    std::lock_guard lock(mu_);
    if (continuous_) return {};
    previous = std::move(loop_);
  }
  JoinOrHandOver(previous);
  std::lock_guard lock(mu_);
  if (continuous_ || loop_.joinable()) return {};
  // The run counts as started only once its thread exists. The new thread cannot
  // observe the flag before it is set: everything it does begins by taking mu_.
  try {
    loop_ = deps_.StartThread([self = shared_from_this(), name, seconds](std::stop_token stop) {
      self->ContinuousLoop(name, seconds, std::move(stop));
    });
  } catch (const std::system_error& e) {
    return std::unexpected(base::Error(std::string("starting the continuous scan: ") + e.what()));
  }
  continuous_ = true;
  return {};
}

void Engine::ContinuousLoop(const std::string& name, std::chrono::seconds interval,
                            std::stop_token stop) {
  for (;;) {
    // A tick's returned error is told to the observer and a thrown one dropped: the run
    // goes on until stopped.
    try {
      if (auto outcome = RunScan(name, false)) {
        Notify(&ScanObserver::OnScanResults, ScanResults{.Devices = std::move(outcome->Records),
                                                         .Watched = std::move(outcome->Watched)});
      } else {
        Notify(&ScanObserver::OnScanFailed,
               ScanFailed{.Interface = name, .Error = outcome.error().Message()});
      }
    } catch (...) {
    }
    if (deps_.Wait(stop, interval)) break;
  }
  {
    std::lock_guard lock(mu_);
    continuous_ = false;
  }
  try {
    Notify(&ScanObserver::OnScanStopped, ScanStopped{});
  } catch (...) {
    // Nobody is left to tell; the run has ended all the same.
  }
}

void Engine::StopContinuous() {
  std::lock_guard lock(mu_);
  // Only a running loop is asked; asking again changes nothing.
  if (continuous_) loop_.request_stop();
}

bool Engine::IsContinuous() {
  std::lock_guard lock(mu_);
  return continuous_;
}

void Engine::Shutdown() {
  lookupStop_.request_stop();
  std::jthread running;
  {
    std::lock_guard lock(mu_);
    running = std::move(loop_);
  }
  running.request_stop();
  JoinOrHandOver(running);
}

App::App(Deps deps, Settings settings)
    : engine_(std::make_shared<Engine>(std::move(deps), settings)) {}

App::~App() { engine_->Shutdown(); }

void App::Startup(std::shared_ptr<ScanObserver> observer) {
  engine_->SetObserver(std::move(observer));
}

std::expected<std::vector<InterfaceInfo>, base::Error> App::GetInterfaces() {
  return engine_->GetInterfaces();
}

std::expected<std::vector<DeviceInfo>, base::Error> App::ScanNetwork(const std::string& name) {
  return engine_->ScanNetwork(name);
}

std::expected<void, base::Error> App::StartContinuousScan(const std::string& name,
                                                          std::int64_t interval) {
  return engine_->StartContinuous(name, interval);
}

void App::StopContinuousScan() { engine_->StopContinuous(); }

void App::CancelScan() { engine_->CancelScan(); }

bool App::IsContinuous() { return engine_->IsContinuous(); }

std::string App::ResolveHostname(nic::IPv4Address ip) {
  return resolver::ResolveHostname(ip, engine_->LookupStop());
}

bool App::IsScannedDevice(nic::IPv4Address ip) { return engine_->IsScannedDevice(ip); }

std::string App::ResolveVendor(const nic::HardwareAddr& mac) {
  if (mac.empty()) return "";
  return resolver::LookupVendor(mac);
}

bool App::IsRemembering() {
  auto inventory = engine_->Memory();
  return inventory && (*inventory)->IsOn();
}

std::expected<void, base::Error> App::SetRemembering(bool on) {
  auto inventory = engine_->Memory();
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  return on ? (*inventory)->TurnOn() : (*inventory)->TurnOff();
}

std::expected<std::vector<memory::Device>, base::Error> App::RememberedDevices() {
  auto inventory = engine_->Memory();
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  return (*inventory)->Devices();
}

std::expected<void, base::Error> App::SetLabel(nic::MacAddress mac, const std::string& label) {
  auto inventory = engine_->Memory();
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  return (*inventory)->SetLabel(mac, label);
}

std::expected<void, base::Error> App::SetWatch(nic::MacAddress mac, bool watch) {
  auto inventory = engine_->Memory();
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  return (*inventory)->SetWatch(mac, watch);
}

std::expected<void, base::Error> App::Forget(nic::MacAddress mac) {
  auto inventory = engine_->Memory();
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  return (*inventory)->Forget(mac);
}

std::expected<std::int64_t, base::Error> App::ImportDevices(
    const std::vector<memory::Device>& devices) {
  auto inventory = engine_->Memory();
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  return (*inventory)->Import(devices);
}

std::expected<void, base::Error> App::Wake(nic::MacAddress mac, const std::string& iface) {
  return engine_->Wake(mac, iface);
}

std::shared_ptr<App> NewApp(Settings settings) {
  Deps deps;
  if (auto file = memory::DefaultFile()) deps.Memory = std::make_shared<memory::Inventory>(*file);
  return NewApp(std::move(deps), settings);
}

std::shared_ptr<App> NewApp(Deps deps, Settings settings) {
  return std::make_shared<App>(std::move(deps), settings);
}

}  // namespace service
