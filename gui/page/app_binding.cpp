#include "gui/page/app_binding.h"

#include <cmath>
#include <limits>

#include "gui/page/device_link.h"
#include "nic/ipv4_address.h"
#include "nic/mac_address.h"

namespace page {
namespace {

using Rejection = std::unexpected<std::string>;

std::string Ordinal(std::size_t index) { return std::to_string(index + 1); }

// Rejects a call whose argument list is not an array of exactly `count` values.
std::optional<std::string> CheckCount(std::string_view op, const JSON& args, std::size_t count) {
  if (!args.is_array()) return std::string(op) + ": arguments must be a list";
  if (args.size() != count) {
    return std::string(op) + ": expected " + std::to_string(count) + " argument" +
           (count == 1 ? "" : "s") + ", got " + std::to_string(args.size());
  }
  return std::nullopt;
}

std::expected<std::string, std::string> StringArg(std::string_view op, const JSON& args,
                                                  std::size_t index) {
  const JSON& value = args[index];
  if (!value.is_string()) {
    return Rejection(std::string(op) + ": argument " + Ordinal(index) + " must be a string");
  }
  return value.get<std::string>();
}

// A JSON integer, or a number with an integral value within the 64-bit range.
std::expected<std::int64_t, std::string> IntegerArg(std::string_view op, const JSON& args,
                                                    std::size_t index) {
  const JSON& value = args[index];
  const auto reject = [&] {
    return Rejection(std::string(op) + ": argument " + Ordinal(index) + " must be an integer");
  };
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return reject();
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(d) || std::trunc(d) != d || d < -kLimit || d >= kLimit) return reject();
    return static_cast<std::int64_t>(d);
  }
  return reject();
}

std::expected<bool, std::string> BoolArg(std::string_view op, const JSON& args, std::size_t index) {
  const JSON& value = args[index];
  if (!value.is_boolean()) {
    return Rejection(std::string(op) + ": argument " + Ordinal(index) + " must be true or false");
  }
  return value.get<bool>();
}

std::expected<nic::MacAddress, std::string> MacArg(std::string_view op, const JSON& args,
                                                   std::size_t index) {
  auto text = StringArg(op, args, index);
  if (!text) return Rejection(text.error());
  auto mac = nic::MacAddress::Parse(*text);
  if (!mac) return Rejection(std::string(op) + ": \"" + *text + "\" is not a MAC address");
  return *mac;
}

CallResult Done(std::expected<void, base::Error> result) {
  if (!result) return Rejection(result.error().Message());
  return std::nullopt;
}

template <class T>
CallResult ListResult(std::expected<std::vector<T>, base::Error> result) {
  if (!result) return Rejection(result.error().Message());
  return ToJSON(*result);
}

}  // namespace

