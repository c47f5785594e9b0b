// The desktop shell: one native window whose whole content is a web view showing
// the page files from memory, with one bound object's operations callable from page
// script and its events delivered to the page. One engine, one source per platform
// (shell_gtk_linux.cpp here).
//
// The page draws the window's title strip. The shell marks the page's root element
// with the platform and the side the window buttons belong on, e.g.
// <html class="platform-linux buttons-right">, and answers the page's
// window.bvx.window.minimize(), .toggleMaximize(), .close() and .about(); a double
// click on a drag region toggles maximized. One instance per application id: a
// second launch raises the first window and exits.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
  // Reverse-DNS application id ("org.example.App"): the instance's name on the
  // session bus, the window's class and the icon's name. Empty: no single instance.
  std::string AppID;
  // Path in Assets of the icon (SVG or PNG), used when the icon theme has no icon
  // named AppID (e.g. before installation). Empty: none.
  std::string IconAsset;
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
  // The About panel, shown by the page's window.bvx.window.about().
  AboutInfo About;
  // Called on the window's thread each time the window gains or loses the keyboard
  // focus of the desktop. The window starts without it.
  std::function<void(bool focused)> OnFocusChanged;
  // Every page resource carries a Content-Security-Policy: scripts only from the
  // site's own files, no inline script or handler. This adds 'unsafe-eval', for a test
  // harness that evaluates the page's script text in a sandbox; inline scripts still
  // never run.
  bool AllowEvalForTesting = false;
};

// Hands `uri` to the desktop's default application for its scheme (the default browser
// for http and https), outside the window, which never navigates away from its page.
// Fails when the desktop has no such application or it cannot start. Any thread.
std::expected<void, base::Error> OpenWithDesktop(const std::string& uri);

// Opens the window and runs the event loop until the window is closed, the
// application quits or SIGINT/SIGTERM arrives. Fails when the window cannot be
// shown at all (no display, no start page, no usable method prefix).
std::expected<void, base::Error> Run(Options options);

}  // namespace shell
