/*
 * Shares one SQLite connection between many sessions, so that a transaction spread over several
 * calls is not mixed with another session's statements. A call locks the slot, waits while a
 * different session owns an open transaction, does its work, then records whether a transaction is
 * now open and who owns it. When an owned transaction ends, waiters are woken and an observer is
 * told, normally after the lock is released. Page calls pass through one further layer that limits
 * statement time and refuses the remaining steps of a write already rolled back. Ownership and the
 * list of such writes are guarded by the connection lock, the observers by a mutex of their own.
 */
#include "core/database.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include <sqlite3.h>

#include "base/unicode_text.h"
#include "core/sanitize.h"
#include "core/schema.h"

namespace tamrix::core {

namespace fs = std::filesystem;

namespace {

// The caller this thread runs statements for; see Database::CallerScope.
struct Caller {
  // Empty on a thread with no CallerScope. The empty name can own a transaction like any other,
  // and then holds named sessions back.
  std::string session;
  bool may_wait = true;
};
thread_local Caller t_caller;

// The figure is the wait limit the call was given, not a measured time.
std::string busy_text(std::chrono::milliseconds waited) {
  return "Database busy: a transaction opened by another connection was still open after " +
         std::to_string(waited.count()) + " ms";
}

// SQLite leaves autocommit mode at BEGIN, or at a SAVEPOINT outside a transaction, and returns to
// it when the transaction ends, so 0 means one is open.
bool in_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

// Sessions remembered with a write cut short, at most (see Database::cut_writes_): a few hundred
// bytes each, and far more than the pages a counter keeps open.
constexpr std::size_t kMaxCutWrites = 1024;

std::string cut_write_text(const std::string& why) {
  return "This page's open write was rolled back by the core (" + why +
         "): its remaining steps are refused until the page ends it";
}

std::string ended_write_text(const std::string& error) {
  return "This page's open write was rolled back by SQLite when one of its statements failed (" + error +
         "): its remaining steps are refused until the page ends it";
}

}  // namespace

// Swaps in the new caller and keeps the former one, so scopes can nest. The caller is
// thread-local: a scope has to end on the thread that made it, innermost first.
Database::CallerScope::CallerScope(std::string session, bool may_wait)
    : previous_session_(std::exchange(t_caller.session, std::move(session))),
      previous_may_wait_(std::exchange(t_caller.may_wait, may_wait)) {}

Database::CallerScope::~CallerScope() {
  t_caller.session = std::move(previous_session_);
  t_caller.may_wait = previous_may_wait_;
}

Database::ConnectionLock::~ConnectionLock() {
  if (owner_ == nullptr) return;
  // Read while the lock is still held, because it changes owner_; the work done through this lock
  // may have opened or ended a transaction.
  const bool ended = owner_->note_transaction_state(*guard_);
  if (std::uncaught_exceptions() > 0) {
    // Unwinding: the guard must still hold the lock when it goes, so it marks it poisoned.
    owner_->turn_.notify_all();
    return;
  }
  // Unlocked before the observer runs, so an observer that calls back into the database does not
  // meet a lock held by its own thread.
  guard_.unlock();
  if (ended) owner_->transaction_ended();
}

// Empties the slot as well as moving the connection out: a moved-from optional still reports a
// value, and later calls would take it for an open connection. Until put() fills the slot again,
// with_connection and lock_connection answer kNotInitialized.
Connection Database::ConnectionLock::take() {
  if (!guard_->has_value()) return Connection{};
  Connection connection = std::move(**guard_);
  guard_->reset();
  return connection;
}

void Database::ConnectionLock::put(Connection connection) { *guard_ = std::move(connection); }

Database::Database(PrivateTag, fs::path data_dir, fs::path db_path, Connection connection, std::string nonce)
    : data_dir_(std::move(data_dir)), db_path_(std::move(db_path)), conn_(Slot(std::move(connection))),
      clearance_nonce_(std::move(nonce)) {}

DbResult<std::shared_ptr<Database>> Database::create(const fs::path& data_dir) {
  std::error_code ec;
  if (!fs::exists(data_dir, ec)) {
    fs::create_directories(data_dir, ec);
    if (ec) return fail(DatabaseError::io(ec.message()));
  }
  fs::path db_path = data_dir / "tamrix.db";
  auto connection = open_connection(db_path);
  if (!connection) return fail(connection.error());
  if (auto done = exec_batch(connection->get(), PRAGMA_BLOCK); !done) return fail(done.error());
  if (auto done = exec_batch(connection->get(), SCHEMA_V12); !done) return fail(done.error());
  const std::vector<std::string> notes = run_migrations(connection->get());
  auto database = std::make_shared<Database>(PrivateTag{}, data_dir, std::move(db_path), std::move(*connection),
                                             random_hex_token());
  // No log is attached yet, so note() holds these lines until set_transaction_observers supplies
  // one.
  for (const std::string& line : notes) database->note(line);
  return database;
}

// The work gets the raw handle only while the lock is held and must not keep it. If it throws, the
// lines after it are skipped and the guard goes during unwinding, poisoning the mutex; later calls
// then answer kMutexPoisoned.
template <class Work>
auto Database::with_connection(Work&& work) -> decltype(work(static_cast<sqlite3*>(nullptr))) {
  auto guard = conn_.lock();
  if (guard.poisoned()) return fail(DatabaseError::validation(kMutexPoisoned));
  if (!guard->has_value()) return fail(DatabaseError::validation(kNotInitialized));
  if (auto turn = wait_for_turn(guard, transaction_wait_); !turn) return fail(turn.error());
  auto result = work((*guard)->get());
  const bool ended = note_transaction_state(*guard);
  guard.unlock();
  if (ended) transaction_ended();
  return result;
}

// Needs the connection lock. An open transaction with no recorded owner holds nobody back, nor
// does an empty slot.
bool Database::held_by_other(Slot& slot, const std::string& session) const {
  return slot.has_value() && in_transaction(slot->get()) && owner_ && *owner_ != session;
}

DbStatus Database::wait_for_turn(PoisonMutex<Slot>::Guard& guard, std::chrono::milliseconds wait) {
  if (!held_by_other(*guard, t_caller.session)) return {};
  // The host has held such a call for the wait already.
  if (!t_caller.may_wait) return fail(DatabaseError::busy(busy_text(wait)));
  // Fixed once, so waking does not restart the wait: with a wait of 2000 ms, a call woken after
  // 1500 ms to find another session's new transaction has 500 ms left.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (held_by_other(*guard, t_caller.session)) {
    // The owner is looked at again after a timeout, since the transaction may have ended just as
    // the time ran out; the call then still gets its turn.
    if (turn_.wait_until(guard.native(), deadline) == std::cv_status::timeout &&
        held_by_other(*guard, t_caller.session)) {
      return fail(DatabaseError::busy(busy_text(wait)));
    }
  }
  // Waiting releases the lock, and optimize_and_checkpoint may have closed the connection
  // meanwhile. An empty slot ends the loop above, so it has to be caught here before the work
  // dereferences it.
  if (!guard->has_value()) return fail(DatabaseError::validation(kNotInitialized));
  return {};
}

