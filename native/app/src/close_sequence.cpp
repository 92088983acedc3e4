#include "app/close_sequence.h"

#include <string>
#include <utility>

namespace tamrix::app {
namespace {

// Hub, database, watchdog, window: each step runs whatever became of the one before, and none
// writes to the log.
void shut_down(const CloseServices& services) {
  if (services.mesh_state) mesh::stop_mesh_server(*services.mesh_state);
  if (services.db) {
    // A page statement started during the wait would otherwise hold the connection.
    services.db->stop_running_page_statements();
    (void)services.db->optimize_and_checkpoint();
  }
  if (services.watchdog) (void)services.watchdog->mark_clean_exit();
  // A second close task finds the window gone; that is no failure worth telling.
  if (auto window = services.window.lock()) (void)window->destroy();
}

}  // namespace

std::string unanswered_flush_log_line(std::chrono::milliseconds flush_wait) {
  return "[Shell] The page did not answer the sync queue flush within " + std::to_string(flush_wait.count()) +
         " ms; closing without it";
}

MainWindowHandler::MainWindowHandler(CloseServices services, std::shared_ptr<LastNormalSize> last_normal_size)
    : services_(std::move(services)), last_normal_size_(std::move(last_normal_size)) {}

void MainWindowHandler::on_window_event(platform::WindowEvent& event) {
  switch (event.kind) {
    case platform::WindowEventKind::Resized:
      if (auto window = services_.window.lock()) remember_normal_size(*window, *last_normal_size_, event.size);
      return;
    case platform::WindowEventKind::CloseRequested:
      on_close_requested(event);
      return;
    case platform::WindowEventKind::Other:
      return;
  }
}

void MainWindowHandler::on_close_requested(platform::WindowEvent& event) {
  if (auto window = services_.window.lock()) {
    nlohmann::json state = closing_window_state(*window, *last_normal_size_);
    if (is_allowed_store_key(kWindowStateKey) && services_.store) {
      (void)services_.store->set(kWindowStateKey, std::move(state));
    }
  }
  event.keep_open();
  // A long page statement would keep the page from flushing and the close from closing.
  if (services_.db) services_.db->stop_running_page_statements();

  // Enrolled before the page is asked, so an answer that arrives before the close task first
  // runs still ends its wait.
  const Notification::Ticket ticket = services_.sync_flushed->enroll();
  if (services_.events) {
    try {
      services_.events->emit(kFlushSyncQueueEvent, nullptr);
    } catch (...) {
      // The page may be gone; the close goes on without its answer.
    }
  }
  finish_close(services_, ticket);
}

void finish_close(const CloseServices& services, Notification::Ticket ticket) {
  services.runtime.spawn([services, ticket] {
    const auto deadline = Runtime::Clock::now() + services.flush_wait;
    services.sync_flushed->async_wait(ticket, services.runtime.executor(), deadline,
                                      [services](bool notified) {
                                        if (!notified && services.logger) {
                                          services.logger->log("WARN", unanswered_flush_log_line(services.flush_wait));
                                        }
                                        shut_down(services);
                                      });
  });
}

nlohmann::json app_send_sync_queue_flushed(const AppState& state) {
  if (state.sync_flushed) state.sync_flushed->notify_waiters();
  return nullptr;
}

void attach_main_window_handler(platform::Window& window, CloseServices services, platform::LogicalSize initial_size) {
  auto handler = std::make_shared<MainWindowHandler>(std::move(services),
                                                     std::make_shared<LastNormalSize>(initial_size));
  window.set_event_handler([handler](platform::WindowEvent& event) { handler->on_window_event(event); });
}

}  // namespace tamrix::app
