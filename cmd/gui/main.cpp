// BVX IP Scanner: the desktop window over the scanning service.
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gui/backend/app.h"
#include "gui/backend/app_binding.h"
#include "gui/shell/shell.h"

namespace shell {
extern const std::span<const Asset> kFrontend;  // the page files, compiled in
}

namespace {

// The service's view of the shell: every emission goes to the page's outbox while
// the window lasts. Weak, because the window's bridge holds the service through its
// bound calls: a strong reference back would keep both alive past main.
class ShellContext final : public backend::Context {
 public:
  explicit ShellContext(std::weak_ptr<shell::EventSink> sink) : sink_(std::move(sink)) {}
  void Emit(std::string_view event, std::vector<backend::JSON> values) override {
    if (auto sink = sink_.lock()) sink->Emit(event, std::move(values));
  }

 private:
  std::weak_ptr<shell::EventSink> sink_;
};

shell::Options BuildOptions(const std::shared_ptr<backend::App>& app) {
  shell::Options options;
  options.Title = "BVX IP Scanner";
  options.Width = 960;
  options.Height = 640;
  options.MinWidth = 700;
  options.MinHeight = 480;
  options.BackgroundColour = {15, 17, 23, 1};
  options.Assets = shell::kFrontend;
  options.OnStartup = [app](std::shared_ptr<shell::EventSink> sink) {
    app->Startup(std::make_shared<ShellContext>(std::move(sink)));
  };
  for (auto& [name, method] : backend::AppMethods(app)) options.Bind.emplace(name, method);
  options.Mac.TitleBar = {
      .TitlebarAppearsTransparent = true,
      .HideTitle = true,
      .HideTitleBar = false,
      .FullSizeContent = true,
      .UseToolbar = true,
      .HideToolbarSeparator = true,
  };
  options.Mac.About = {"BVX IP Scanner", "v0.1.0 - Brenvale Network Scanner"};
  return options;
}

}  // namespace

int main() {
  auto app = backend::NewApp();
  // Run joins every page call and lets go of the window's references to `app` before
  // it returns; `app` then stops and joins its continuous scan as it goes, before any
  // static object is destroyed.
  if (auto run = shell::Run(BuildOptions(app)); !run) {
    // One write, so the line arrives whole.
    const std::string line = "Error: " + run.error().message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return 0;
}