// Call with the lock held, after work that may have opened or ended a transaction. True means that
// a recorded owner's transaction is gone and the caller must run transaction_ended() once
// unlocked. One opened and closed within a single piece of work is never recorded and gives false.
bool Database::note_transaction_state(Slot& slot) {
  if (slot.has_value() && in_transaction(slot->get())) {
    // Only the owner (or the core, which closes what it opens) can run while one is open.
    const auto now = std::chrono::steady_clock::now();
    // The start is set once while the last use moves with each step: a page sending a statement
    // every 10 s never reaches a 30 s idle limit, yet still reaches the limit on its transaction's
    // whole life.
    if (!owner_) {
      owner_ = t_caller.session;
      owner_since_ = now;
    }
    owner_last_used_ = now;
    return false;
  }
  if (!owner_) return false;
  owner_.reset();
  return true;
}

// Wakes every waiter, as each checks for itself whether it may go on. The callback is copied and
// called outside observers_mutex_, so it may itself log or replace the observers.
void Database::transaction_ended() {
  turn_.notify_all();
  std::function<void()> ended;
  {
    std::lock_guard lock(observers_mutex_);
    ended = ended_;
  }
  if (ended) ended();
}

// The callers hold the connection lock, and the log is called under it, so a log function must not
// call a method that takes that lock.
bool Database::roll_back_locked(Slot& slot, const std::string& why) {
  if (!slot.has_value() || !in_transaction(slot->get())) return false;
  // ROLLBACK ends every savepoint and BEGIN at once, whatever names the page used.
  (void)exec_batch(slot->get(), "ROLLBACK");
  std::function<void(const std::string&)> log;
  {
    std::lock_guard lock(observers_mutex_);
    log = log_;
  }
  if (log) log("[Database] Rolled back a transaction " + why);
  return true;
}

