// The service's operations as the page calls them: JSON arguments in, JSON result or
// rejection text out.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gui/backend/app.h"

namespace backend {

// nullopt: no result (the page gets undefined); an error is the rejection text.
using CallResult = std::expected<std::optional<JSON>, std::string>;
// args is the JSON array of the call's arguments.
using Method = std::function<CallResult(const JSON& args)>;

// Every public operation of App but Startup, by name. Wrong argument counts or types
// are rejections, never exceptions.
std::map<std::string, Method> AppMethods(std::shared_ptr<App> app);

}  // namespace backend
