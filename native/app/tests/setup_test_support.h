// A data folder under a temporary "APPDATA", a runtime, a headless main window and a page
// stand-in that records events and can answer "flush-sync-queue" - what a setup or close test needs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/close_sequence.h"
#include "app/setup.h"
#include "base/tests/temp_folder.h"
#include "platform/headless_window.h"

namespace tamrix::app::testing {

using namespace std::chrono_literals;

// Records every event; `on_flush` (if set) is the page's reaction to "flush-sync-queue".
class RecordingEvents : public net::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::json&) override {
    std::function<void()> reaction;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      if (event == kFlushSyncQueueEvent) reaction = on_flush;
    }
    if (reaction) reaction();
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::function<void()> on_flush;

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Waits up to `limit` for `done` to hold, checking every few milliseconds.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Setup options whose timers never fire within a test unless the test shortens them, and no
// printer tasks.
inline SetupOptions quiet_options() {
  SetupOptions options;
  options.stable_mark_delay = 1h;
  options.auto_update_delay = 1h;
  options.close_flush_wait = 1h;
  options.start_printer_warmup = nullptr;
  options.start_printer_keepalive = nullptr;
  return options;
}

inline constexpr platform::MonitorInfo kLaptopMonitor{{1366, 768}, 1.0};
inline constexpr platform::MonitorInfo kDesktopMonitor{{1920, 1080}, 1.0};

class SetupFixture : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return appdata_.path() / kDataFolderName; }

  // One start of the program: a fresh runtime and window, the setup, and the page stand-in.
  struct Start {
    std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(Runtime::Options{2, 2});
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<platform::HeadlessWindow> window;
    std::shared_ptr<AppState> state;
    std::string error;

    // The page answers each flush request the moment it is asked.
    void answer_flush_at_once() {
      events->on_flush = [this] { app_send_sync_queue_flushed(*state); };
    }
    // Stops the background tasks, then lets go of everything, as a crash would.
    ~Start() {
      runtime.reset();
      window.reset();
    }
  };

  std::unique_ptr<Start> start(std::optional<platform::MonitorInfo> monitor = kDesktopMonitor,
                               SetupOptions options = quiet_options(), std::string version = std::string(kAppVersion)) {
    auto run = std::make_unique<Start>();
    run->window = std::make_shared<platform::HeadlessWindow>(monitor);
    AppShell shell{*run->runtime, run->events, run->window, std::move(version)};
    auto state = setup_app(shell, options);
    if (state) {
      run->state = *state;
    } else {
      run->error = state.error();
    }
    return run;
  }

  tamrix::testing::TempFolder appdata_;
  tamrix::testing::ScopedEnv appdata_env_{"APPDATA", appdata_.path()};
  // A closed loopback port: an update check that fires by mistake never leaves the machine.
  tamrix::testing::ScopedEnv feed_env_{"TAMRIX_UPDATE_FEED_URL", "http://127.0.0.1:9/"};
};

}  // namespace tamrix::app::testing
