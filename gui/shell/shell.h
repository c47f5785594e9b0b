// The desktop shell: one native window whose whole content is a web view showing
// the page files from memory, with one bound object's operations callable from page
// script and its events delivered to the page. One engine, one source per platform
// (shell_gtk_linux.cpp here).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "gui/shell/assets.h"
#include "gui/shell/bridge.h"

namespace shell {

// Components on a 0-255 scale.
struct RGBA {
  std::uint8_t R = 0, G = 0, B = 0, A = 255;
};

struct AboutInfo {
  std::string Title;    // headline of the About panel and of its menu entry
  std::string Message;  // body text
};

struct Options {
  std::string Title;
  int Width = 0;
  int Height = 0;
  int MinWidth = 0;
  int MinHeight = 0;
  int MaxWidth = 0;  // 0: no limit
  int MaxHeight = 0;
  RGBA BackgroundColour;
  // The site's files; must hold "index.html", the start page.
  std::span<const Asset> Assets;
  // Called once, on a task of its own, with the sink every event goes through.
  std::function<void(std::shared_ptr<EventSink>)> OnStartup;
  // The bound object's operations, by name; the page calls each as MethodPrefix + name.
  Methods Bind;
  // Dot-separated names ending in a dot, e.g. "backend.App.": the page finds the
  // operations at window.bvx.backend.App.
  std::string MethodPrefix;
  // The header bar shows no title text.
  bool HideTitle = false;
  // The menu's About entry; none when its title is empty.
  AboutInfo About;
  // Every page resource carries a Content-Security-Policy: scripts only from the
  // site's own files, no inline script or handler. This adds 'unsafe-eval', for a test
  // harness that evaluates the page's script text in a sandbox; inline scripts still
  // never run.
  bool AllowEvalForTesting = false;
};

// Opens the window and runs the event loop until the window is closed, the
// application quits or SIGINT/SIGTERM arrives. Fails when the window cannot be
// shown at all (no display, no start page, no usable method prefix).
std::expected<void, base::Error> Run(Options options);

}  // namespace shell
