// The main window when the program runs without a display: it keeps the size, maximised and
// minimised state the core asks for, on a configurable monitor (or none), and its event loop
// waits for close requests (from SIGTERM/SIGINT, a close route or a test) until it is destroyed.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/window.h"

namespace tamrix::platform {

class HeadlessWindow : public Window {
 public:
  // The window starts at `initial` logical pixels on `monitor` (none: no monitor known).
  explicit HeadlessWindow(std::optional<MonitorInfo> monitor, LogicalSize initial = {1080, 680});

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

  // The event loop: handles posted close requests on the calling thread until the window is
  // destroyed.
  void run();
  // Safe from any thread: queues a close request for the event loop.
  void post_close_request();

  // What a user would do, delivered at once on the calling thread.
  void request_close();
  void user_resize(PhysicalSize size);
  void set_maximized(bool maximized);
  void set_minimized(bool minimized);

  bool destroyed();
  bool centered();

 private:
  void dispatch(WindowEvent& event);
  double scale_locked() const;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<MonitorInfo> monitor_;
  PhysicalSize size_;
  bool maximized_ = false;
  bool minimized_ = false;
  bool centered_ = false;
  bool destroyed_ = false;
  unsigned pending_close_requests_ = 0;
  // Shared so a handler can run outside the lock while destroy() drops the window's reference.
  std::shared_ptr<WindowEventHandler> handler_;
};

}  // namespace tamrix::platform
