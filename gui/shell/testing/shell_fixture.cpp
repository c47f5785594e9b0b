// A window over a small test object, for driving the shell end to end without the
// scanning service: echo, failure, no result, and calls that emit many events.
#include <cstdio>
#include <string>

#include "gui/shell/shell.h"

namespace shell {
extern const std::span<const Asset> kFixturePage;
}

int main() {
  using shell::CallResult;
  using shell::JSON;
  auto sink = std::make_shared<std::shared_ptr<shell::EventSink>>();

  shell::Options options;
  options.Title = "Shell Fixture";
  options.AppID = "org.brenvale.BVXIPScanner.ShellFixture";
  options.IconAsset = "icon.svg";
  options.Width = 960;
  options.Height = 640;
  options.MinWidth = 700;
  options.MinHeight = 480;
  options.BackgroundColour = {15, 17, 23, 1};
  options.Assets = shell::kFixturePage;
  options.About = {"Shell Fixture", "fixture"};
  options.MethodPrefix = "backend.App.";
  // The page tests run app.js in a sandbox made with new Function.
  options.AllowEvalForTesting = true;
  // Written once by the hook, before any call runs.
  options.OnStartup = [sink](std::shared_ptr<shell::EventSink> events) { *sink = events; };
  options.Bind["Echo"] = [](const JSON& args) -> CallResult { return args; };
  options.Bind["Fail"] = [](const JSON& args) -> CallResult {
    return std::unexpected(args.empty() ? std::string("failed") : args[0].get<std::string>());
  };
  options.Bind["Nothing"] = [](const JSON&) -> CallResult { return std::nullopt; };
  options.Bind["Empty"] = [](const JSON&) -> CallResult { return JSON(nullptr); };
  // Chatter(call, count): emits "tick" (call, i) count times, then returns call.
  options.Bind["Chatter"] = [sink](const JSON& args) -> CallResult {
    const auto call = args.at(0).get<std::int64_t>();
    const auto count = args.at(1).get<std::int64_t>();
    for (std::int64_t i = 0; i < count; ++i) (*sink)->Emit("tick", {JSON(call), JSON(i)});
    return JSON(call);
  };
  // Tells a test driving the window from outside that the page has run, and the
  // classes the shell gave its root element.
  options.Bind["PageLoaded"] = [](const JSON& args) -> CallResult {
    const std::string classes = args.empty() ? "" : args[0].get<std::string>();
    std::fputs(("page loaded: " + classes + "\n").c_str(), stdout);
    std::fflush(stdout);
    return std::nullopt;
  };
  // Tells a test driving the window from outside what the page did ("menu open",
  // "export clicked"), so that it waits for that instead of for a guessed time.
  options.Bind["Note"] = [](const JSON& args) -> CallResult {
    const std::string text = args.empty() ? "" : args[0].get<std::string>();
    std::fputs(("note: " + text + "\n").c_str(), stdout);
    std::fflush(stdout);
    return std::nullopt;
  };
  options.Bind["Startup"] = [](const JSON&) -> CallResult { return JSON("must not be callable"); };

  if (auto run = shell::Run(std::move(options)); !run) {
    const std::string line = "Error: " + run.error().Message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return 0;
}
