/*
 * Chooses the window's size at start, follows it while the program runs, and produces the JSON
 * that is stored at closing. Physical sizes are divided by the scale factor first, so limits,
 * stored values and comparisons are in logical units. The start reads back the same three keys
 * that closing writes. In between, LastNormalSize carries the last size seen while the window was
 * neither maximised nor minimised, because a maximised window cannot tell that size itself.
 */
#include "app/window_state.h"

#include <algorithm>
#include <cmath>

namespace tamrix::app {
namespace {

using platform::LogicalSize;
using platform::PhysicalSize;

// Room left for the taskbar and the window frame, and the floors of that rule.
constexpr double kMarginWidth = 16;
constexpr double kMarginHeight = 24;
constexpr double kMarginFloorWidth = 640;
constexpr double kMarginFloorHeight = 480;
constexpr double kScreenFractionWidth = 0.94;
constexpr double kScreenFractionHeight = 0.92;
constexpr double kSmallScreenWidth = 1366;
constexpr double kSmallScreenHeight = 780;

// NaN also becomes 1, since a comparison with NaN is false. Dividing by the result therefore
// cannot divide by zero or enlarge a size.
double at_least_one(double scale) { return scale >= 1 ? scale : 1; }

// A failed question counts as "no".
bool answered_yes(const Expected<bool, std::string>& answer) { return answer.ok() && answer.value(); }

double scale_of(platform::Window& window) {
  const auto scale = window.scale_factor();
  return scale ? at_least_one(*scale) : 1;
}

LogicalSize to_logical(PhysicalSize size, double scale) { return {size.width / scale, size.height / scale}; }

bool at_least_minimum(LogicalSize size) {
  return size.width >= kMinimumWindowSize.width && size.height >= kMinimumWindowSize.height;
}

nlohmann::json rounded_pixels(double value) {
  // JSON has no form for infinity or NaN, so such a value is stored as null, which
  // choose_initial_window then skips as not a number.
  if (!std::isfinite(value)) return nullptr;
  return std::round(value);  // std::round takes halves away from zero
}

}  // namespace

WindowLimits window_limits_for(const std::optional<platform::MonitorInfo>& monitor) {
  if (!monitor) return {kMaximumSizeWithoutMonitor, kDefaultWindowSize, false};
  const double scale = at_least_one(monitor->scale_factor);
  const double w = monitor->size.width / scale;
  const double h = monitor->size.height / scale;
  // For a 1920 x 1080 monitor at scale 1 this gives 1804.8 x 993.6, from 0.94 * 1920 and 0.92 *
  // 1080. The outer max lifts a small result to the minimum window size, but not beyond the
  // monitor itself.
  const LogicalSize maximum{
      std::max(std::min(std::max(w - kMarginWidth, kMarginFloorWidth), kScreenFractionWidth * w),
               std::min(w, kMinimumWindowSize.width)),
      std::max(std::min(std::max(h - kMarginHeight, kMarginFloorHeight), kScreenFractionHeight * h),
               std::min(h, kMinimumWindowSize.height)),
  };
  // The last value asks for a maximised start on a small screen. The test uses logical units: 1920
  // x 1080 at scale 1.5 is 1280 x 720 and counts as small.
  return {maximum,
          {std::min(maximum.width, kDefaultWindowSize.width), std::min(maximum.height, kDefaultWindowSize.height)},
          w <= kSmallScreenWidth || h <= kSmallScreenHeight};
}

InitialWindow choose_initial_window(const WindowLimits& limits, const std::optional<nlohmann::json>& stored) {
  InitialWindow chosen{limits.fallback, limits.maximized_by_default};
  if (!stored || !stored->is_object()) return chosen;

  const auto width = stored->find("width");
  const auto height = stored->find("height");
  // Width and height are taken as a pair. If one is missing, not a number or out of range, both
  // come from the fallback, while isMaximized is still judged on its own.
  if (width != stored->end() && height != stored->end() && width->is_number() && height->is_number()) {
    const LogicalSize size{width->get<double>(), height->get<double>()};
    if (size.width >= kMinimumWindowSize.width && size.width <= limits.maximum.width &&
        size.height >= kMinimumWindowSize.height && size.height <= limits.maximum.height) {
      chosen.size = size;
    }
  }
  if (const auto maximized = stored->find("isMaximized");
      maximized != stored->end() && maximized->is_boolean()) {
    chosen.maximized = maximized->get<bool>();
  }
  return chosen;
}

InitialWindow restore_window_state(platform::Window& window, SecureStore& store) {
  const WindowLimits limits = window_limits_for(window.current_monitor());
  const auto stored = get_allowed_store_value(store, kWindowStateKey);
  // A store that cannot be read is treated like one with nothing stored, so the window opens at
  // the fallback size.
  const InitialWindow chosen = choose_initial_window(limits, stored ? *stored : std::nullopt);
  (void)window.set_inner_size(chosen.size);
  (void)window.center();
  if (chosen.maximized) (void)window.maximize();
  return chosen;
}

// Sizes reported while maximised or minimised are skipped, as is a size below the minimum, so the
// cell keeps the last size worth reopening at. If the window cannot say whether it is maximised or
// minimised, the size is still considered.
void remember_normal_size(platform::Window& window, LastNormalSize& cell, PhysicalSize new_size) {
  if (answered_yes(window.is_maximized())) return;
  if (answered_yes(window.is_minimized())) return;
  const LogicalSize size = to_logical(new_size, scale_of(window));
  if (!at_least_minimum(size)) return;
  auto remembered = cell.lock();
  if (remembered.poisoned()) return;
  *remembered = size;
}

nlohmann::json window_state_json(LogicalSize size, bool maximized) {
  return {{"width", rounded_pixels(size.width)}, {"height", rounded_pixels(size.height)}, {"isMaximized", maximized}};
}

// For a window made 1200 x 800 and then maximised to 1920 x 1050 this gives 1200 x 800 with
// isMaximized true, so the next start has a normal size to use. Otherwise the window's present
// size is used.
nlohmann::json closing_window_state(platform::Window& window, LastNormalSize& cell) {
  if (answered_yes(window.is_maximized())) {
    auto remembered = cell.lock();
    return window_state_json(remembered.poisoned() ? kFallbackClosingSize : *remembered, true);
  }
  const double scale = scale_of(window);
  const auto current = window.inner_size();
  return window_state_json(current ? to_logical(*current, scale) : kFallbackClosingSize, false);
}

}  // namespace tamrix::app
