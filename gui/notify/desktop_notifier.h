// Shows notices as desktop notifications through the desktop's notification service
// on the user's session bus.
//
//   notify::DesktopNotifier notifier({.AppName = "BVX IP Scanner", .Icon = "org.example.App"});
//   if (auto sent = notifier.Send({"2 new devices on wlan0", "alpha.lan, 192.168.1.7"}); !sent)
//     ... sent.error().Message() ...
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "base/error.h"
#include "gui/notify/new_devices.h"

namespace notify {

struct Sender {
  std::string AppName;  // shown by the server as the notice's origin
  std::string Icon;     // an icon name; also given as the desktop entry's name
};

// Threading: Send may be called from any thread, concurrently.
class DesktopNotifier {
 public:
  explicit DesktopNotifier(Sender sender);
  ~DesktopNotifier();  // sends what is still queued, then leaves the bus
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Hands the notice to the notification service without waiting for its answer. The
  // first call connects to the session bus named by DBUS_SESSION_BUS_ADDRESS, else the
  // one at $XDG_RUNTIME_DIR/bus; it never starts a bus. Fails when there is no bus.
  std::expected<void, base::Error> Send(const Notice& notice);

 private:
  struct Connection;
  const Sender sender_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace notify
