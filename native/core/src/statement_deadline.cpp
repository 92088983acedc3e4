/*
 * Bounds how long a statement may run on one SQLite connection while the object lives.
 * Construction hooks a periodic check and a value length limit into the connection and makes the
 * object its thread's current one; destruction takes these down and puts the previous object back.
 * The check stores why it stopped the statement, and stop_reason turns that into an error, so it
 * must be read before the object is gone.
 */
#include "core/statement_deadline.h"

#include <string>

namespace tamrix::core {

namespace {
// Virtual-machine steps between two looks at the clock: often enough to stop within
// milliseconds, rare enough to cost nothing measurable.
constexpr int kStepsBetweenChecks = 1000;

thread_local StatementDeadline* current_deadline = nullptr;
}  // namespace

StatementDeadline::StatementDeadline(sqlite3* db, std::chrono::milliseconds limit,
                                     const std::atomic<std::uint64_t>& stop_requests)
    : db_(db), limit_(limit), ends_at_(Clock::now() + limit), stop_requests_(stop_requests),
      stop_requests_at_start_(stop_requests.load()) {
  sqlite3_progress_handler(db_, kStepsBetweenChecks, &StatementDeadline::check, this);
  length_limit_before_ = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kPageValueLimit);
  outer_ = current_deadline;
  current_deadline = this;
}

StatementDeadline::~StatementDeadline() {
  current_deadline = outer_;
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, length_limit_before_);
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

bool StatementDeadline::current_expired() { return current_deadline != nullptr && check(current_deadline) != 0; }

int StatementDeadline::check(void* self_ptr) {
  auto* self = static_cast<StatementDeadline*>(self_ptr);
  // The counter is compared with its value at construction, so requests made earlier do not stop
  // this statement. It is tested before the clock, so closing wins when both apply.
  if (self->stop_requests_.load(std::memory_order_relaxed) != self->stop_requests_at_start_) {
    self->stopped_ = Stop::Closing;
  } else if (Clock::now() >= self->ends_at_) {
    self->stopped_ = Stop::TimeUp;
  }
  return self->stopped_ == Stop::None ? 0 : 1;
}

std::optional<DatabaseError> StatementDeadline::stop_reason() const {
  switch (stopped_) {
    case Stop::TimeUp: {
      const auto seconds = std::chrono::duration<double>(limit_).count();
      std::string shown = std::to_string(seconds);
      // 1500 ms is shown as "1.500000" and cut to "1.5"; 2000 ms is cut to "2." and loses the dot
      // below.
      shown.erase(shown.find_last_not_of('0') + 1);
      if (!shown.empty() && shown.back() == '.') shown.pop_back();
      return DatabaseError::sqlite("the statement ran longer than " + shown + " s and was stopped");
    }
    case Stop::Closing:
      return DatabaseError::sqlite("the statement was stopped because the program is closing");
    case Stop::None:
      break;
  }
  return std::nullopt;
}

}  // namespace tamrix::core