bool Database::transaction_held_by_other(const std::string& session) {
  auto guard = conn_.lock();
  return !guard.poisoned() && held_by_other(*guard, session);
}

std::optional<std::string> Database::transaction_owner() {
  auto guard = conn_.lock();
  if (guard.poisoned() || !guard->has_value() || !in_transaction((*guard)->get())) return std::nullopt;
  return owner_;
}

// A refusal is remembered only when there was a transaction to roll back; otherwise the session's
// next ordinary step would be refused for nothing.
bool Database::cut_short_locked(Slot& slot, const std::string& session, const std::string& why) {
  if (!roll_back_locked(slot, why)) return false;
  remember_cut_write(session, cut_write_text(why));
  return true;
}

// Needs the connection lock, which guards cut_writes_.
void Database::remember_cut_write(const std::string& session, const std::string& refusal) {
  // A page that started again never sends the rest; one whose socket closed goes on over POST.
  // Past the limit only the one remembered longest is forgotten: pages that started again and
  // never came back, well before any page still sending its write.
  if (session.empty()) return;
  // A session already listed is replaced in place and pushes nobody out. With 1024 listed, a new
  // one removes the entry with the lowest number.
  if (!cut_writes_.contains(session) && cut_writes_.size() >= kMaxCutWrites) {
    const auto oldest = std::min_element(cut_writes_.begin(), cut_writes_.end(), [](const auto& a, const auto& b) {
      return a.second.remembered < b.second.remembered;
    });
    cut_writes_.erase(oldest);
  }
  // The running number gives the order of age without a clock; a session cut short again becomes
  // the newest.
  cut_writes_[session] = CutWrite{refusal, ++cut_writes_remembered_};
}

bool Database::end_session_transaction(const std::string& session, const std::string& why) {
  auto guard = conn_.lock();
  // Only the owner's own transaction is ended: a session that closes while another one is writing
  // changes nothing.
  if (guard.poisoned() || !owner_ || *owner_ != session) return false;
  const bool rolled_back = cut_short_locked(*guard, session, why);
  const bool ended = note_transaction_state(*guard);
  guard.unlock();
  if (ended) transaction_ended();
  return rolled_back;
}

// Measures from the last step seen, so it ends a transaction whose page has gone quiet. The logged
// time is in whole seconds: 1500 ms reads as 1 s.
bool Database::roll_back_idle_transaction(std::chrono::milliseconds idle) {
  auto guard = conn_.lock();
  if (guard.poisoned() || !owner_) return false;
  if (std::chrono::steady_clock::now() - owner_last_used_ < idle) return false;
  const bool rolled_back = cut_short_locked(
      *guard, *owner_, "left open with no statement for " + std::to_string(idle.count() / 1000) + " s");
  // This clears owner_, so it has to follow cut_short_locked, which was given a reference to the
  // name in it.
  const bool ended = note_transaction_state(*guard);
  guard.unlock();
  if (ended) transaction_ended();
  return rolled_back;
}

// Measures from the first step, so a transaction kept busy with statements is ended too.
bool Database::roll_back_overlong_transaction(std::chrono::milliseconds life) {
  auto guard = conn_.lock();
  if (guard.poisoned() || !owner_) return false;
  if (std::chrono::steady_clock::now() - owner_since_ < life) return false;
  const bool rolled_back =
      cut_short_locked(*guard, *owner_, "open for longer than " + std::to_string(life.count() / 1000) + " s");
  const bool ended = note_transaction_state(*guard);
  guard.unlock();
  if (ended) transaction_ended();
  return rolled_back;
}

void Database::set_transaction_observers(std::function<void(const std::string&)> log, std::function<void()> ended) {
  std::vector<std::string> held;
  {
    std::lock_guard lock(observers_mutex_);
    log_ = std::move(log);
    ended_ = std::move(ended);
    // Without a log the held lines stay for a later call. They are replayed after the lock is
    // released because note() takes the same mutex.
    if (log_) held.swap(held_notes_);
  }
  for (const std::string& line : held) note(line);
}

void Database::note(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard lock(observers_mutex_);
    if (!log_) {
      // Kept, a few at most, until the program's log is attached.
      if (held_notes_.size() < kMaxHeldNotes) held_notes_.push_back(line);
      return;
    }
    log = log_;
  }
  log(line);
}

