// Test tool: a notification service on a given bus that writes down each Notify it
// receives, one JSON object a line ({"app","icon","summary","body","hints"}), and
// answers with increasing ids. Prints "ready" once it owns the service's name; ends on
// SIGTERM or SIGINT, or when the bus goes away.
//
//   bvx-notification-recorder --address unix:path=/tmp/x/bus --output /tmp/x/notices.jsonl
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kInterfaceXML = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
  </interface>
</node>)";

struct Recorder {
  std::string Output;
  guint32 LastID = 0;
  GMainLoop* Loop = nullptr;
};

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* recorder = static_cast<Recorder*>(data);
  const std::string_view name = method;
  if (name == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    nlohmann::ordered_json record = {
        {"app", app}, {"icon", icon}, {"summary", summary}, {"body", body}};
    nlohmann::ordered_json hintNames = nlohmann::ordered_json::object();
    GVariantIter iter;
    g_variant_iter_init(&iter, hints);
    const gchar* key;
    GVariant* value;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        hintNames[key] = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    record["hints"] = hintNames;
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    std::ofstream(recorder->Output, std::ios::app) << record.dump() << '\n' << std::flush;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++recorder->LastID));
  } else if (name == "GetCapabilities") {
    const gchar* capabilities[] = {"body", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "CloseNotification") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "bvx-notification-recorder", "bvx", "0.1", "1.2"));
  }
}

gboolean Quit(gpointer data) {
  g_main_loop_quit(static_cast<Recorder*>(data)->Loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  Recorder recorder;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--address") address = argv[i + 1];
    if (flag == "--output") recorder.Output = argv[i + 1];
  }
  if (address.empty() || recorder.Output.empty()) {
    std::fprintf(stderr, "usage: %s --address BUS --output FILE\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "connecting to %s: %s\n", address.c_str(), error->message);
    g_error_free(error);
    return 1;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXML, nullptr);
  const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                    &vtable, &recorder, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (result != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "owning %s: %s\n", kName, error ? error->message : "name taken");
    g_clear_error(&error);
    return 1;
  }
  recorder.Loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, Quit, &recorder);
  g_unix_signal_add(SIGINT, Quit, &recorder);
  g_signal_connect_swapped(bus, "closed", G_CALLBACK(g_main_loop_quit), recorder.Loop);
  std::puts("ready");
  std::fflush(stdout);
  g_main_loop_run(recorder.Loop);
  g_main_loop_unref(recorder.Loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}
