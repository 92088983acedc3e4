// The main window's remembered size: the size and maximised state it opens with (fitted to its
// monitor, or the stored "windowState" when that fits), the last normal size kept while it runs,
// and the "windowState" value written when it closes.
#pragma once

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/secure_store.h"
#include "base/poison_mutex.h"
#include "platform/window.h"

namespace tamrix::app {

inline constexpr const char* kWindowStateKey = "windowState";

inline constexpr platform::LogicalSize kDefaultWindowSize{1080, 680};
inline constexpr platform::LogicalSize kMinimumWindowSize{760, 500};
inline constexpr platform::LogicalSize kMaximumSizeWithoutMonitor{1340, 820};
// Stored on close when the window's size cannot be read.
inline constexpr platform::LogicalSize kFallbackClosingSize{1180, 740};

// What the monitor allows: the largest size accepted from the store, the size used when none
// is, and whether a first start opens maximised.
struct WindowLimits {
  platform::LogicalSize maximum;
  platform::LogicalSize fallback;
  bool maximized_by_default = false;
  bool operator==(const WindowLimits&) const = default;
};

struct InitialWindow {
  platform::LogicalSize size;
  bool maximized = false;
  bool operator==(const InitialWindow&) const = default;
};

// Small screens (at most 1366 wide or 780 high, logical) start maximised; the size keeps a
// margin for the taskbar and never drops under the minimum where the screen has room for it.
WindowLimits window_limits_for(const std::optional<platform::MonitorInfo>& monitor);

// The stored size when both members are numbers within [minimum, limits.maximum], else the
// fallback; the stored "isMaximized" when it is a boolean, else the default.
InitialWindow choose_initial_window(const WindowLimits& limits, const std::optional<nlohmann::json>& stored);

// Reads "windowState" (a failed read counts as none), then sizes, centres and maybe maximises
// the window; a refused window request is skipped. Answers what it applied.
InitialWindow restore_window_state(platform::Window& window, SecureStore& store);

// The window's last inner size that was neither maximised, minimised nor under the minimum.
using LastNormalSize = PoisonMutex<platform::LogicalSize>;

// The resize rule: remembers `new_size` (device pixels) unless the window is maximised or
// minimised or the size is under the minimum. A poisoned cell is left alone.
void remember_normal_size(platform::Window& window, LastNormalSize& cell, platform::PhysicalSize new_size);

// {"height", "isMaximized", "width"}: the size rounded to whole pixels (halves away from zero)
// as floating-point numbers; a size that is not finite is written as null.
nlohmann::json window_state_json(platform::LogicalSize size, bool maximized);

// The state to store when the window closes: the remembered normal size for a maximised window,
// else its current size.
nlohmann::json closing_window_state(platform::Window& window, LastNormalSize& cell);

}  // namespace tamrix::app
