// The service's operations as the page calls them: JSON arguments in, JSON result or
// rejection text out.
//
//   auto methods = page::AppMethods(app);
//   page::CallResult r = methods.at("ScanNetwork")(page::JSON::array({"eth0"}));
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/page/json.h"
#include "service/app.h"

namespace page {

// The prefix the page calls the operations under: window.bvx.backend.App.<name>
// becomes a call of "backend.App.<name>".
inline constexpr std::string_view kMethodPrefix = "backend.App.";

// nullopt: no result (the page gets undefined); an error is the rejection text.
using CallResult = std::expected<std::optional<JSON>, std::string>;
// args is the JSON array of the call's arguments.
using Method = std::function<CallResult(const JSON& args)>;

// Opens an address outside the window, in the desktop's default browser; the error, the
// call's rejection, says why it could not ("opening URL: ..."). Called on the call's thread.
using LinkOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// Every public operation of App but Startup, by name, and OpenLink(url): a device's own
// web page (ParseDeviceLink), whose host the service's scan found (IsScannedDevice), is
// handed to `open` as DeviceLink::URL writes it; anything else is rejected, as is every
// link when there is no `open`. Wrong argument counts or types are rejections, never
// exceptions.
std::map<std::string, Method> AppMethods(std::shared_ptr<service::App> app, LinkOpener open = {});

}  // namespace page
