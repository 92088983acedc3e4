// A router over a fresh data folder: the application state built as the setup builds it (with
// the hub narrowed to loopback), a small runtime, a recording launcher and file dialog, and a
// helper that makes one call and waits for its answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_router.h"
#include "base/tests/temp_folder.h"
#include "core/database.h"
#include "mesh/server_state.h"

namespace tamrix::app::testing {

using nlohmann::json;
using namespace std::chrono_literals;

// A call's answer with its parsed body.
struct Answer {
  InvokeOutcome outcome = InvokeOutcome::Rejected;
  json body;
  std::string text;  // the body as it was sent, members in their sent order

  bool resolved() const { return outcome == InvokeOutcome::Resolved; }
  std::string error() const { return body.is_string() ? body.get<std::string>() : body.dump(); }
};

inline const char* outcome_name(InvokeOutcome outcome) {
  switch (outcome) {
    case InvokeOutcome::Resolved:
      return "Resolved";
    case InvokeOutcome::Rejected:
      return "Rejected";
    case InvokeOutcome::InvalidArguments:
      return "InvalidArguments";
    case InvokeOutcome::MissingState:
      return "MissingState";
    case InvokeOutcome::NotFound:
      return "NotFound";
  }
  return "?";
}

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << outcome_name(answer.outcome) << " " << answer.body.dump();
}

// A call in flight: the answer arrives on whichever thread finishes the command.
class PendingCall {
 public:
  PendingCall() : promise_(std::make_shared<std::promise<InvokeAnswer>>()), future_(promise_->get_future()) {}

  Responder responder() {
    return Responder([promise = promise_](InvokeAnswer answer) { promise->set_value(std::move(answer)); });
  }
  bool ready() const { return future_.wait_for(0s) == std::future_status::ready; }
  Answer wait(std::chrono::milliseconds limit = 30s) {
    if (future_.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within " << limit.count() << " ms";
      return {};
    }
    InvokeAnswer answer = future_.get();
    return Answer{answer.outcome, json::parse(answer.json), answer.json};
  }

 private:
  std::shared_ptr<std::promise<InvokeAnswer>> promise_;
  std::future<InvokeAnswer> future_;
};

class RouterFixture : public ::testing::Test {
 protected:
  RouterFixture() {
    state_ = std::make_shared<AppState>();
    state_->version = std::string(kAppVersion);
    state_->data_dir = folder_.path() / "tamrix-desktop-app";
    state_->logger = *FileLogger::create(state_->data_dir);
    auto db = core::Database::create(state_->data_dir);
    EXPECT_TRUE(db.ok()) << db.error().shown();
    state_->db = *db;
    state_->store = *load_secure_store(state_->data_dir);
    state_->mesh_state = mesh::init_mesh_state(state_->db);
    state_->mesh_state->bind_host = "127.0.0.1";
    state_->mesh_state->default_port = 0;
    state_->watchdog = BootWatchdog::load(state_->data_dir, state_->version);
    state_->updater = net::resolve_update_feed_url(state_->version, "http://127.0.0.1:9/");
    state_->http_client = *net::build_http_client();
    state_->sync_flushed = std::make_shared<Notification>();

    context_.app.runtime = runtime_.get();
    context_.app.launcher = launcher_;
    context_.app.file_dialog = dialog_;
    context_.app.exit_application = [this](int code) { exit_codes_.push_back(code); };
    context_.states->set(state_);
  }

  ~RouterFixture() override {
    // Tasks still running finish before the state they use goes.
    runtime_->shutdown();
    state_->mesh_state.reset();
  }

  // Starts a call; the answer may come later.
  std::unique_ptr<PendingCall> start(std::string_view command, std::string_view args = "{}") {
    auto pending = std::make_unique<PendingCall>();
    handle_invoke(context_, command, args, pending->responder());
    return pending;
  }

  Answer call(std::string_view command, std::string_view args = "{}") { return start(command, args)->wait(); }
  Answer call_json(std::string_view command, const json& args) { return call(command, std::string_view(args.dump())); }

  std::string logged_text() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(state_->data_dir / "logs")) {
      std::ifstream in(entry.path());
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  std::string hub_restaurant() {
    auto cell = state_->mesh_state->active_restaurant_id->lock();
    return *cell;
  }

  tamrix::testing::TempFolder folder_;
  std::unique_ptr<Runtime> runtime_ = std::make_unique<Runtime>(Runtime::Options{2, 4});
  std::shared_ptr<platform::RecordingLauncher> launcher_ = std::make_shared<platform::RecordingLauncher>();
  std::shared_ptr<platform::ScriptedFileDialog> dialog_ = std::make_shared<platform::ScriptedFileDialog>();
  std::vector<int> exit_codes_;
  std::shared_ptr<AppState> state_;
  InvokeContext context_;
};

}  // namespace tamrix::app::testing
