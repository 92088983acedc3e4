// How the program ends: a close request keeps the window open, stores its state and asks the
// page to flush its sync queue; the close task then waits (briefly) for the page's answer, stops
// the hub, checkpoints and closes the database, records a clean exit and destroys the window,
// which ends the event loop.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/boot_watchdog.h"
#include "app/file_logger.h"
#include "app/runtime.h"
#include "app/secure_store.h"
#include "app/window_state.h"
#include "core/database.h"
#include "mesh/server_state.h"
#include "net/event_emitter.h"
#include "platform/window.h"

namespace tamrix::app {

inline constexpr const char* kFlushSyncQueueEvent = "flush-sync-queue";
// How long the close waits for the page to push its sync queue.
inline constexpr std::chrono::milliseconds kCloseFlushWait{3000};

// What the close needs. The runtime must outlive the window the handler is attached to.
struct CloseServices {
  Runtime& runtime;
  std::weak_ptr<platform::Window> window;  // the window owns the handler that holds this
  std::shared_ptr<SecureStore> store;
  std::shared_ptr<Notification> sync_flushed;
  std::shared_ptr<core::Database> db;
  std::shared_ptr<mesh::MeshServerState> mesh_state;
  std::shared_ptr<BootWatchdog> watchdog;
  std::shared_ptr<net::EventEmitter> events;
  std::shared_ptr<FileLogger> logger;  // told when the page's answer never came
  std::chrono::milliseconds flush_wait = kCloseFlushWait;
};

// The main window's event handler: keeps the last normal size current and runs the close
// sequence on every close request (a second request runs it again).
class MainWindowHandler {
 public:
  MainWindowHandler(CloseServices services, std::shared_ptr<LastNormalSize> last_normal_size);

  void on_window_event(platform::WindowEvent& event);

 private:
  void on_close_requested(platform::WindowEvent& event);

  CloseServices services_;
  std::shared_ptr<LastNormalSize> last_normal_size_;
};

// Attaches a MainWindowHandler to `window`, its size cell holding `initial_size`.
void attach_main_window_handler(platform::Window& window, CloseServices services, platform::LogicalSize initial_size);

// The close task, started on the runtime: waits for a notification given after `ticket` or
// for `services.flush_wait` (counted from the task's first run), then shuts down. A wait that
// runs out is logged: the sync queue may have been left unpushed.
void finish_close(const CloseServices& services, Notification::Ticket ticket);

// The warning logged when the close stopped waiting for the page's answer.
std::string unanswered_flush_log_line(std::chrono::milliseconds flush_wait);

// The command the page sends once its flush is done (or has failed): wakes every close task
// that is waiting now. Answers null.
nlohmann::json app_send_sync_queue_flushed(const AppState& state);

}  // namespace tamrix::app
