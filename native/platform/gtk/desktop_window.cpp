/*
 * Builds a GTK window around one WebKit view and lets any thread drive it, although the widgets
 * are touched on the creating thread alone. Calls from other threads are queued on GLib's main
 * loop as a UiCall and mostly waited for; ask() adds the answer and turns a destroyed window or an
 * ended loop into an error text. GTK and WebKit signals come in through DesktopWindowSignals and
 * leave as window events or page load reports. The flags destroyed_ and loop_ended_ tie this
 * together: the first guards the widget pointers, the second frees waiting threads. The mutex
 * covers only the two callbacks.
 */
#include "platform/desktop_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <utility>

namespace tamrix::platform {
namespace {

constexpr const char* kDestroyedText = "The window has been destroyed";
constexpr const char* kLoopEndedText = "The window's event loop has ended";

// What crosses to the UI thread: the work and the news that it ran.
struct UiCall {
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
};

// Runs the work without holding the call's mutex, then sets the flag under it, so a waiter cannot
// miss the change between testing the flag and going to sleep. G_SOURCE_REMOVE makes this a
// one-time source, after which GLib calls release_ui_call.
gboolean run_ui_call(gpointer data) {
  auto& call = *static_cast<std::shared_ptr<UiCall>*>(data);
  call->work();
  {
    std::lock_guard lock(call->mutex);
    call->done = true;
  }
  call->done_signal.notify_all();
  return G_SOURCE_REMOVE;
}

// Takes back the pointer released in post_to_ui; the temporary unique_ptr deletes the heap-held
// shared_ptr at the end of the statement. GLib calls this when the source is destroyed, whether or
// not it ran.
void release_ui_call(gpointer data) { std::unique_ptr<std::shared_ptr<UiCall>>(static_cast<std::shared_ptr<UiCall>*>(data)); }

// GLib's C callbacks get a plain pointer; the source owns this copy and frees it when done.
void post_to_ui(std::shared_ptr<UiCall> call) {
  // Default priority rather than the usual idle priority, so that queued calls do not wait behind
  // redrawing and other idle work.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_ui_call, std::make_unique<std::shared_ptr<UiCall>>(std::move(call)).release(),
                  release_ui_call);
}

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The launch address carries the token in its query; reports never show a query.
std::string without_query(const char* uri) {
  if (uri == nullptr) return {};
  std::string text(uri);
  if (const auto query = text.find('?'); query != std::string::npos) text.resize(query);
  return text;
}

// The origin must come without a trailing "/". A prefix test alone is not enough: with an origin
// ending in ":80", an address containing ":8080/" also starts with it, but the next character is
// "8" and not "/", so it is refused.
bool same_origin(const std::string& uri, const std::string& origin) {
  return uri == origin || (uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/');
}

}  // namespace

// The C signal handlers, with access to the window's private members.
struct DesktopWindowSignals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<DesktopWindow*>(self)->close_requested();
    return TRUE;  // the handler decides; the window stays until it is destroyed
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<DesktopWindow*>(self)->resized();
    // FALSE lets GTK go on with its own handling of the event, which it needs to lay out the
    // window.
    return FALSE;
  }

  // The web view shows only the interface: other addresses and new windows are refused (the
  // page opens outside links through the core, which checks them).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto& window = *static_cast<DesktopWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      // TRUE tells WebKit that the decision has been made here; FALSE at the end leaves it to
      // WebKit's default handling.
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      if (uri == nullptr || !same_origin(uri, window.origin_)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    static_cast<DesktopWindow*>(self)->report({true, without_query(webkit_web_view_get_uri(view))});
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    std::string detail = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (uri != nullptr) detail += " (" + without_query(uri) + ")";
    static_cast<DesktopWindow*>(self)->report({false, detail});
    // Left unhandled, so WebKit shows its own error page.
    return FALSE;
  }

  // A crashed page process takes the interface with it; open it again.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
    auto& window = *static_cast<DesktopWindow*>(self);
    window.report({false, "The page's process ended; reopening the interface"});
    // Tested after the report, because the reporter runs on this same thread and could have
    // destroyed the window. The launch address is empty until show_page() has run.
    if (!window.destroyed_ && !window.launch_url_.empty()) webkit_web_view_load_uri(view, window.launch_url_.c_str());
  }
};

void DesktopWindow::report(const PageLoadReport& report) {
  std::function<void(const PageLoadReport&)> reporter;
  {
    // The reporter is copied under the lock and called outside it, so it may itself call
    // set_page_load_reporter() without deadlocking.
    std::lock_guard lock(mutex_);
    reporter = page_load_reporter_;
  }
  if (reporter) reporter(report);
}

