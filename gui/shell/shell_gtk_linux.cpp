// The shell on GTK 3 with WebKitGTK 4.1: one application window whose whole
// content, title strip included, is one web view. The window keeps client-side
// decorations (resize borders, shadow) under a title bar of no height. Pages come from memory
// through the "bvx" URI scheme; page messages arrive through the "bvx" script message handler;
// results and events go back in batches evaluated on the main thread.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gui/shell/shell.h"

namespace shell {

namespace {

constexpr std::string_view kScheme = "bvx";
constexpr std::string_view kOrigin = "bvx://app/";
// Sent with every page resource: scripts and everything else only from the app's own
// files, so markup a name from the network smuggles in (an inline script, an event
// handler attribute, a javascript: address) never runs. Inline style stays allowed.
std::string ContentSecurityPolicy(bool allowEval) {
  return std::string("default-src 'self'; script-src 'self'") +
         (allowEval ? " 'unsafe-eval'" : "") +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}
constexpr std::string_view kStartPage = "bvx://app/index.html";
constexpr std::string_view kReservedFolder = "_bvx/";
constexpr std::string_view kMethodsToken = "/*BVX_METHODS*/[]";
constexpr std::string_view kPrefixToken = "/*BVX_PREFIX*/''";
#ifdef BVX_ALLOW_AUTOMATION
constexpr const char* kAutomationName = "bvx-ipscanner";
#endif

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Owns one GObject reference.
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
// Owns a string allocated by GLib.
using GChars = std::unique_ptr<char, GFree>;

void PaintBackground(GtkWidget* widget, RGBA colour) {
  const std::string css = "window { background-color: rgb(" + std::to_string(colour.R) + "," +
                          std::to_string(colour.G) + "," + std::to_string(colour.B) + "); }";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// GTK's own dialogs (the file chooser, About) follow the page's dark palette.
gboolean PreferDarkTheme(gpointer) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return G_SOURCE_REMOVE;
}

const Asset* FindAsset(std::span<const Asset> assets, std::string_view path) {
  for (const auto& asset : assets)
    if (asset.Path == path) return &asset;
  return nullptr;
}

// One or more script identifiers, each followed by a dot: "backend.App.".
bool IsMethodPrefix(std::string_view prefix) {
  if (!prefix.ends_with('.')) return false;
  bool atStart = true;
  for (char c : prefix) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (c == '.') {
      if (atStart) return false;  // an empty name
      atStart = true;
    } else if (letter || (digit && !atStart)) {
      atStart = false;
    } else {
      return false;
    }
  }
  return true;
}

// WebKit runs the page's web process inside bubblewrap, and when bubblewrap cannot set up
// its namespaces (no user namespaces for this user; a chroot whose root is not a mount
// point) WebKit aborts the whole program. A trial run of bubblewrap with the namespaces
// WebKit asks for finds that first and says why. WebKit's own switch that runs the page
// unsandboxed skips the trial, as it skips the sandbox.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";  // the path WebKit runs
constexpr const char* kNoSandbox = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

std::expected<void, base::Error> CheckPageSandbox() {
  if (const char* off = g_getenv(kNoSandbox); off != nullptr && std::string_view(off) != "0")
    return {};
  const std::string context = "the page's sandbox cannot start";
  if (!g_file_test(kBubblewrap, G_FILE_TEST_IS_EXECUTABLE))
    return std::unexpected(base::Error(context + ": " + kBubblewrap + " is missing (bubblewrap)"));
  // Only what /usr/bin/true needs is bound: binding all of / would also bind every mount
  // under it, and one that goes away meanwhile (a network namespace's, say) fails the run.
  const char* argv[] = {kBubblewrap,     "--unshare-pid",
                        "--unshare-ipc", "--unshare-uts",
                        "--unshare-net", "--die-with-parent",
                        "--ro-bind",     "/usr",
                        "/usr",          "--ro-bind-try",
                        "/lib",          "/lib",
                        "--ro-bind-try", "/lib64",
                        "/lib64",        "--proc",
                        "/proc",         "--dev",
                        "/dev",          "--",
                        "/usr/bin/true", nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                   nullptr, nullptr, &errors, &status, &error);
  GChars ownedErrors(errors);
  if (!ran) {
    std::string reason = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(base::Error(context + ": running " + kBubblewrap + ": " + reason));
  }
  if (g_spawn_check_wait_status(status, nullptr)) return {};
  std::string reason = ownedErrors ? ownedErrors.get() : "";
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  if (reason.empty()) reason = std::string(kBubblewrap) + " failed";
  return std::unexpected(base::Error(
      context + ": " + reason + " (it needs user namespaces, and a root file system that is a " +
      "mount point; " + kNoSandbox + "=1 runs the page without it)"));
}

std::string DownloadsFolder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  return (std::filesystem::path(g_get_home_dir()) / "Downloads").string();
}

