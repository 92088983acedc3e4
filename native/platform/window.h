// The program's main window as the core sees it: its monitor, size, maximised state and the two
// events the core acts on (resized, close requested). The desktop window and the headless
// stand-in both implement it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/expected.h"

namespace tamrix::platform {

// Device pixels, as the window system reports them.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// Device pixels divided by the scale factor.
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct MonitorInfo {
  PhysicalSize size;
  double scale_factor = 1.0;
};

enum class WindowEventKind { Resized, CloseRequested, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  PhysicalSize size;  // the new inner size of a Resized event

  // Asked of a CloseRequested event: the window stays open and the handler closes it later.
  void keep_open() { keep_open_ = true; }
  bool kept_open() const { return keep_open_; }

 private:
  bool keep_open_ = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;
using WindowStatus = Expected<void, std::string>;

// Every request may come from any thread; implementations hand it to their event loop. A request
// on a destroyed window fails.
class Window {
 public:
  virtual ~Window() = default;

  // The monitor the window is on; none when there is no monitor or it cannot be told.
  virtual std::optional<MonitorInfo> current_monitor() = 0;
  virtual Expected<bool, std::string> is_maximized() = 0;
  virtual Expected<bool, std::string> is_minimized() = 0;
  virtual Expected<double, std::string> scale_factor() = 0;
  virtual Expected<PhysicalSize, std::string> inner_size() = 0;

  virtual WindowStatus set_inner_size(LogicalSize size) = 0;
  virtual WindowStatus center() = 0;
  virtual WindowStatus maximize() = 0;
  // Removes the window without another close request; its event loop then ends.
  virtual WindowStatus destroy() = 0;

  // Events are delivered on the window's event-loop thread. A CloseRequested event that the
  // handler does not keep open destroys the window.
  virtual void set_event_handler(WindowEventHandler handler) = 0;
};

}  // namespace tamrix::platform