std::map<std::string, Method> AppMethods(std::shared_ptr<service::App> app, LinkOpener open) {
  std::map<std::string, Method> methods;

  methods["GetInterfaces"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("GetInterfaces", args, 0)) return Rejection(*bad);
    return ListResult(app->GetInterfaces());
  };

  methods["ScanNetwork"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("ScanNetwork", args, 1)) return Rejection(*bad);
    auto name = StringArg("ScanNetwork", args, 0);
    if (!name) return Rejection(name.error());
    return ListResult(app->ScanNetwork(*name));
  };

  methods["StartContinuousScan"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("StartContinuousScan", args, 2)) return Rejection(*bad);
    auto name = StringArg("StartContinuousScan", args, 0);
    if (!name) return Rejection(name.error());
    auto interval = IntegerArg("StartContinuousScan", args, 1);
    if (!interval) return Rejection(interval.error());
    if (auto started = app->StartContinuousScan(*name, *interval); !started) {
      return Rejection(started.error().Message());
    }
    return std::nullopt;
  };

  methods["StopContinuousScan"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("StopContinuousScan", args, 0)) return Rejection(*bad);
    app->StopContinuousScan();
    return std::nullopt;
  };

  methods["CancelScan"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("CancelScan", args, 0)) return Rejection(*bad);
    app->CancelScan();
    return std::nullopt;
  };

  methods["IsContinuous"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("IsContinuous", args, 0)) return Rejection(*bad);
    return JSON(app->IsContinuous());
  };

  methods["ResolveHostname"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("ResolveHostname", args, 1)) return Rejection(*bad);
    auto text = StringArg("ResolveHostname", args, 0);
    if (!text) return Rejection(text.error());
    // Only an IPv4 address in dotted decimal has a name to look up.
    const auto ip = nic::IPv4Address::Parse(*text);
    return JSON(ip ? app->ResolveHostname(*ip) : std::string());
  };

  methods["ResolveVendor"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("ResolveVendor", args, 1)) return Rejection(*bad);
    auto text = StringArg("ResolveVendor", args, 0);
    if (!text) return Rejection(text.error());
    // The page's placeholder "-" and every text that is no hardware address have none.
    const auto mac = nic::ParseHardwareAddr(*text, nic::MacSyntax::kSeparatedOrBare);
    return JSON(mac ? app->ResolveVendor(*mac) : std::string());
  };

  methods["IsRemembering"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("IsRemembering", args, 0)) return Rejection(*bad);
    return JSON(app->IsRemembering());
  };

  methods["SetRemembering"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("SetRemembering", args, 1)) return Rejection(*bad);
    auto on = BoolArg("SetRemembering", args, 0);
    if (!on) return Rejection(on.error());
    return Done(app->SetRemembering(*on));
  };

  methods["GetRememberedDevices"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("GetRememberedDevices", args, 0)) return Rejection(*bad);
    auto devices = app->RememberedDevices();
    if (!devices) return Rejection(devices.error().Message());
    return ToJSON(*devices);
  };

  methods["SetLabel"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("SetLabel", args, 2)) return Rejection(*bad);
    auto mac = MacArg("SetLabel", args, 0);
    if (!mac) return Rejection(mac.error());
    auto label = StringArg("SetLabel", args, 1);
    if (!label) return Rejection(label.error());
    return Done(app->SetLabel(*mac, *label));
  };

  methods["SetWatch"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("SetWatch", args, 2)) return Rejection(*bad);
    auto mac = MacArg("SetWatch", args, 0);
    if (!mac) return Rejection(mac.error());
    auto watch = BoolArg("SetWatch", args, 1);
    if (!watch) return Rejection(watch.error());
    return Done(app->SetWatch(*mac, *watch));
  };

  methods["ForgetDevice"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("ForgetDevice", args, 1)) return Rejection(*bad);
    auto mac = MacArg("ForgetDevice", args, 0);
    if (!mac) return Rejection(mac.error());
    return Done(app->Forget(*mac));
  };

  methods["WakeDevice"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("WakeDevice", args, 1)) return Rejection(*bad);
    auto mac = MacArg("WakeDevice", args, 0);
    if (!mac) return Rejection(mac.error());
    return Done(app->Wake(*mac, ""));
  };

  methods["ImportDevices"] = [app](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("ImportDevices", args, 1)) return Rejection(*bad);
    auto devices = DevicesFromJSON(args[0], memory::Now());
    if (!devices) return Rejection("ImportDevices: " + devices.error());
    auto added = app->ImportDevices(*devices);
    if (!added) return Rejection(added.error().Message());
    return JSON(*added);
  };

  methods["OpenLink"] = [app, open = std::move(open)](const JSON& args) -> CallResult {
    if (auto bad = CheckCount("OpenLink", args, 1)) return Rejection(*bad);
    auto text = StringArg("OpenLink", args, 0);
    if (!text) return Rejection(text.error());
    auto link = ParseDeviceLink(*text);
    if (!link) return Rejection("OpenLink: " + link.error());
    // Only a page of a device the user sees in the list, never one a device pointed at.
    if (!app->IsScannedDevice(link->Host)) {
      return Rejection("OpenLink: " + link->Host.String() + " is not a device of the scan");
    }
    if (!open) return Rejection("OpenLink: links cannot be opened here");
    if (auto opened = open(link->URL()); !opened) return Rejection(opened.error());
    return std::nullopt;
  };

  return methods;
}

}  // namespace page
