// The service object behind the page: interface listing, one scan at a time, a
// continuous run on an interval, new/gone tracking between scans and the scan events.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/backend/json.h"
#include "gui/backend/records.h"

namespace backend {

// Where the service's events go (the window shell, a recorder in tests, the
// command-line tool). Emit may be called from any thread.
class Context {
 public:
  virtual ~Context() = default;
  virtual void Emit(std::string_view event, std::vector<JSON> values) = 0;
};

// A scan asked for a name that matches no interface. Carried as the payload of the
// base::Error that reports it (error.As<InterfaceNotFoundError>()).
struct InterfaceNotFoundError {
  std::string Name;
  std::string Error() const;  // "interface not found: NAME"
};

struct Deps;    // replaceable listing, scan and wait: gui/backend/app_deps.h
struct Engine;  // the state shared with the continuous loop

class App {
 public:
  explicit App(Deps deps);
  ~App();  // stops a continuous run and waits for its loop to end
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Stores the context every later event goes through. Events emitted before this
  // are dropped.
  void Startup(std::shared_ptr<Context> ctx);

  std::expected<std::vector<InterfaceInfo>, base::Error> GetInterfaces();
  // One scan of the named interface. While another scan runs, returns an empty list
  // at once and emits nothing.
  std::expected<std::vector<DeviceInfo>, base::Error> ScanNetwork(const std::string& name);
  // Starts a background run scanning now and then `interval` seconds after each scan
  // (below 3 means 5). Ignored while a run is active or still ending.
  void StartContinuousScan(const std::string& name, std::int64_t interval);
  void StopContinuousScan();
  bool IsContinuous();
  std::string ResolveHostname(const std::string& ip);
  std::string ResolveVendor(const std::string& mac);

 private:
  std::shared_ptr<Engine> engine_;
};

std::shared_ptr<App> NewApp();
// With replaced parts, for tests.
std::shared_ptr<App> NewApp(Deps deps);

}  // namespace backend
