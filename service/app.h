// The scanning service: interface listing, one scan at a time, a continuous run on
// an interval, new/gone tracking between scans, and the scan events for an observer.
//
//   auto app = service::NewApp();  // or NewApp({.Ping = scanner::PingEngine::kRaw})
//   app->Startup(observer);  // a service::ScanObserver
//   auto devices = app->ScanNetwork("eth0");
//   if (auto started = app->StartContinuousScan("eth0", 10); !started) ...
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "memory/inventory.h"
#include "nic/ipv4_address.h"
#include "nic/mac_address.h"
#include "scanner/ping_engine.h"
#include "service/records.h"
#include "service/scan_observer.h"

namespace service {

// A scan asked for a name that matches no interface. Carried as the payload of the
// base::Error that reports it (error.As<InterfaceNotFoundError>()).
struct InterfaceNotFoundError {
  std::string Name;
  std::string Error() const;  // "interface not found: NAME"
};

// How the service scans, fixed for its life.
struct Settings {
  // How every scan pings; a forced engine that cannot open fails the scan.
  scanner::PingEngine Ping = scanner::PingEngine::kAuto;
  // False: every scan is a plain sweep with names, without port, DNS-SD, UPnP or
  // web-page probes (for networks where port probes are unwelcome).
  bool Probes = true;
};

struct Deps;   // replaceable listing, scan, wait and thread start: service/app_deps.h
class Engine;  // the state shared with the continuous loop

// Every method may be called from any thread, concurrently.
class App {
 public:
  explicit App(Deps deps, Settings settings = {});
  ~App();  // stops a continuous run and waits for its loop to end
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Stores the observer every later event goes to. Events before this are dropped.
  void Startup(std::shared_ptr<ScanObserver> observer);

  std::expected<std::vector<InterfaceInfo>, base::Error> GetInterfaces();
  // One scan of the named interface. While another scan runs, returns an empty list
  // at once and reports nothing. Reports ScanProgress while it runs.
  std::expected<std::vector<DeviceInfo>, base::Error> ScanNetwork(const std::string& name);
  // Starts a background run scanning now and then `interval` seconds after each scan
  // (below 3 means 5). Ignored while a run is active or still ending. Fails, leaving
  // the service idle, when the run's thread cannot be created.
  std::expected<void, base::Error> StartContinuousScan(const std::string& name,
                                                       std::int64_t interval);
  void StopContinuousScan();
  // Cancels the single scan that is running, if any: it ends every probe and lookup it
  // started, leaves the device list and the new/gone state as they were, and its
  // ScanNetwork call fails at once with "scan cancelled" (scanner::ScanCancelledError).
  // A continuous run's ticks are not affected.
  void CancelScan();
  // True from a successful start until the run's loop has ended.
  bool IsContinuous();
  // One name lookup on a loop of its own (resolver::ResolveHostname): the host's name, or
  // empty text when none came within 3 s. Ended at once when the service goes away.
  std::string ResolveHostname(nic::IPv4Address ip);
  // The vendor of a hardware address, or empty text.
  std::string ResolveVendor(const nic::HardwareAddr& mac);
  // Whether `ip` is a device the latest successful scan found, or one the scan running
  // now has told of (OnDeviceUpdated): the addresses the page may link to.
  bool IsScannedDevice(nic::IPv4Address ip);

  // Device memory (memory::Inventory): on while its file exists. While it is on, every
  // scan is stored, its records carry Memory and "new" means never seen here.
  bool IsRemembering();
  // Turning off deletes everything remembered.
  std::expected<void, base::Error> SetRemembering(bool on);
  std::expected<std::vector<memory::Device>, base::Error> RememberedDevices();
  std::expected<void, base::Error> SetLabel(nic::MacAddress mac, const std::string& label);
  std::expected<void, base::Error> SetWatch(nic::MacAddress mac, bool watch);
  std::expected<void, base::Error> Forget(nic::MacAddress mac);
  // Returns how many devices were added (memory::Inventory::Import).
  std::expected<std::int64_t, base::Error> ImportDevices(
      const std::vector<memory::Device>& devices);
  // Sends a Wake-on-LAN packet for `mac` out of the interface named `iface`, or, when
  // that is empty, out of the interface memory last saw the device on.
  std::expected<void, base::Error> Wake(nic::MacAddress mac, const std::string& iface);

 private:
  std::shared_ptr<Engine> engine_;
};

std::shared_ptr<App> NewApp(Settings settings = {});
// With replaced parts, for tests.
std::shared_ptr<App> NewApp(Deps deps, Settings settings = {});

}  // namespace service
