/*
 * Checks how the main window's size is chosen at start, tracked while it runs and written when it
 * closes. Tables feed monitors into the limits, and those limits then decide whether a stored size
 * is accepted. The later tests use a headless window and a poisonable cell holding the last normal
 * size, changing the window's state between calls to show which source each result comes from.
 * Sizes reported by a resize are device pixels, while remembered and stored sizes are logical.
 */
#include "app/window_state.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/headless_window.h"

namespace tamrix::app {
namespace {

using nlohmann::json;
using platform::HeadlessWindow;
using platform::LogicalSize;
using platform::MonitorInfo;
using platform::PhysicalSize;

struct LimitsCase {
  const char* name;
  std::optional<MonitorInfo> monitor;
  WindowLimits expected;
};

TEST(WindowLimits, FollowTheMonitor) {
  // The expected maximum is 94% of the logical width and 92% of the logical height: 1366 x 0.94 =
  // 1284.04 and 768 x 0.92 = 706.56. At 800x600 the width would be 752, so the minimum of 760
  // replaces it. At 640x480 even the minimum does not fit, and the screen size is used. The
  // fallback is 1080x680, cut down to the maximum where that is smaller.
  const LimitsCase cases[] = {
      {"laptop 1366x768", MonitorInfo{{1366, 768}, 1.0}, {{1284.04, 706.56}, {1080, 680}, true}},
      {"desktop 1920x1080", MonitorInfo{{1920, 1080}, 1.0}, {{1804.8, 993.6}, {1080, 680}, false}},
      {"no monitor", std::nullopt, {{1340, 820}, {1080, 680}, false}},
      {"4K at 200%", MonitorInfo{{3840, 2160}, 2.0}, {{1804.8, 993.6}, {1080, 680}, false}},
      {"scale under 1 counts as 1", MonitorInfo{{1920, 1080}, 0.5}, {{1804.8, 993.6}, {1080, 680}, false}},
      {"800x600: minimum width wins", MonitorInfo{{800, 600}, 1.0}, {{760, 552}, {760, 552}, true}},
      {"640x480: the whole screen", MonitorInfo{{640, 480}, 1.0}, {{640, 480}, {640, 480}, true}},
      {"1366 wide but tall is still small", MonitorInfo{{1366, 1024}, 1.0}, {{1284.04, 942.08}, {1080, 680}, true}},
  };
  for (const auto& c : cases) {
    const WindowLimits limits = window_limits_for(c.monitor);
    // Fractions such as 1284.04 have no exact binary form, so the maximum is compared with a
    // tolerance.
    EXPECT_NEAR(limits.maximum.width, c.expected.maximum.width, 1e-9) << c.name;
    EXPECT_NEAR(limits.maximum.height, c.expected.maximum.height, 1e-9) << c.name;
    EXPECT_EQ(limits.fallback, c.expected.fallback) << c.name;
    EXPECT_EQ(limits.maximized_by_default, c.expected.maximized_by_default) << c.name;
  }
}

// Each stored value is tried on both screens because the same size can fit one and not the other:
// 1300 wide exceeds the laptop's 1284.04 but not the desktop's 1804.8.
struct StoredCase {
  const char* name;
  std::optional<json> stored;
  InitialWindow on_laptop;   // 1366x768
  InitialWindow on_desktop;  // 1920x1080
};

TEST(InitialWindow, StoredStateIsUsedOnlyWhereItFits) {
  // Size and maximised flag are judged separately, so a rejected size still keeps a valid
  // isMaximized. Width and height stand or fall together: 900x499.5 loses its acceptable width
  // too. Without a boolean flag the screen's default applies, true on the laptop and false on the
  // desktop.
  const StoredCase cases[] = {
      {"nothing stored", std::nullopt, {{1080, 680}, true}, {{1080, 680}, false}},
      {"fits both", json{{"width", 1200}, {"height", 700}}, {{1200, 700}, true}, {{1200, 700}, false}},
      {"too wide for the laptop, maximised kept",
       json{{"width", 1300.0}, {"height", 700.0}, {"isMaximized", false}},
       {{1080, 680}, false},
       {{1300, 700}, false}},
      {"under the minimum", json{{"width", 700}, {"height", 600}, {"isMaximized", true}},
       {{1080, 680}, true},
       {{1080, 680}, true}},
      {"height under 500", json{{"width", 900}, {"height", 499.5}}, {{1080, 680}, true}, {{1080, 680}, false}},
      {"exact minimum", json{{"width", 760}, {"height", 500}}, {{760, 500}, true}, {{760, 500}, false}},
      {"width as text", json{{"width", "1200"}, {"height", 700}}, {{1080, 680}, true}, {{1080, 680}, false}},
      {"height missing", json{{"width", 1200}, {"isMaximized", true}}, {{1080, 680}, true}, {{1080, 680}, true}},
      {"isMaximized not a boolean", json{{"width", 1200}, {"height", 700}, {"isMaximized", "yes"}},
       {{1200, 700}, true},
       {{1200, 700}, false}},
      {"not an object", json("1200x700"), {{1080, 680}, true}, {{1080, 680}, false}},
      {"fractional size", json{{"width", 1200.5}, {"height", 800.25}, {"isMaximized", true}},
       {{1080, 680}, true},
       {{1200.5, 800.25}, true}},
  };
  const WindowLimits laptop = window_limits_for(MonitorInfo{{1366, 768}, 1.0});
  const WindowLimits desktop = window_limits_for(MonitorInfo{{1920, 1080}, 1.0});
  for (const auto& c : cases) {
    EXPECT_EQ(choose_initial_window(laptop, c.stored), c.on_laptop) << c.name;
    EXPECT_EQ(choose_initial_window(desktop, c.stored), c.on_desktop) << c.name;
  }
}

TEST(InitialWindow, NoMonitorAcceptsUpTo1340By820) {
  const WindowLimits limits = window_limits_for(std::nullopt);
  // The maximum itself is accepted, and one pixel more in a single dimension brings back the whole
  // fallback.
  EXPECT_EQ(choose_initial_window(limits, json{{"width", 1340}, {"height", 820}}), (InitialWindow{{1340, 820}, false}));
  EXPECT_EQ(choose_initial_window(limits, json{{"width", 1341}, {"height", 820}}), (InitialWindow{{1080, 680}, false}));
}

TEST(NormalSize, RemembersOnlyNormalResizesAtLeastTheMinimum) {
  HeadlessWindow window(MonitorInfo{{3840, 2160}, 2.0});
  LastNormalSize cell(LogicalSize{1080, 680});
  // Copies the size out and releases the lock at the end of the statement. A guard kept alive here
  // would block the next remember_normal_size, since the mutex is not recursive.
  auto remembered = [&] { return *cell.lock(); };

  remember_normal_size(window, cell, PhysicalSize{2400, 1600});  // device pixels at 200%
  EXPECT_EQ(remembered(), (LogicalSize{1200, 800}));

  remember_normal_size(window, cell, PhysicalSize{1500, 1600});  // 750 wide: too narrow
  remember_normal_size(window, cell, PhysicalSize{1600, 998});   // 499 high: too low
  EXPECT_EQ(remembered(), (LogicalSize{1200, 800}));

  window.set_maximized(true);
  // At 200% this is 1920x1050, well above the minimum, so only the maximised state can be what
  // refuses it. The minimised case below works alike with 1000x550.
  remember_normal_size(window, cell, PhysicalSize{3840, 2100});
  window.set_maximized(false);
  window.set_minimized(true);
  remember_normal_size(window, cell, PhysicalSize{2000, 1100});
  EXPECT_EQ(remembered(), (LogicalSize{1200, 800}));

  // A window that no longer answers counts as normal at scale 1.
  window.set_minimized(false);
  ASSERT_TRUE(window.destroy());
  // At the earlier scale of 2 this would be 650x450 and refused as too small, so seeing 1300x900
  // remembered proves that scale 1 was used.
  remember_normal_size(window, cell, PhysicalSize{1300, 900});
  EXPECT_EQ(remembered(), (LogicalSize{1300, 900}));
}

TEST(ClosingState, NormalWindowStoresItsCurrentSizeRounded) {
  HeadlessWindow window(MonitorInfo{{1920, 1080}, 1.25});
  ASSERT_TRUE(window.set_inner_size(LogicalSize{1200, 800}));
  // Differs from the window's size on purpose, so the result shows that a normal window's own size
  // is stored and not the cell's.
  LastNormalSize cell(LogicalSize{1000, 600});
  const json state = closing_window_state(window, cell);
  EXPECT_EQ(state, (json{{"width", 1200.0}, {"height", 800.0}, {"isMaximized", false}}));
  // JSON comparison treats 1200 and 1200.0 as equal, so only the text shows that the sizes are
  // written as floating-point numbers. Its keys come out in alphabetical order.
  EXPECT_EQ(state.dump(), R"({"height":800.0,"isMaximized":false,"width":1200.0})");
}

TEST(ClosingState, MaximisedWindowStoresTheLastNormalSize) {
  HeadlessWindow window(MonitorInfo{{1366, 768}, 1.0});
  window.set_maximized(true);
  LastNormalSize cell(LogicalSize{1000.5, 700.4});
  EXPECT_EQ(closing_window_state(window, cell), (json{{"width", 1001.0}, {"height", 700.0}, {"isMaximized", true}}));

  // With the remembered size unusable, the fixed closing size takes its place, but the maximised
  // flag is still read from the window.
  cell.poison_for_test();
  EXPECT_EQ(closing_window_state(window, cell), (json{{"width", 1180.0}, {"height", 740.0}, {"isMaximized", true}}));
}

TEST(ClosingState, UnreadableWindowStoresTheFallbackSize) {
  HeadlessWindow window(std::nullopt);
  ASSERT_TRUE(window.destroy());
  LastNormalSize cell(LogicalSize{1000, 600});
  // A destroyed window counts as not maximised, so the cell's 1000x600 is not consulted.
  EXPECT_EQ(closing_window_state(window, cell), (json{{"width", 1180.0}, {"height", 740.0}, {"isMaximized", false}}));
}

TEST(ClosingState, RoundsHalvesAwayFromZeroAndWritesNonFiniteAsNull) {
  // Rounding halves to even would give 1080 here, so the width tells the two rules apart. The
  // height of 679.5 becomes 680 under either.
  EXPECT_EQ(window_state_json({1080.5, 679.5}, false)["width"], 1081.0);
  EXPECT_EQ(window_state_json({1080.5, 679.5}, false)["height"], 680.0);
  const json odd = window_state_json({std::numeric_limits<double>::infinity(), std::nan("")}, false);
  // Checks the value itself, because a non-finite number kept in the JSON would also print as null
  // and hide the difference.
  EXPECT_TRUE(odd["width"].is_null());
  EXPECT_TRUE(odd["height"].is_null());
}

}  // namespace
}  // namespace tamrix::app