class Window {
 public:
  explicit Window(Options options) : options_(std::move(options)) {}

  // Checks the options and the display; false when the window cannot be shown.
  std::expected<void, base::Error> Prepare();
  // Runs the application until its window is gone: the first instance builds the
  // window, a later one raises the first instance's window and returns.
  int RunApplication();
  void Close() {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }
  void TearDown();

 private:
  // Page serving.
  static void ServeRequest(WebKitURISchemeRequest* request, gpointer self);
  std::optional<std::string> Resource(std::string_view path, std::string_view& mime) const;

  // Page messages and the outbox.
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
  static gboolean DrainOutbox(gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
  void BeginDrag();

  // Policies.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
    return TRUE;
  }
  static void OnViewClose(WebKitWebView*, gpointer self) { static_cast<Window*>(self)->Close(); }

  // Downloads.
  static void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer self);

  // Window furniture.
  static void OnActivate(GApplication*, gpointer self);
  void BuildWindow(GtkApplication* application);
  void SetIcon();
  void HideTitleBar();
  std::string PlatformScript() const;
  void ShowAbout();
  void OnWindowAction(Incoming action);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static void OnActiveChanged(GObject* window, GParamSpec*, gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self) {
    static_cast<Window*>(self)->window_ = nullptr;
  }
  static gboolean OnSignal(gpointer self) {
    static_cast<Window*>(self)->Close();
    return G_SOURCE_CONTINUE;
  }

#ifdef BVX_ALLOW_AUTOMATION
  static void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self);
  static WebKitWebView* OnAutomationCreateView(WebKitAutomationSession*, gpointer self) {
    return static_cast<Window*>(self)->view_;
  }
#endif

  Options options_;
  std::shared_ptr<Bridge> bridge_;
  GRef<WebKitWebContext> context_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  GRef<GdkPixbuf> icon_;  // the icon from IconAsset, when the theme has none
  // The last primary button press on the view, for starting a window drag.
  struct Press {
    gint Button = 0;
    gint RootX = 0;
    gint RootY = 0;
    guint32 Time = 0;
  } lastPress_;
};

std::optional<std::string> Window::Resource(std::string_view path, std::string_view& mime) const {
  if (path.starts_with(kReservedFolder)) {
    const Asset* script = FindAsset(kBridgeScripts, path.substr(kReservedFolder.size()));
    if (!script) return std::nullopt;
    mime = script->MIMEType;
    std::string text(script->Data);
    if (script->Path == "bridge.js") {
      const auto at = text.find(kMethodsToken);
      JSON names = JSON::array();
      for (auto& name : bridge_->MethodNames()) names.push_back(std::move(name));
      if (at != std::string::npos) text.replace(at, kMethodsToken.size(), Bridge::Encode(names));
      const auto prefixAt = text.find(kPrefixToken);
      if (prefixAt != std::string::npos) {
        text.replace(prefixAt, kPrefixToken.size(), Bridge::Encode(JSON(bridge_->MethodPrefix())));
      }
    }
    return text;
  }
  if (path.empty()) path = "index.html";
  const Asset* asset = FindAsset(options_.Assets, path);
  if (!asset) return std::nullopt;
  mime = asset->MIMEType;
  return std::string(asset->Data);
}

void Window::ServeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Window*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view mime;
  std::optional<std::string> body;
  if (uri.starts_with(kOrigin)) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with('/')) path.remove_prefix(1);
    body = self->Resource(path, mime);
  }
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new(body->data(), size);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  const std::string contentType(mime);
  webkit_uri_scheme_response_set_content_type(response.get(), contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              ContentSecurityPolicy(self->options_.AllowEvalForTesting).c_str());
  // Takes over the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void Window::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                             gpointer data) {
  auto* self = static_cast<Window*>(data);
  // Only the app's own page may talk to the service.
  const char* page = webkit_web_view_get_uri(self->view_);
  if (!page || !std::string_view(page).starts_with(kOrigin)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GChars text(jsc_value_to_string(value));
  const Incoming incoming = self->bridge_->Receive(text.get());
  if (incoming == Incoming::kDrag)
    self->BeginDrag();
  else
    self->OnWindowAction(incoming);
}

