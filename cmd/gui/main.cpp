// BVX IP Scanner: the desktop window over the scanning service.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gui/page/app_binding.h"
#include "gui/page/page_events.h"
#include "gui/shell/shell.h"
#include "service/app.h"

namespace shell {
extern const std::span<const Asset> kFrontend;  // the page files, compiled in
}

namespace {

shell::Options BuildOptions(const std::shared_ptr<service::App>& app) {
  shell::Options options;
  options.Title = "BVX IP Scanner";
  options.AppID = BVX_APP_ID;
  options.IconAsset = BVX_APP_ID ".svg";
  options.Width = 960;
  options.Height = 640;
  options.MinWidth = 700;
  options.MinHeight = 480;
  options.BackgroundColour = {15, 17, 23, 1};
  options.Assets = shell::kFrontend;
  options.OnStartup = [app](std::shared_ptr<shell::EventSink> sink) {
    // Every service event goes to the page's outbox, under the page's name, while the
    // window lasts. Weak, because the window's bridge holds the service through its
    // bound calls: a strong reference back would keep both alive past main.
    app->Startup(std::make_shared<page::EventForwarder>(
        [weakSink = std::weak_ptr<shell::EventSink>(sink)](std::string_view name,
                                                           std::vector<page::JSON> values) {
          if (auto sink = weakSink.lock()) sink->Emit(name, std::move(values));
        }));
  };
  options.MethodPrefix = page::kMethodPrefix;
  for (auto& [name, method] : page::AppMethods(app)) options.Bind.emplace(name, method);
  options.About = {"BVX IP Scanner", "v0.1.0 - Brenvale Network Scanner"};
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
