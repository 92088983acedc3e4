// A time limit for the statements the page sends. While a deadline lives it watches every
// statement on the connection through SQLite's progress handler and stops the one running when
// its time is up or when the close asks every running page statement to stop. SQLite then
// ends the statement with SQLITE_INTERRUPT and the connection stays usable.
//
// The handler runs between the steps of a statement, so a single step must stay short too: one
// that builds a value (randomblob, replace, group_concat) may build none longer than
// kPageValueLimit while the deadline lives, which no answer could carry anyway; past it SQLite
// fails the statement with "string or blob too big". printf, which would go on working past
// that limit, refuses such a value before building it (core/checked_printf.h), and the built-ins
// whose work grows with text times pattern refuse a search too long for one step
// (core/checked_search.h).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/database_error.h"

namespace tamrix::core {

// How long one call of the page may keep the connection.
inline constexpr std::chrono::milliseconds kPageStatementLimit{15'000};
// The longest text or blob one of the page's statements may build (the largest answer).
inline constexpr int kPageValueLimit = 64 * 1024 * 1024;

class StatementDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `stop_requests` counts the close's requests to stop; one that arrives after this
  // deadline began stops its statement.
  StatementDeadline(sqlite3* db, std::chrono::milliseconds limit, const std::atomic<std::uint64_t>& stop_requests);
  ~StatementDeadline();
  StatementDeadline(const StatementDeadline&) = delete;
  StatementDeadline& operator=(const StatementDeadline&) = delete;

  // The error to answer in place of SQLite's "interrupted" when this deadline stopped the
  // statement.
  std::optional<DatabaseError> stop_reason() const;

  // True when the deadline living on this thread is up (or the close asked it to stop), which
  // then stops its statement like the progress handler would. Code that spends its time between
  // steps (building a large answer row by row) asks this, as the steps alone would not notice.
  static bool current_expired();

 private:
  enum class Stop { None, TimeUp, Closing };
  static int check(void* self);

  sqlite3* db_;
  std::chrono::milliseconds limit_;
  Clock::time_point ends_at_;
  const std::atomic<std::uint64_t>& stop_requests_;
  std::uint64_t stop_requests_at_start_;
  Stop stopped_ = Stop::None;
  StatementDeadline* outer_ = nullptr;
  int length_limit_before_ = 0;
};

}  // namespace tamrix::core
