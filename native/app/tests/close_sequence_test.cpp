/*
 * Drives the close of a started program from the request to the destroyed window. A close stores
 * the window state, asks the page to flush its sync queue, waits for the answer or a time limit,
 * and then shuts down the services. The tests vary what ends the wait and who asks for the close:
 * the window, a second request, or a signal. Each of them ends by checking the destroyed window or
 * what the shutdown left behind in the database, the watchdog record, the store or the log.
 */
#include "app/close_sequence.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/close_signals.h"
#include "setup_test_support.h"

namespace tamrix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::PhysicalSize;
using testing::eventually;
using testing::quiet_options;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CloseSequence : public testing::SetupFixture {
 protected:
  // The wait decides what a test proves. With one hour only the page's answer can end the close in
  // reasonable time; with a few milliseconds the limit does.
  std::unique_ptr<Start> start_with_wait(std::chrono::milliseconds flush_wait,
                                         std::optional<platform::MonitorInfo> monitor = testing::kDesktopMonitor) {
    auto options = quiet_options();
    options.close_flush_wait = flush_wait;
    auto run = start(monitor, options);
    // A fatal ASSERT needs a function returning void, so a failed start is reported here without
    // ending the test.
    EXPECT_TRUE(run->state) << run->error;
    return run;
  }

  // A failed read and a missing key both give null, which differs from the objects the tests
  // expect.
  static json stored_window_state(Start& run) {
    auto value = run.state->store->get(kWindowStateKey);
    return value && value->has_value() ? **value : json();
  }

  // Checks the shutdown from three sides: the database refuses a query, the watchdog's record in
  // memory is marked clean, and so is its file on disk. The file matters because the next start is
  // a new process that has nothing else to read.
  static void expect_shut_down(Start& run) {
    auto read = run.state->db->execute_raw("SELECT 1", {});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().shown(), "Database not initialized");
    ASSERT_TRUE(run.state->watchdog->record());
    EXPECT_TRUE(run.state->watchdog->record()->clean_exit);
    EXPECT_NE(read_file(run.state->watchdog->file_path()).find("\"cleanExit\": true"), std::string::npos);
  }
};

TEST_F(CloseSequence, PageAnswerEndsTheCloseAtOnceAndEverythingIsShutDown) {
  auto run = start_with_wait(1h);  // finishing at all proves the answer ended the wait
  auto& state = *run->state;
  // The hub listens on loopback, and port 0 lets the system choose a free port, so the test does
  // not collide with a running server.
  state.mesh_state->bind_host = "127.0.0.1";
  ASSERT_TRUE(mesh::start_mesh_server(*state.mesh_state, std::string(64, 'a'), "R1", 0));
  ASSERT_TRUE(mesh::mesh_server_port(*state.mesh_state));

  // The user makes the window 1200 x 800, then maximises it.
  run->window->user_resize(PhysicalSize{1200, 800});
  run->window->set_maximized(true);
  // This resize comes from maximising and must not replace 1200 x 800 as the size to reopen at.
  run->window->user_resize(PhysicalSize{1920, 1050});

  // The page answers while the close is still being requested, before the close task runs.
  run->answer_flush_at_once();
  run->window->request_close();
  EXPECT_TRUE(eventually([&] { return run->window->destroyed(); }));

  // One request asks the page once, even though the answer arrived before the wait began.
  EXPECT_EQ(run->events->events(), (std::vector<std::string>{"flush-sync-queue"}));
  EXPECT_EQ(stored_window_state(*run), (json{{"width", 1200.0}, {"height", 800.0}, {"isMaximized", true}}));
  EXPECT_NE(read_file(data_dir() / "tamrix_store.json").find("windowState"), std::string::npos);
  // The hub had a port before the close, so having none now shows that the close stopped it.
  EXPECT_FALSE(mesh::mesh_server_port(*state.mesh_state));
  expect_shut_down(*run);
  // Closed before the stable mark: a clean exit, but not a stable launch.
  EXPECT_EQ(state.watchdog->state(), BootState::Probation);
  EXPECT_FALSE(fs::exists(data_dir() / "logs" / log_file_name(std::chrono::system_clock::now())));
}