void Window::OnWindowAction(Incoming action) {
  switch (action) {
    case Incoming::kMinimize:
      gtk_window_iconify(GTK_WINDOW(window_));
      break;
    case Incoming::kToggleMaximize:
      if (gtk_window_is_maximized(GTK_WINDOW(window_)))
        gtk_window_unmaximize(GTK_WINDOW(window_));
      else
        gtk_window_maximize(GTK_WINDOW(window_));
      break;
    case Incoming::kClose:
      Close();
      break;
    case Incoming::kAbout:
      ShowAbout();
      break;
    default:
      break;
  }
}

gboolean Window::DrainOutbox(gpointer data) {
  auto* self = static_cast<Window*>(data);
  const std::string batch = self->bridge_->Drain();
  if (!batch.empty()) {
    const std::string script = "window.bvx&&window.bvx._deliver(" + batch + ");";
    webkit_web_view_evaluate_javascript(self->view_, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void Window::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<Window*>(data)->bridge_->PageLoading();
}

gboolean Window::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    self->lastPress_ = {static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                        static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;  // the page still sees every press
}

void Window::BeginDrag() {
  if (lastPress_.Button == 0) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), lastPress_.Button, lastPress_.RootX,
                             lastPress_.RootY, lastPress_.Time);
  lastPress_ = {};
}

gboolean Window::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const std::string_view uri = webkit_uri_request_get_uri(request);
      if (uri.starts_with(kOrigin)) {
        webkit_policy_decision_use(decision);
      } else if (uri.starts_with("blob:bvx://app/") || uri.starts_with("data:")) {
        // The page's exports: an in-memory file handed to a download link.
        webkit_policy_decision_download(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_download(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void Window::OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), data);
}

#ifdef BVX_ALLOW_AUTOMATION
// Test variant: saves without asking, never replacing a file:
// name.ext, then "name (1).ext", "name (2).ext", ...
gboolean Window::OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  namespace fs = std::filesystem;
  const fs::path folder = DownloadsFolder();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const fs::path name = fs::path(suggested && *suggested ? suggested : "download").filename();
  fs::path target = folder / name;
  for (int n = 1; fs::exists(target) && n < 10000; ++n)
    target = folder /
             (name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string());
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, target.c_str());
  return TRUE;
}
#else
gboolean Window::OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* self = static_cast<Window*>(data);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save File", GTK_WINDOW(self->window_), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_folder(files, DownloadsFolder().c_str());
  gtk_file_chooser_set_current_name(files, suggested && *suggested ? suggested : "download");
  g_object_ref(download);
  // Answered later: the download waits until a destination is set or it is cancelled.
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer download) {
                     auto* transfer = static_cast<WebKitDownload*>(download);
                     GChars path;
                     if (response == GTK_RESPONSE_ACCEPT)
                       path.reset(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                     if (path) {
                       // The user confirmed any replacement in the dialog.
                       webkit_download_set_allow_overwrite(transfer, TRUE);
                       webkit_download_set_destination(transfer, path.get());
                     } else {
                       webkit_download_cancel(transfer);
                     }
                     g_object_unref(transfer);
                     g_object_unref(dialog);
                   }),
                   download);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}
#endif

void Window::ShowAbout() {
  const AboutInfo& about = options_.About;
  if (about.Title.empty()) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                             GTK_BUTTONS_OK, "%s", about.Title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", about.Message.c_str());
  // The application's icon above the text.
  GtkWidget* image = nullptr;
  if (icon_) {
    GRef<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(icon_.get(), 64, 64, GDK_INTERP_BILINEAR));
    image = gtk_image_new_from_pixbuf(scaled.get());
  } else if (!options_.AppID.empty()) {
    image = gtk_image_new_from_icon_name(options_.AppID.c_str(), GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(image), 64);
  }
  if (image) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(area), image, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(area), image, 0);
    gtk_widget_show(image);
  }
  const std::string title = "About " + about.Title;
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

gboolean Window::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK) return FALSE;
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (key != GDK_KEY_q && key != GDK_KEY_w) return FALSE;
  static_cast<Window*>(data)->Close();  // one window: quitting and closing both end the run
  return TRUE;
}

void Window::OnActiveChanged(GObject* window, GParamSpec*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (self->options_.OnFocusChanged) {
    self->options_.OnFocusChanged(gtk_window_is_active(GTK_WINDOW(window)));
  }
}

