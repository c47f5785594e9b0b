// What the window announces about a continuous run: one desktop notice per tick that
// finds devices, while the window is in the background.
//
//   auto announcer = std::make_shared<notify::NewDeviceAnnouncer>(
//       [](const notify::Notice& notice) { /* hand it to the desktop */ });
//   app->Startup(announcer);         // usually beside the page's observer
//   announcer->SetFocused(false);    // as the window loses the focus
//   announcer->SetEnabled(false);    // the user's toggle
#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "service/records.h"
#include "service/scan_observer.h"

namespace notify {

// One desktop notification. Summary is plain text; Body may be read as markup by the
// notification server, so every text from the network in it is escaped. Both are valid
// UTF-8, with names shown as base::CleanName gives them.
struct Notice {
  std::string Summary;
  std::string Body;

  bool operator==(const Notice&) const = default;
};

// How many devices a body names before it says "and N more".
inline constexpr std::size_t kNamedDevices = 5;

// `text` with "&", "<" and ">" as entities, so markup shows literally.
std::string EscapeMarkup(std::string_view text);

// The notice for `fresh` (at least one device) found on `interfaceName` (may be empty):
// "2 new devices on wlan0", body "alpha.lan, 192.168.1.7" naming each by its hostname
// when known, else by its address.
Notice DescribeNewDevices(std::string_view interfaceName,
                          std::span<const service::DeviceInfo> fresh);

// The notice for a watched device that went offline or came back: "Kitchen Pi is
// offline", body "00:1e:c2:9e:28:6b, last at 192.168.1.7", naming the device by its
// label, else its hostname, else its MAC.
Notice DescribeWatched(const service::WatchedChange& change);

// Decides from the service's events what to announce and hands each notice to `send`.
// A tick of a continuous run announces its new devices (new, not gone) unless it is
// the run's first tick, the window has the focus or the user turned notices off; its
// watched devices that went offline or came back (device memory) get a notice each,
// on every tick, the first included, under the same focus and toggle.
// Starts enabled and unfocused.
//
// Threading: every method may be called from any thread. `send` is called from the
// thread delivering the scan results, outside the announcer's lock.
class NewDeviceAnnouncer final : public service::ScanObserver {
 public:
  using SendFn = std::function<void(const Notice& notice)>;
  explicit NewDeviceAnnouncer(SendFn send) : send_(std::move(send)) {}

  void SetFocused(bool focused);
  void SetEnabled(bool enabled);
  bool IsEnabled() const;

  void OnScanStarted(const service::ScanStarted& event) override;
  void OnScanComplete(const service::ScanComplete&) override {}
  void OnScanResults(const service::ScanResults& event) override;
  void OnScanStopped(const service::ScanStopped& event) override;
  void OnScanProgress(const service::ScanProgress&) override {}

 private:
  const SendFn send_;
  mutable std::mutex mu_;
  bool enabled_ = true;
  bool focused_ = false;
  // A run is under way and has delivered its first tick.
  bool pastFirstTick_ = false;
  std::string interface_;  // of the latest scan started
};

}  // namespace notify