TEST_F(CloseSequence, WithoutAnAnswerTheCloseGoesOnAfterTheLimit) {
  auto run = start_with_wait(150ms);
  const auto asked = std::chrono::steady_clock::now();
  run->window->request_close();
  EXPECT_FALSE(run->window->destroyed());  // kept open while the page is waited for
  EXPECT_TRUE(eventually([&] { return run->window->destroyed(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 150ms);
  expect_shut_down(*run);
  // The sync queue may have been left unpushed: the log says so.
  std::string log;
  // The logs of all days are joined, so a test that runs across midnight still finds the line.
  for (const auto& day : fs::directory_iterator(data_dir() / "logs")) log += read_file(day.path());
  EXPECT_NE(log.find("[Shell] The page did not answer the sync queue flush within 150 ms; closing without it"),
            std::string::npos)
      << log;
}

TEST_F(CloseSequence, LateAnswerFromThePageEndsTheWait) {
  auto run = start_with_wait(1h);
  run->window->request_close();
  // The pause lets the close task get as far as waiting, so this covers an answer that comes
  // during the wait.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(run->window->destroyed());
  EXPECT_EQ(app_send_sync_queue_flushed(*run->state), json(nullptr));
  EXPECT_TRUE(eventually([&] { return run->window->destroyed(); }));
  expect_shut_down(*run);
}

TEST_F(CloseSequence, SecondRequestRepeatsTheSequenceAndOneAnswerEndsBoth) {
  auto run = start_with_wait(1h);
  run->window->request_close();
  // The resize between the two requests shows that the second one stores the window state again:
  // 1300 x 850 is expected, not the size at the first request.
  run->window->user_resize(PhysicalSize{1300, 850});
  run->window->request_close();

  EXPECT_EQ(run->events->events(), (std::vector<std::string>{"flush-sync-queue", "flush-sync-queue"}));
  EXPECT_EQ(stored_window_state(*run), (json{{"width", 1300.0}, {"height", 850.0}, {"isMaximized", false}}));
  EXPECT_FALSE(run->window->destroyed());

  app_send_sync_queue_flushed(*run->state);
  EXPECT_TRUE(eventually([&] { return run->window->destroyed(); }));
  expect_shut_down(*run);
}

TEST_F(CloseSequence, NextStartReopensAtTheStoredSizeAndState) {
  {
    // The first run lives in its own scope, so it is gone before the second one opens the same
    // data folder.
    auto run = start_with_wait(1h);
    run->window->user_resize(PhysicalSize{1200, 800});
    run->window->set_maximized(true);
    run->answer_flush_at_once();
    run->window->request_close();
    ASSERT_TRUE(eventually([&] { return run->window->destroyed(); }));
  }
  auto next = start_with_wait(1h);
  EXPECT_EQ(*next->window->inner_size(), (PhysicalSize{1200, 800}));
  EXPECT_TRUE(*next->window->is_maximized());
  EXPECT_TRUE(next->window->centered());
  // The previous run ended cleanly, so this start counts no crash.
  EXPECT_EQ(next->state->watchdog->crash_count(), 0u);
}

TEST_F(CloseSequence, SigtermRunsTheSameSequenceAndEndsTheEventLoop) {
  // A finite limit keeps a lost answer from hanging the event loop; finishing well before it
  // shows that the answer counted.
  auto run = start_with_wait(30s);
  run->window->user_resize(PhysicalSize{1250, 780});
  run->answer_flush_at_once();
  // The watcher must exist before the signal is raised. Without a handler, SIGTERM would end the
  // test process itself.
  platform::CloseSignalWatcher signals([window = run->window] { window->post_close_request(); });

  const auto asked = std::chrono::steady_clock::now();
  // The signal comes before the event loop runs, so the close request has to be kept until run()
  // handles it.
  ASSERT_EQ(::raise(SIGTERM), 0);
  run->window->run();  // returns once the close has destroyed the window
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);

  EXPECT_EQ(run->events->events(), (std::vector<std::string>{"flush-sync-queue"}));
  EXPECT_EQ(stored_window_state(*run), (json{{"width", 1250.0}, {"height", 780.0}, {"isMaximized", false}}));
  expect_shut_down(*run);
}

TEST_F(CloseSequence, SigintAsksForTheCloseToo) {
  // No answer is prepared here, so it is the 20 ms limit that lets the close finish.
  auto run = start_with_wait(20ms);
  platform::CloseSignalWatcher signals([window = run->window] { window->post_close_request(); });
  ASSERT_EQ(::raise(SIGINT), 0);
  run->window->run();
  EXPECT_TRUE(run->window->destroyed());
  expect_shut_down(*run);
}

}  // namespace
}  // namespace tamrix::app
