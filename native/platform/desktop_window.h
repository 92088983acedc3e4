// The desktop window: a GTK window holding a WebKitGTK web view that shows the interface from
// the loopback host. The thread that creates it is the window's UI thread and must call run();
// every request from another thread is handed to that thread and waited for.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/window.h"

// GTK and WebKit types stay out of the headers that include this one.
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tamrix::platform {

struct DesktopWindowOptions {
  std::string title;
  LogicalSize default_size;
  LogicalSize minimum_size;
  // The web view's storage (local storage, IndexedDB, cache) lives here.
  std::filesystem::path web_data_dir;
};

// What the page did, for the program's log.
struct PageLoadReport {
  bool loaded = false;
  std::string detail;  // the failure's text, or the address that loaded
};

class DesktopWindow : public Window {
 public:
  // Opens the display on the calling thread; false when there is none to open.
  static bool open_display();
  // Builds the (still hidden) window on the calling thread, which becomes its UI thread.
  // open_display() must have answered true.
  static std::shared_ptr<DesktopWindow> create(const DesktopWindowOptions& options);

  struct PrivateTag {};
  DesktopWindow(PrivateTag, const DesktopWindowOptions& options);
  ~DesktopWindow() override;

  std::optional<MonitorInfo> current_monitor() override;
  Expected<bool, std::string> is_maximized() override;
  Expected<bool, std::string> is_minimized() override;
  Expected<double, std::string> scale_factor() override;
  Expected<PhysicalSize, std::string> inner_size() override;
  WindowStatus set_inner_size(LogicalSize size) override;
  WindowStatus center() override;
  WindowStatus maximize() override;
  WindowStatus destroy() override;
  void set_event_handler(WindowEventHandler handler) override;

  // Shows the window and opens `launch_url`; the web view never leaves `origin`.
  void show_page(const std::string& launch_url, const std::string& origin);
  void set_page_load_reporter(std::function<void(const PageLoadReport&)> reporter);
  // Brings the window to the front, restored (another start asked for it).
  void raise();
  // From any thread: as if the user pressed the close button.
  void post_close_request();
  // The event loop: runs on the UI thread until the window is destroyed.
  void run();

  // Runs `work` on the UI thread and waits for it (at once when called there). False when the
  // event loop ended before it could run.
  bool run_on_ui(std::function<void()> work);
  GtkWidget* toplevel() const { return window_; }

 private:
  friend struct DesktopWindowSignals;

  void close_requested();
  void report(const PageLoadReport& report);
  void resized();
  void destroy_now();
  void dispatch(WindowEvent& event);
  template <class T>
  Expected<T, std::string> ask(std::function<T()> question);

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string launch_url_;
  std::string origin_;
  const std::thread::id ui_thread_;
  std::atomic<bool> destroyed_{false};
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> loop_ended_{false};
  PhysicalSize last_size_{};
  std::mutex mutex_;
  std::shared_ptr<WindowEventHandler> handler_;
  std::function<void(const PageLoadReport&)> page_load_reporter_;
};

}  // namespace tamrix::platform