void Window::HideTitleBar() {
  // A title bar that is never shown: the window stays client-side decorated (resize
  // borders and shadow) while the page draws the title strip.
  GtkWidget* bar = gtk_event_box_new();
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(window_), bar);
}

void Window::SetIcon() {
  if (options_.AppID.empty()) return;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (gtk_icon_theme_has_icon(theme, options_.AppID.c_str())) {
    gtk_window_set_default_icon_name(options_.AppID.c_str());
    return;
  }
  // Not installed: the icon from the page's files.
  const Asset* asset = FindAsset(options_.Assets, options_.IconAsset);
  if (!asset) return;
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  gdk_pixbuf_loader_set_size(loader.get(), 128, 128);
  const bool loaded =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(asset->Data.data()),
                              asset->Data.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!loaded) return;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
    icon_.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
    gtk_window_set_default_icon(pixbuf);
  }
}

// Marks the page's root element before any of the page runs: the platform, and the
// side the window buttons go on by the user's gtk-decoration-layout
// ("close,minimize:menu" puts them left).
std::string Window::PlatformScript() const {
  GChars layout;
  g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
  const std::string_view text = layout ? layout.get() : ":minimize,maximize,close";
  const std::string_view left = text.substr(0, std::min(text.find(':'), text.size()));
  const bool buttonsLeft = left.find("close") != std::string_view::npos ||
                           left.find("maximize") != std::string_view::npos ||
                           left.find("minimize") != std::string_view::npos;
  return std::string("document.documentElement.classList.add('platform-linux', '") +
         (buttonsLeft ? "buttons-left" : "buttons-right") + "');";
}

void Window::OnActivate(GApplication* application, gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (self->window_) {
    // Another launch: raise the window this instance already shows.
    gtk_window_present(GTK_WINDOW(self->window_));
    return;
  }
  self->BuildWindow(GTK_APPLICATION(application));
}

#ifdef BVX_ALLOW_AUTOMATION
void Window::OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationName);
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationCreateView), data);
}
#endif

std::expected<void, base::Error> Window::Prepare() {
  if (!FindAsset(options_.Assets, "index.html"))
    return std::unexpected(base::Error("no start page: index.html is missing"));
  if (!IsMethodPrefix(options_.MethodPrefix))
    return std::unexpected(base::Error("method prefix \"" + options_.MethodPrefix +
                                       "\": expected dot-separated names ending in a dot"));
  if (auto sandbox = CheckPageSandbox(); !sandbox)
    return std::unexpected(base::Error::Wrap("opening the window", sandbox.error()));
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(base::Error("opening the window: no display available"));
  g_set_application_name(options_.Title.c_str());
  if (!options_.AppID.empty()) {
    if (!g_application_id_is_valid(options_.AppID.c_str()))
      return std::unexpected(
          base::Error("application id \"" + options_.AppID + "\": expected a reverse-DNS name"));
    // The window's class (WM_CLASS) is the application id, as the desktop entry's
    // StartupWMClass says, so docks and task switchers find the entry and its icon.
    gdk_set_program_class(options_.AppID.c_str());
  }
  return {};
}

int Window::RunApplication() {
#ifdef BVX_ALLOW_AUTOMATION
  // The test variant: parallel test runs must never meet on a shared session bus.
  constexpr GApplicationFlags kFlags = G_APPLICATION_NON_UNIQUE;
#else
  constexpr GApplicationFlags kFlags = G_APPLICATION_DEFAULT_FLAGS;
#endif
  const char* id = options_.AppID.empty() ? nullptr : options_.AppID.c_str();
  GRef<GtkApplication> application(gtk_application_new(id, id ? kFlags : G_APPLICATION_NON_UNIQUE));
  g_signal_connect(application.get(), "activate", G_CALLBACK(OnActivate), this);
  g_unix_signal_add(SIGINT, OnSignal, this);
  g_unix_signal_add(SIGTERM, OnSignal, this);
  return g_application_run(G_APPLICATION(application.get()), 0, nullptr);
}