// After a write is cut short, its later steps would each commit alone, so they are refused. For
// BEGIN, INSERT, a rollback by the core, INSERT, COMMIT: the second INSERT gets the stored
// refusal, while COMMIT removes the entry and is run, leaving the session free to write again.
template <class Work>
auto Database::with_page_connection(Work&& work, PageStep step) -> decltype(work(static_cast<sqlite3*>(nullptr))) {
  return with_connection([&](sqlite3* db) -> decltype(work(db)) {
    if (const auto cut = cut_writes_.find(t_caller.session); cut != cut_writes_.end()) {
      if (step == PageStep::kWithinWrite) return fail(DatabaseError::validation(cut->second.refusal));
      cut_writes_.erase(cut);
    }
    // The caller's own write, open before this step.
    const bool within_own_write = step == PageStep::kWithinWrite && in_transaction(db) && owner_ &&
                                  *owner_ == t_caller.session;
    StatementDeadline deadline(db, page_statement_limit_, stop_requests_);
    auto result = work(db);
    if (!result) {
      // The deadline's reason, when it has one, replaces the error the stopped statement itself
      // reported.
      auto error = deadline.stop_reason().value_or(result.error());
      // SQLite rolls the whole transaction back on its own when a write is stopped, the disk is
      // full or I/O fails. The page's later steps would then each commit alone: such a write is
      // cut short like one the core rolls back.
      if (within_own_write && !in_transaction(db)) {
        remember_cut_write(t_caller.session, ended_write_text(error.shown()));
        note("[Database] SQLite rolled back a transaction of " + t_caller.session + " on its own (" + error.shown() +
             ")");
      }
      return fail(std::move(error));
    }
    return result;
  });
}

// The returned object keeps the lock for as long as it lives, and its destructor does the
// bookkeeping with_connection does after its work. A given wait replaces the usual one for this
// call.
DbResult<Database::ConnectionLock> Database::lock_connection(std::optional<std::chrono::milliseconds> wait) {
  auto guard = conn_.lock();
  if (guard.poisoned()) return fail(DatabaseError::validation(kMutexPoisoned));
  if (!guard->has_value()) return fail(DatabaseError::validation(kNotInitialized));
  if (auto turn = wait_for_turn(guard, wait.value_or(transaction_wait_)); !turn) return fail(turn.error());
  return ConnectionLock(this, std::move(guard));
}

// Unlike lock_connection, accepts a slot found empty, so a caller that took the connection out can
// lock again and put one back.
DbResult<Database::ConnectionLock> Database::lock_slot() {
  auto guard = conn_.lock();
  if (guard.poisoned()) return fail(DatabaseError::validation(kMutexPoisoned));
  if (auto turn = wait_for_turn(guard, transaction_wait_); !turn) return fail(turn.error());
  return ConnectionLock(this, std::move(guard));
}

DbResult<nlohmann::json> Database::query(const std::string& table, const QueryOptions& options) {
  return with_page_connection([&](sqlite3* db) { return build_select_sql(db, table, options); });
}

DbResult<std::int64_t> Database::count(const std::string& table, const QueryOptions& options) {
  return with_page_connection([&](sqlite3* db) { return build_count_sql(db, table, options); });
}

DbResult<nlohmann::json> Database::insert(const std::string& table, const nlohmann::json& data) {
  return with_page_connection([&](sqlite3* db) {
    // The columns are read under the connection lock; the cache's own lock is taken inside it, so
    // code holding the cache lock must not ask for the connection.
    return build_insert_sql(db, table, data, ensure_table_columns(db, table));
  });
}

DbResult<nlohmann::json> Database::update(const std::string& table, const nlohmann::json& id,
                                          const nlohmann::json& data, std::vector<std::string>* dropped) {
  // Gives update_existing_row somewhere to list dropped names when the caller passes no list.
  std::vector<std::string> ignored;
  return with_page_connection([&](sqlite3* db) {
    return update_existing_row(db, table, id, data, ensure_table_columns(db, table),
                               dropped != nullptr ? *dropped : ignored);
  });
}

DbResult<bool> Database::remove(const std::string& table, const nlohmann::json& id, bool soft_delete) {
  return with_page_connection([&](sqlite3* db) { return build_delete_sql(db, table, id, soft_delete); });
}

DbResult<bool> Database::batch(const std::vector<BatchOperation>& operations) {
  return with_page_connection([&](sqlite3* db) {
    return run_batch(db, operations, [&](const std::string& table) { return ensure_table_columns(db, table); });
  });
}

