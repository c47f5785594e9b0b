// One GDBus connection to the session bus, made on first use; Notify calls are sent
// without asking for a reply, so no main loop has to run on the sending thread.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "gui/notify/desktop_notifier.h"

namespace notify {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Where the session bus is, without GLib's fallback of launching one for the display.
std::expected<std::string, base::Error> SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const auto socket = std::filesystem::path(runtime) / "bus";
    std::error_code ignored;
    if (std::filesystem::exists(socket, ignored)) return "unix:path=" + socket.string();
  }
  return std::unexpected(base::Error("no session bus: DBUS_SESSION_BUS_ADDRESS is not set"));
}

// GLib refuses text that is not UTF-8 with a critical warning, and servers show
// "[Invalid UTF-8]" in place of all of it: bad bytes become U+FFFD instead.
std::string ValidUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string Message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

struct DesktopNotifier::Connection {
  std::mutex Mu;
  GDBusConnection* Bus = nullptr;  // owned; made by the first Send

  ~Connection() {
    if (!Bus) return;
    // Queued calls go out before the connection ends.
    g_dbus_connection_flush_sync(Bus, nullptr, nullptr);
    g_object_unref(Bus);
  }
};

DesktopNotifier::DesktopNotifier(Sender sender)
    : sender_(std::move(sender)), connection_(std::make_unique<Connection>()) {}

DesktopNotifier::~DesktopNotifier() = default;

std::expected<void, base::Error> DesktopNotifier::Send(const Notice& notice) {
  std::lock_guard lock(connection_->Mu);
  if (!connection_->Bus) {
    auto address = SessionBusAddress();
    if (!address)
      return std::unexpected(base::Error::Wrap("sending a notification", address.error()));
    GError* error = nullptr;
    connection_->Bus = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_->Bus) {
      return std::unexpected(
          base::Error("sending a notification: connecting to " + *address + ": " + Message(error)));
    }
    // The connection is ours to end; the bus going away must not end the program.
    g_dbus_connection_set_exit_on_close(connection_->Bus, FALSE);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(sender_.Icon.c_str()));
  const std::string summary = ValidUtf8(notice.Summary);
  const std::string body = ValidUtf8(notice.Body);
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
  GVariant* arguments =
      g_variant_new("(susssasa{sv}i)", sender_.AppName.c_str(), 0u, sender_.Icon.c_str(),
                    summary.c_str(), body.c_str(), nullptr, &hints, -1);
  // No callback: sent as a message that expects no reply.
  g_dbus_connection_call(connection_->Bus, kService, kPath, kService, "Notify", arguments, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace notify