bool DesktopWindow::open_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset. With neither display named, GTK is not initialised at all;
  // otherwise gtk_init_check reports failure instead of ending the process as gtk_init would.
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return false;
  return gtk_init_check(nullptr, nullptr) == TRUE;
}

std::shared_ptr<DesktopWindow> DesktopWindow::create(const DesktopWindowOptions& options) {
  return std::make_shared<DesktopWindow>(PrivateTag{}, options);
}

// Records the calling thread as the UI thread for good; run_on_ui() and the destructor compare
// against it.
DesktopWindow::DesktopWindow(PrivateTag, const DesktopWindowOptions& options) : ui_thread_(std::this_thread::get_id()) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(options.default_size.width),
                              static_cast<int>(options.default_size.height));
  GdkGeometry limits{};
  limits.min_width = static_cast<int>(options.minimum_size.width);
  limits.min_height = static_cast<int>(options.minimum_size.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);

  const std::string data_dir = options.web_data_dir.string();
  const std::string cache_dir = (options.web_data_dir / "cache").string();
  // The data manager and the context are released when the constructor returns; the view keeps the
  // context alive, and the context keeps the manager.
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  // One page process for the one page.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));

  // The low-resource profile: no GPU work.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // The container takes over the view's floating reference, so destroying the window later
  // destroys the view too.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The handlers receive a bare pointer to this object, which does not keep it alive.
  g_signal_connect(window_, "delete-event", G_CALLBACK(DesktopWindowSignals::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(DesktopWindowSignals::on_configure), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(DesktopWindowSignals::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(DesktopWindowSignals::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(DesktopWindowSignals::on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(DesktopWindowSignals::on_web_process_terminated), this);
}

DesktopWindow::~DesktopWindow() {
  // Only the UI thread may touch the widgets; by now the loop has ended or never ran.
  if (!destroyed_.exchange(true) && window_ != nullptr && std::this_thread::get_id() == ui_thread_) {
    gtk_widget_destroy(window_);
  }
}

bool DesktopWindow::run_on_ui(std::function<void()> work) {
  // Queuing from the UI thread and then waiting would block the very loop that has to run the
  // work.
  if (std::this_thread::get_id() == ui_thread_) {
    work();
    return true;
  }
  if (loop_ended_) return false;
  auto call = std::make_shared<UiCall>();
  call->work = std::move(work);
  post_to_ui(call);
  // A call made before run() has started waits here until the loop gets to it. Once the loop has
  // ended, the wait notices within about 100 ms and gives up, but work that has already run still
  // counts as done.
  std::unique_lock lock(call->mutex);
  // The loop may end with the call still queued; look again now and then rather than wait forever.
  while (!call->done_signal.wait_for(lock, std::chrono::milliseconds(100), [&] { return call->done; })) {
    if (loop_ended_) return false;
  }
  return true;
}

template <class T>
Expected<T, std::string> DesktopWindow::ask(std::function<T()> question) {
  // Shared rather than a local, because the caller may give up while the queued work still refers
  // to it.
  auto answer = std::make_shared<std::optional<T>>();
  const bool ran = run_on_ui([this, answer, question = std::move(question)] {
    if (!destroyed_) *answer = question();
  });
  if (!ran) return fail(std::string(kLoopEndedText));
  if (!*answer) return fail(std::string(kDestroyedText));
  return std::move(**answer);
}

std::optional<MonitorInfo> DesktopWindow::current_monitor() {
  // Two layers of "nothing": ask() fails when the window or loop is gone, while the inner optional
  // is empty when no monitor is found. The caller sees both as no monitor.
  auto answer = ask<std::optional<MonitorInfo>>([this]() -> std::optional<MonitorInfo> {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* surface = gtk_widget_get_window(window_);
    // A window not yet realised has no GdkWindow, so the primary monitor stands in; where the
    // display names no primary one, the first in the list is used.
    GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                             : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK gives the geometry in logical units: an area of 1920 x 1080 at scale 2 becomes 3840 x
    // 2160 physical pixels.
    return MonitorInfo{{static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)},
                       static_cast<double>(scale)};
  });
  return answer ? *answer : std::nullopt;
}

Expected<bool, std::string> DesktopWindow::is_maximized() {
  return ask<bool>([this] { return gtk_window_is_maximized(GTK_WINDOW(window_)) == TRUE; });
}

Expected<bool, std::string> DesktopWindow::is_minimized() {
  return ask<bool>([this] {
    GdkWindow* surface = gtk_widget_get_window(window_);
    // Before the window is realised there is no state to read, and it counts as not minimised.
    return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Expected<double, std::string> DesktopWindow::scale_factor() {
  return ask<double>([this] { return static_cast<double>(gtk_widget_get_scale_factor(window_)); });
}

Expected<PhysicalSize, std::string> DesktopWindow::inner_size() {
  return ask<PhysicalSize>([this] {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    const int scale = gtk_widget_get_scale_factor(window_);
    // GTK answers in logical units, so a width of 800 at scale 2 is reported as 1600.
    return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  });
}

WindowStatus DesktopWindow::set_inner_size(LogicalSize size) {
  auto done = ask<bool>([this, size] {
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    return true;
  });
  if (!done) return fail(done.error());
  return {};
}

WindowStatus DesktopWindow::center() {
  auto done = ask<bool>([this] {
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    return true;
  });
  if (!done) return fail(done.error());
  return {};
}

WindowStatus DesktopWindow::maximize() {
  auto done = ask<bool>([this] {
    gtk_window_maximize(GTK_WINDOW(window_));
    return true;
  });
  if (!done) return fail(done.error());
  return {};
}

WindowStatus DesktopWindow::destroy() {
  // A second call finds destroyed_ set, so ask() skips the work and the caller gets the destroyed
  // text instead of success.
  auto done = ask<bool>([this] {
    destroy_now();
    return true;
  });
  if (!done) return fail(done.error());
  return {};
}

void DesktopWindow::destroy_now() {
  // The exchange lets only the first caller through. This matters when a close handler destroys
  // the window itself and close_requested() then arrives here again.
  if (destroyed_.exchange(true)) return;
  // Declared first so that it is released last: if the handler holds the final reference to this
  // window, the object must not go before the members below have been used.
  std::shared_ptr<WindowEventHandler> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(handler_);  // released outside the lock: it may own what owns us
  }
  gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
  // gtk_main_quit is valid only while a main loop runs; a window destroyed earlier makes run()
  // skip the loop instead.
  if (loop_running_) gtk_main_quit();
}

void DesktopWindow::set_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  // A fresh shared_ptr each time, so a dispatch already under way keeps the handler it copied.
  handler_ = std::make_shared<WindowEventHandler>(std::move(handler));
}

void DesktopWindow::set_page_load_reporter(std::function<void(const PageLoadReport&)> reporter) {
  std::lock_guard lock(mutex_);
  page_load_reporter_ = std::move(reporter);
}

// Calls the handler outside the lock, since it may call destroy() or set_event_handler(), which
// take the same mutex. The local copy keeps it alive even if it is dropped during its own call.
void DesktopWindow::dispatch(WindowEvent& event) {
  std::shared_ptr<WindowEventHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler && *handler) (*handler)(event);
}

void DesktopWindow::close_requested() {
  if (destroyed_) return;
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  dispatch(event);
  // The handler has answered by the time dispatch() returns, so its choice to keep the window open
  // can be read straight from the event.
  if (!event.kept_open()) destroy_now();
}

void DesktopWindow::resized() {
  if (destroyed_) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const int scale = gtk_widget_get_scale_factor(window_);
  const PhysicalSize size{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  // Sizes are compared in physical pixels, so a change of scale counts as a resize: 800 logical
  // units are 800 pixels at scale 1 but 1600 at scale 2.
  if (size == last_size_) return;  // moves arrive here too
  last_size_ = size;
  WindowEvent event;
  event.kind = WindowEventKind::Resized;
  event.size = size;
  dispatch(event);
}

void DesktopWindow::show_page(const std::string& launch_url, const std::string& origin) {
  // Both strings are captured by value, as the work can stay queued after a caller has given up.
  run_on_ui([this, launch_url, origin] {
    if (destroyed_) return;
    launch_url_ = launch_url;
    // Must be set before the load starts, because on_decide_policy compares the first navigation
    // with it too. The launch address is kept for reopening the page after its process ends.
    origin_ = origin;
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, launch_url_.c_str());
  });
}

void DesktopWindow::raise() {
  run_on_ui([this] {
    if (destroyed_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  });
}

// Queues the close and returns without waiting for the handler, unlike run_on_ui(). Even on the UI
// thread the close happens in a later turn of the loop.
void DesktopWindow::post_close_request() {
  if (loop_ended_) return;
  auto call = std::make_shared<UiCall>();
  call->work = [this] { close_requested(); };
  post_to_ui(std::move(call));
}

void DesktopWindow::run() {
  // A window destroyed before this point would never call gtk_main_quit, so entering the loop
  // would block for good.
  if (!destroyed_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  // Set even when the loop was skipped, so threads waiting in run_on_ui() are let go and later
  // calls from other threads fail at once.
  loop_ended_ = true;
}

}  // namespace tamrix::platform
