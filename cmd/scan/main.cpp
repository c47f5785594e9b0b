// bvx-scan: the scanner from a terminal. Lists interfaces, scans one once (as a table,
// JSON or CSV) or watches it on an interval, through the same service as the window.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <vector>

#include "base/build_info.h"
#include "cmd/scan/console_observer.h"
#include "cmd/scan/options.h"
#include "cmd/scan/output.h"
#include "cmd/scan/signal_watch_linux.h"
#include "memory/inventory.h"
#include "scanner/discovery.h"
#include "service/app.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
// The status a shell reports for a command ended by `signalNumber`: 130 for SIGINT, 143
// for SIGTERM.
int EndedBy(int signalNumber) { return 128 + signalNumber; }

int Fail(const std::string& message) {
  std::cerr << "Error: " << message << std::endl;
  return kFailed;
}

// Sends what was written to standard output on its way; output that did not get there
// (a full disk, a device that takes nothing) fails the run instead of passing for done.
int FinishOutput() {
  std::cout.flush();
  if (std::cout) return EXIT_SUCCESS;
  const int error = errno;
  return Fail(std::string("writing the output") +
              (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
}

// Writes `text` to standard output as the run's result; see FinishOutput.
int WriteOutput(std::string_view text) {
  errno = 0;  // so that the reason FinishOutput gives is this write's
  std::cout << text;
  return FinishOutput();
}

bool HasInterface(const std::vector<service::InterfaceInfo>& interfaces, const std::string& name) {
  for (const auto& i : interfaces) {
    if (i.Name == name) return true;
  }
  return false;
}

// A failure of a device-memory action, with what the user can do about it.
int FailMemory(const base::Error& error, const scancmd::Options& options) {
  std::string message = error.Message();
  if (error.As<memory::MemoryOffError>() != nullptr) {
    message += "; turn it on with bvx-scan --remember on";
  } else if (options.Wake && options.Interface.empty()) {
    message += "; name the interface with -i NAME";
  }
  return Fail(message);
}

// The device-memory actions: --remember, --devices, --label, --forget, --wake.
int Remember(service::App& app, const scancmd::Options& options) {
  if (options.Remember) {
    if (auto set = app.SetRemembering(*options.Remember); !set) return Fail(set.error().Message());
    std::cerr << (*options.Remember ? "Device memory is on"
                                    : "Device memory is off; what it held is deleted")
              << std::endl;
    return EXIT_SUCCESS;
  }
  if (options.Devices) {
    auto devices = app.RememberedDevices();
    if (!devices) return FailMemory(devices.error(), options);
    return WriteOutput(options.Output == scancmd::Format::kJSON
                           ? scancmd::RememberedJSON(*devices) + "\n"
                           : scancmd::RememberedTable(*devices));
  }
  if (options.Label) {
    auto set = app.SetLabel(options.Label->MAC, options.Label->Text);
    return set ? EXIT_SUCCESS : FailMemory(set.error(), options);
  }
  if (options.Forget) {
    auto forgotten = app.Forget(*options.Forget);
    return forgotten ? EXIT_SUCCESS : FailMemory(forgotten.error(), options);
  }
  auto woken = app.Wake(*options.Wake, options.Interface);
  if (!woken) return FailMemory(woken.error(), options);
  std::cerr << "Sent a Wake-on-LAN packet to " << options.Wake->String() << std::endl;
  return EXIT_SUCCESS;
}

int ListInterfaces(service::App& app) {
  auto interfaces = app.GetInterfaces();
  if (!interfaces) return Fail(interfaces.error().Message());
  return WriteOutput(scancmd::InterfaceTable(*interfaces));
}

int ScanOnce(const std::shared_ptr<service::App>& app,
             const std::shared_ptr<scancmd::ConsoleObserver>& console,
             const scancmd::Options& options) {
  int signals = 0;
  std::atomic<int> firstSignal = SIGINT;
  auto signalWatch = scancmd::SignalWatch::Start([&](int signalNumber) {
    // The first signal cancels the scan, which ends its probes and lookups at once; a
    // second one ends the program without waiting even for that.
    if (++signals > 1) std::_Exit(EndedBy(signalNumber));
    firstSignal = signalNumber;
    app->CancelScan();
  });
  if (!signalWatch) return Fail(signalWatch.error().Message());
  auto devices = app->ScanNetwork(options.Interface);
  console->EndProgressLine();
  if (!devices) {
    if (devices.error().As<scanner::ScanCancelledError>() != nullptr) {
      std::cerr << "Scan cancelled" << std::endl;
      return EndedBy(firstSignal);
    }
    return Fail(devices.error().Message());
  }
  switch (options.Output) {
    case scancmd::Format::kJSON:
      return WriteOutput(scancmd::ExportJSON(*devices));
    case scancmd::Format::kCSV:
      return WriteOutput(scancmd::ExportCSV(*devices));
    case scancmd::Format::kTable:
      break;
  }
  return WriteOutput(scancmd::DeviceTable(*devices));
}

int Watch(const std::shared_ptr<service::App>& app,
          const std::shared_ptr<scancmd::ConsoleObserver>& console,
          const scancmd::Options& options) {
  // A run on an unknown name would go on silently: say so at once instead.
  auto interfaces = app->GetInterfaces();
  if (!interfaces) return Fail(interfaces.error().Message());
  if (!HasInterface(*interfaces, options.Interface)) {
    return Fail(service::InterfaceNotFoundError{.Name = options.Interface}.Error());
  }
  int signals = 0;
  auto signalWatch = scancmd::SignalWatch::Start([&](int signalNumber) {
    // The first signal stops the run after its current scan; a second one ends at once.
    if (++signals > 1) std::_Exit(EndedBy(signalNumber));
    std::cerr << "Stopping..." << std::endl;
    app->StopContinuousScan();
  });
  if (!signalWatch) return Fail(signalWatch.error().Message());
  if (auto started = app->StartContinuousScan(options.Interface, *options.WatchSeconds); !started) {
    return Fail(started.error().Message());
  }
  console->WaitStopped();
  // The ticks wrote on the run's own thread, so errno here tells nothing of them.
  errno = 0;
  return FinishOutput();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = scancmd::ParseOptions(args);
  if (!options) {
    std::cerr << "bvx-scan: " << options.error() << "\nTry 'bvx-scan --help'." << std::endl;
    return kUsage;
  }
  if (options->Help) return WriteOutput(scancmd::UsageText());
  if (options->Version) return WriteOutput(std::string(base::kVersion) + "\n");

  // A forced ping engine that cannot open ends the run at once with its reason.
  if (options->Ping != scanner::PingEngine::kAuto && !options->Interface.empty()) {
    if (auto opened = scanner::PingSweeper::Open(options->Ping, options->Interface); !opened) {
      return Fail(opened.error().Message());
    }
  }

  auto console = std::make_shared<scancmd::ConsoleObserver>(options->WatchSeconds.has_value(),
                                                            ::isatty(STDERR_FILENO) == 1);
  auto app = service::NewApp(service::Settings{.Ping = options->Ping, .Probes = options->Probes});
  app->Startup(console);

  if (options->Remember || options->Devices || options->Label || options->Forget || options->Wake) {
    return Remember(*app, *options);
  }
  if (options->List) return ListInterfaces(*app);
  if (options->Interface.empty()) {
    // Nobody named an interface: show what could be scanned, scan nothing.
    std::cerr << scancmd::UsageText() << "\n";
    auto interfaces = app->GetInterfaces();
    if (interfaces) {
      std::cerr << scancmd::InterfaceTable(*interfaces);
    } else {
      std::cerr << "Error: " << interfaces.error().Message() << "\n";
    }
    std::cerr << std::flush;
    return kUsage;
  }
  if (options->WatchSeconds) return Watch(app, console, *options);
  return ScanOnce(app, console, *options);
}
