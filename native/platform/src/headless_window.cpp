/*
 * A window that exists only as state in memory, with no display behind it. Most calls read or
 * change that state under mutex_, while user_resize and the close calls also send events to the
 * handler. run blocks until the window is destroyed and turns each posted close request into an
 * event. The handler is called with the mutex released, so it may call back into the window.
 */
#include "platform/headless_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tamrix::platform {
namespace {

constexpr const char* kDestroyedText = "The window has been destroyed";

// Rounds to the nearest pixel: 801 at scale 1.25 is 1001.25 and gives 1001. The negated test also
// turns NaN into 0, and the cap keeps the cast in range.
std::uint32_t to_device_pixels(double logical, double scale) {
  const double device = std::round(logical * scale);
  if (!(device > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(device, 65535.0));
}

}  // namespace

HeadlessWindow::HeadlessWindow(std::optional<MonitorInfo> monitor, LogicalSize initial) : monitor_(monitor) {
  const double scale = scale_locked();
  size_ = {to_device_pixels(initial.width, scale), to_device_pixels(initial.height, scale)};
}

// Takes no lock itself: callers hold mutex_, apart from the constructor. No monitor, or a scale
// that is not positive, counts as 1.0.
double HeadlessWindow::scale_locked() const {
  return monitor_ && monitor_->scale_factor > 0 ? monitor_->scale_factor : 1.0;
}

std::optional<MonitorInfo> HeadlessWindow::current_monitor() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return std::nullopt;
  return monitor_;
}

Expected<bool, std::string> HeadlessWindow::is_maximized() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail(std::string(kDestroyedText));
  return maximized_;
}

Expected<bool, std::string> HeadlessWindow::is_minimized() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail(std::string(kDestroyedText));
  return minimized_;
}

Expected<double, std::string> HeadlessWindow::scale_factor() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail(std::string(kDestroyedText));
  return scale_locked();
}

Expected<PhysicalSize, std::string> HeadlessWindow::inner_size() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail(std::string(kDestroyedText));
  return size_;
}

// Sends no Resized event, unlike user_resize.
WindowStatus HeadlessWindow::set_inner_size(LogicalSize size) {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail(std::string(kDestroyedText));
  const double scale = scale_locked();
  size_ = {to_device_pixels(size.width, scale), to_device_pixels(size.height, scale)};
  return {};
}

WindowStatus HeadlessWindow::center() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail(std::string(kDestroyedText));
  centered_ = true;
  return {};
}

WindowStatus HeadlessWindow::maximize() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail(std::string(kDestroyedText));
  maximized_ = true;
  return {};
}

WindowStatus HeadlessWindow::destroy() {
  std::shared_ptr<WindowEventHandler> dropped;
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return fail(std::string(kDestroyedText));
    destroyed_ = true;
    dropped = std::move(handler_);  // released outside the lock: it may own what owns us
  }
  // Wakes run so that it sees destroyed_ and returns.
  wake_.notify_all();
  return {};
}

void HeadlessWindow::set_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::make_shared<WindowEventHandler>(std::move(handler));
}

// The shared pointer copy keeps the handler alive during the call, even if it destroys the window
// or installs another handler. The event goes by reference so that request_close can read the
// handler's decision.
void HeadlessWindow::dispatch(WindowEvent& event) {
  std::shared_ptr<WindowEventHandler> handler;
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
    handler = handler_;
  }
  if (handler && *handler) (*handler)(event);
}

void HeadlessWindow::run() {
  std::unique_lock lock(mutex_);
  while (!destroyed_) {
    wake_.wait(lock, [this] { return destroyed_ || pending_close_requests_ > 0; });
    // Destruction wins over close requests that are still pending.
    if (destroyed_) break;
    --pending_close_requests_;
    // request_close locks mutex_ through dispatch and destroy, so holding it here would deadlock.
    lock.unlock();
    request_close();
    lock.lock();
  }
}

void HeadlessWindow::post_close_request() {
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
    ++pending_close_requests_;
  }
  wake_.notify_all();
}

// Runs the handler on the calling thread, whereas post_close_request leaves that to run.
void HeadlessWindow::request_close() {
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  dispatch(event);
  // The handler may already have destroyed the window, so an error from destroy is ignored.
  if (!event.kept_open()) (void)destroy();
}

void HeadlessWindow::user_resize(PhysicalSize size) {
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
    // Stored before the event goes out, so a handler that asks for inner_size gets the new size.
    size_ = size;
  }
  WindowEvent event;
  event.kind = WindowEventKind::Resized;
  event.size = size;
  dispatch(event);
}

void HeadlessWindow::set_maximized(bool maximized) {
  std::lock_guard lock(mutex_);
  maximized_ = maximized;
}

void HeadlessWindow::set_minimized(bool minimized) {
  std::lock_guard lock(mutex_);
  minimized_ = minimized;
}

bool HeadlessWindow::destroyed() {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

bool HeadlessWindow::centered() {
  std::lock_guard lock(mutex_);
  return centered_;
}

}  // namespace tamrix::platform