DbResult<nlohmann::json> Database::execute_raw(const std::string& sql, const std::vector<nlohmann::json>& params) {
  // The guard runs before the lock, so a refused statement answers at once.
  if (auto allowed = guard_raw_sql(sql); !allowed) return fail(allowed.error());
  return with_page_connection([&](sqlite3* db) { return execute_raw_sql(db, sql, params); },
                              ends_or_begins_transaction(sql) ? PageStep::kEndsOrBeginsWrite : PageStep::kWithinWrite);
}

namespace {

// "ok" alone means healthy; anything else is reported as the JSON array of SQLite's lines.
IntegrityResult integrity_of(std::vector<std::string> texts) {
  if (texts.size() == 1 && texts.front() == "ok") return {true, "Database integrity verified"};
  nlohmann::json lines = nlohmann::json::array();
  // dump() throws on text that is not valid UTF-8, so the lines are repaired first.
  for (auto& text : texts) lines.push_back(to_valid_utf8(text));
  try {
    return {false, lines.dump()};
  } catch (const nlohmann::json::exception&) {
    return {false, "Integrity check failed"};
  }
}

}  // namespace

// Goes past the page layer: it has no statement deadline, and a session's stored refusal neither
// stops it nor is removed by it.
IntegrityResult Database::check_integrity() {
  auto texts = with_connection([](sqlite3* db) -> DbResult<std::vector<std::string>> {
    auto stmt = prepare(db, "PRAGMA integrity_check;");
    if (!stmt) return fail(stmt.error());
    return collect_text_rows(stmt->get());
  });
  if (!texts) return {false, texts.error().shown()};
  return integrity_of(std::move(*texts));
}

// Takes no turn, so another session's open transaction is rolled back by the close. An empty slot
// counts as success, which lets it be called twice.
DbStatus Database::optimize_and_checkpoint() {
  auto guard = conn_.lock();
  if (guard.poisoned()) return fail(DatabaseError::validation(kMutexPoisoned));
  if (!guard->has_value()) return {};
  Connection connection = std::move(**guard);
  guard->reset();
  (void)exec_batch(connection.get(), "PRAGMA optimize;\nPRAGMA wal_checkpoint(FULL);");
  connection.reset();  // close (which rolls back what is still open); a failure is not reported
  // The slot is empty now, so a recorded owner is dropped; the sessions waiting on it wake and
  // answer kNotInitialized.
  const bool ended = note_transaction_state(*guard);
  guard.unlock();
  if (ended) transaction_ended();
  return {};
}

// Checks the file before migrating it, so a damaged one is refused without being altered by the
// migrations. The connection is returned rather than placed in the slot; that, and any return to
// the previous database, is left to the caller.
DbResult<Connection> Database::open(const fs::path& path, std::vector<std::string>* notes) {
  auto connection = open_connection(path);
  if (!connection) return fail(connection.error());
  if (auto done = exec_batch(connection->get(), PRAGMA_BLOCK); !done) return fail(done.error());
  auto stmt = prepare(connection->get(), "PRAGMA integrity_check;");
  if (!stmt) return fail(stmt.error());
  const bool healthy = integrity_of(collect_text_rows(stmt->get())).ok;
  stmt->reset();
  if (!healthy) {
    return fail(DatabaseError::validation(
        "Restored database failed integrity check \xE2\x80\x94 reverted to previous database."));
  }
  std::vector<std::string> migration_notes = run_migrations(connection->get());
  if (notes != nullptr) *notes = std::move(migration_notes);
  return std::move(*connection);
}

// Asks SQLite only on a miss. A poisoned cache is passed over, so the call still works but reads
// the columns each time.
ColumnSet Database::ensure_table_columns(sqlite3* db, const std::string& table) {
  {
    auto cache = columns_cache_.lock();
    if (!cache.poisoned()) {
      if (auto hit = cache->find(table); hit != cache->end()) return hit->second;
    }
  }
  ++column_reads_;
  ColumnSet columns = table_columns(db, table);
  auto cache = columns_cache_.lock();
  if (!cache.poisoned()) (*cache)[table] = columns;
  return columns;
}

// Needed when the tables may have changed, since cached columns have no expiry.
void Database::clear_columns_cache() {
  auto cache = columns_cache_.lock();
  if (!cache.poisoned()) cache->clear();
}

}  // namespace tamrix::core