void Window::BuildWindow(GtkApplication* application) {
  bridge_ = Bridge::Create(std::move(options_.Bind), options_.MethodPrefix, [this] {
    // Any thread: the outbox is drained on the main loop, in order.
    g_idle_add_full(G_PRIORITY_DEFAULT, DrainOutbox, this, nullptr);
  });

  // Ephemeral: nothing of the session reaches the disk.
  context_.reset(webkit_web_context_new_ephemeral());
  WebKitWebContext* context = context_.get();
  // The page shows names that hosts on the network chose: its web process runs in
  // bubblewrap's sandbox (no network, a read-only view of the system, of the home folder
  // only a few settings and caches).
  // Set before the first web view exists, as WebKit requires.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme.data(), ServeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), this);
#ifdef BVX_ALLOW_AUTOMATION
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(OnAutomationStarted), this);
  constexpr gboolean kAutomated = TRUE;
#else
  constexpr gboolean kAutomated = FALSE;
#endif

  // Software rendering starts faster and needs far less memory here.
  GRef<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  // The page plays no media and keeps no pages for going back: the web process need
  // not set up media playback, audio, WebGL, WebRTC or the page cache.
  webkit_settings_set_enable_media(settings.get(), FALSE);
  webkit_settings_set_enable_mediasource(settings.get(), FALSE);
  webkit_settings_set_enable_media_stream(settings.get(), FALSE);
  webkit_settings_set_enable_encrypted_media(settings.get(), FALSE);
  webkit_settings_set_enable_webaudio(settings.get(), FALSE);
  webkit_settings_set_enable_webgl(settings.get(), FALSE);
  webkit_settings_set_enable_webrtc(settings.get(), FALSE);
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);

  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-received::bvx", G_CALLBACK(OnScriptMessage),
                   this);
  webkit_user_content_manager_register_script_message_handler(content.get(), "bvx");
  const std::string platform = PlatformScript();
  WebKitUserScript* marks =
      webkit_user_script_new(platform.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), marks);
  webkit_user_script_unref(marks);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                       settings.get(), "user-content-manager", content.get(),
                                       "is-controlled-by-automation", kAutomated, nullptr));

  const GdkRGBA background{options_.BackgroundColour.R / 255.0, options_.BackgroundColour.G / 255.0,
                           options_.BackgroundColour.B / 255.0, 1.0};
  // The view is never transparent: the colour is painted opaque whatever its alpha.
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "close", G_CALLBACK(OnViewClose), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(OnButtonPress), this);

  // The page starts loading before the window is built: its web process then starts
  // while this one sets up the window. Nothing of the page reaches the bridge before
  // this function returns to the main loop.
  bridge_->Start(std::move(options_.OnStartup));
  webkit_web_view_load_uri(view_, kStartPage.data());

  window_ = gtk_application_window_new(application);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
  gtk_window_set_title(GTK_WINDOW(window_), options_.Title.c_str());
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  PaintBackground(window_, options_.BackgroundColour);
  SetIcon();
  HideTitleBar();
  // Sizes are the page's: the window has no title bar of its own.
  gtk_widget_set_size_request(GTK_WIDGET(view_), options_.MinWidth, options_.MinHeight);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.Width, options_.Height);
  if (options_.MaxWidth > 0 && options_.MaxHeight > 0) {
    GdkGeometry limits{};
    limits.max_width = options_.MaxWidth;
    limits.max_height = options_.MaxHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MAX_SIZE);
  }
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(OnActiveChanged), this);

  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  // Switching the theme reloads it, tens of milliseconds: done once the window is up,
  // while the page's web process is still starting.
  g_idle_add_full(G_PRIORITY_LOW, PreferDarkTheme, this, nullptr);
}

void Window::TearDown() {
  // Tasks still running must no longer reach this window.
  if (bridge_) bridge_->Detach();
  // Pending drains and the signal watches all carry this window as their data.
  while (g_source_remove_by_user_data(this)) {
  }
  if (window_) gtk_widget_destroy(window_);
  // The window is gone from the screen; wait for the calls still running, so none
  // outlives the service it calls into.
  if (bridge_) bridge_->Shutdown();
}

}  // namespace

std::expected<void, base::Error> OpenWithDesktop(const std::string& uri) {
  GError* error = nullptr;
  // GIO finds the handler of the scheme in the desktop's settings (mimeapps.list) and
  // starts it as its own process.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string reason = error ? error->message : "no application opens it";
  g_clear_error(&error);
  return std::unexpected(base::Error("opening " + uri + ": " + reason));
}

std::expected<void, base::Error> Run(Options options) {
  Window window(std::move(options));
  if (auto prepared = window.Prepare(); !prepared) return prepared;
  const int status = window.RunApplication();
  window.TearDown();
  if (status != 0)
    return std::unexpected(base::Error("running the window: the application ended with status " +
                                       std::to_string(status)));
  return {};
}

}  // namespace shell
