// BVX IP Scanner: the desktop window over the scanning service.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/build_info.h"
#include "gui/notify/desktop_notifier.h"
#include "gui/notify/new_devices.h"
#include "gui/page/app_binding.h"
#include "gui/page/page_events.h"
#include "gui/shell/shell.h"
#include "service/app.h"
#include "service/observer_fan_out.h"

namespace shell {
extern const std::span<const Asset> kFrontend;  // the page files, compiled in
}

namespace {

// Announces new devices of a continuous run on the desktop while the window is in the
// background; the first failure to reach the desktop is reported once.
std::shared_ptr<notify::NewDeviceAnnouncer> NewAnnouncer() {
  auto notifier = std::make_shared<notify::DesktopNotifier>(
      notify::Sender{.AppName = "BVX IP Scanner", .Icon = std::string(base::kAppID)});
  auto reported = std::make_shared<std::atomic<bool>>(false);
  return std::make_shared<notify::NewDeviceAnnouncer>(
      [notifier, reported](const notify::Notice& notice) {
        if (auto sent = notifier->Send(notice); !sent && !reported->exchange(true)) {
          const std::string line = "Warning: " + sent.error().Message() + "\n";
          std::fwrite(line.data(), 1, line.size(), stderr);
        }
      });
}

// The toggle as operations of the page, for a menu of its own:
// IsNotifyingNewDevices() -> bool, SetNotifyNewDevices(bool).
void BindToggle(shell::Methods& bind, std::shared_ptr<notify::NewDeviceAnnouncer> announcer) {
  bind.emplace("IsNotifyingNewDevices", [announcer](const shell::JSON&) -> shell::CallResult {
    return shell::JSON(announcer->IsEnabled());
  });
  bind.emplace("SetNotifyNewDevices", [announcer](const shell::JSON& args) -> shell::CallResult {
    if (args.size() != 1 || !args[0].is_boolean())
      return std::unexpected("SetNotifyNewDevices: expected one boolean");
    announcer->SetEnabled(args[0].get<bool>());
    return std::nullopt;
  });
}

shell::Options BuildOptions(const std::shared_ptr<service::App>& app) {
  auto announcer = NewAnnouncer();
  shell::Options options;
  options.Title = "BVX IP Scanner";
  options.AppID = base::kAppID;
  options.IconAsset = std::string(base::kAppID) + ".png";
  options.Width = 960;
  options.Height = 640;
  options.MinWidth = 700;
  options.MinHeight = 480;
  options.BackgroundColour = {15, 17, 23, 1};
  options.Assets = shell::kFrontend;
  options.OnStartup = [app, announcer](std::shared_ptr<shell::EventSink> sink) {
    // Every service event goes to the page's outbox, under the page's name, while the
    // window lasts. Weak, because the window's bridge holds the service through its
    // bound calls: a strong reference back would keep both alive past main. The
    // announcer sees each event first, so a notice leaves before the page shows it.
    auto forwarder = std::make_shared<page::EventForwarder>(
        [weakSink = std::weak_ptr<shell::EventSink>(sink)](std::string_view name,
                                                           std::vector<page::JSON> values) {
          if (auto sink = weakSink.lock()) sink->Emit(name, std::move(values));
        });
    app->Startup(std::make_shared<service::ObserverFanOut>(
        std::vector<std::shared_ptr<service::ScanObserver>>{announcer, forwarder}));
  };
  options.MethodPrefix = page::kMethodPrefix;
  // A device's web page opens in the desktop's browser, never in the window.
  const page::LinkOpener openLink = [](const std::string& url) -> std::expected<void, std::string> {
    if (auto opened = shell::OpenWithDesktop(url); !opened) {
      return std::unexpected(opened.error().Message());
    }
    return {};
  };
  for (auto& [name, method] : page::AppMethods(app, openLink)) options.Bind.emplace(name, method);
  BindToggle(options.Bind, announcer);
  options.About = {"BVX IP Scanner",
                   "v" + std::string(base::kVersion) + " - Brenvale Network Scanner"};
  options.OnFocusChanged = [announcer](bool focused) { announcer->SetFocused(focused); };
  return options;
}

}  // namespace

int main() {
  auto app = service::NewApp();
  // Run joins every page call and lets go of the window's references to `app` before
  // it returns; `app` then stops and joins its continuous scan as it goes, before any
  // static object is destroyed.
  if (auto run = shell::Run(BuildOptions(app)); !run) {
    // One write, so the line arrives whole.
    const std::string line = "Error: " + run.error().Message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return 0;
}
