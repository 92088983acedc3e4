// The terminal's one SQLite connection, its table-column cache and the clearance nonce,
// each behind its own lock. Lock order: clearance nonce, then connection, then column cache.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/poison_mutex.h"
#include "core/database_error.h"
#include "core/migrations.h"
#include "core/query.h"
#include "core/sqlite_handle.h"
#include "core/statement_deadline.h"
#include "core/write.h"

namespace tamrix::core {

// How long a caller waits for another caller's open transaction before it is refused.
inline constexpr std::chrono::milliseconds kTransactionWait{5000};

struct IntegrityResult {
  bool ok = false;
  std::string message;
  nlohmann::json to_json() const { return {{"ok", ok}, {"message", message}}; }
};

class Database {
  using Slot = std::optional<Connection>;

 public:
  // Exclusive access to the connection slot while the holder keeps it. Whatever transaction the
  // holder leaves open belongs to the caller that took it.
  class ConnectionLock {
   public:
    ConnectionLock(ConnectionLock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), guard_(std::move(other.guard_)) {}
    ConnectionLock& operator=(ConnectionLock&&) = delete;
    ~ConnectionLock();
    sqlite3* get() { return (*guard_)->get(); }
    bool has_connection() { return guard_->has_value(); }
    // Takes the connection out of the slot (the slot is then empty; an empty slot gives an
    // empty handle) or puts one in.
    Connection take();
    void put(Connection connection);

   private:
    friend class Database;
    ConnectionLock(Database* owner, PoisonMutex<Slot>::Guard guard) : owner_(owner), guard_(std::move(guard)) {}
    Database* owner_;
    PoisonMutex<Slot>::Guard guard_;
  };

  // Who runs statements on this thread while the scope lives: a page session (its channel),
  // scripts, or, outside any scope, the core itself (hub, backups, close). A transaction left
  // open belongs to the caller that opened it; every other caller waits for it to end and never
  // runs inside it. A thread that must not block (the host's io thread, which also carries the
  // owner's next call) is refused at once instead of waiting.
  class CallerScope {
   public:
    CallerScope(std::string session, bool may_wait);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

   private:
    std::string previous_session_;
    bool previous_may_wait_;
  };

  // Creates the data folder when missing, opens "tamrix.db", applies the settings, the schema
  // script and the migrations, and makes the first clearance nonce.
  static DbResult<std::shared_ptr<Database>> create(const std::filesystem::path& data_dir);

  struct PrivateTag {};
  Database(PrivateTag, std::filesystem::path data_dir, std::filesystem::path db_path, Connection connection,
           std::string nonce);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& db_path() const { return db_path_; }

  DbResult<nlohmann::json> query(const std::string& table, const QueryOptions& options);
  DbResult<std::int64_t> count(const std::string& table, const QueryOptions& options);
  DbResult<nlohmann::json> insert(const std::string& table, const nlohmann::json& data);
  // An id without a row fails with the not-found text; data keys that name no column are
  // written nowhere and listed in `dropped` when asked for.
  DbResult<nlohmann::json> update(const std::string& table, const nlohmann::json& id, const nlohmann::json& data,
                                  std::vector<std::string>* dropped = nullptr);
  DbResult<bool> remove(const std::string& table, const nlohmann::json& id, bool soft_delete);
  DbResult<bool> batch(const std::vector<BatchOperation>& operations);
  DbResult<nlohmann::json> execute_raw(const std::string& sql, const std::vector<nlohmann::json>& params);
  IntegrityResult check_integrity();

  DbResult<std::string> get_clearance_nonce();
  DbResult<bool> clear_all(const std::string& client_hash);

  // Last database step of the process: empties the slot for good.
  DbStatus optimize_and_checkpoint();

  // Stops the page's statement running at this moment, if any, so the close never waits for
  // it; statements started later are not affected. Safe from any thread.
  void stop_running_page_statements() { stop_requests_.fetch_add(1); }

  // Whether a statement of `session` would have to wait for another caller's transaction.
  bool transaction_held_by_other(const std::string& session);
  // The caller whose transaction is open, if one is.
  std::optional<std::string> transaction_owner();
  // Rolls back and ends the transaction `session` left open, if it has one (its page closed or
  // started again); `why` goes into the log line. Answers whether there was one.
  bool end_session_transaction(const std::string& session, const std::string& why);
  // Rolls back a transaction whose owner has run no statement for `idle`.
  bool roll_back_idle_transaction(std::chrono::milliseconds idle);
  // Rolls back a transaction opened `life` ago or earlier, however busy its owner keeps it: a
  // page that keeps running statements must not keep every other writer out for ever.
  bool roll_back_overlong_transaction(std::chrono::milliseconds life);
  // `log` gets one line each time the core rolls a transaction back on its own; `ended` is
  // told (from any thread, with no lock held) each time an open transaction ends.
  void set_transaction_observers(std::function<void(const std::string&)> log, std::function<void()> ended);
  // One line for the program's log; lines told before the log is attached are held until it is.
  void note(const std::string& line);
  std::vector<std::string> held_notes_for_test() {
    std::lock_guard lock(observers_mutex_);
    return held_notes_;
  }
  void set_transaction_wait_for_test(std::chrono::milliseconds wait) { transaction_wait_ = wait; }

  // Opens a restored file: settings, integrity check, migrations (their lines worth logging go
  // to `notes`). Does not touch the slot.
  static DbResult<Connection> open(const std::filesystem::path& path, std::vector<std::string>* notes = nullptr);

  // Both wait, up to `wait` (default: a few seconds), for another caller's open transaction to
  // end, then fail as Busy.
  DbResult<ConnectionLock> lock_connection(std::optional<std::chrono::milliseconds> wait = std::nullopt);
  // Like lock_connection, but an empty slot is no failure: the restore must be able to install
  // a connection when there is none, and the backup copy keeps writers out either way.
  DbResult<ConnectionLock> lock_slot();

  // Called with the connection lock held.
  ColumnSet ensure_table_columns(sqlite3* db, const std::string& table);
  void clear_columns_cache();

  // Test hooks.
  void poison_connection_for_test() { conn_.poison_for_test(); }
  void poison_nonce_for_test() { clearance_nonce_.poison_for_test(); }
  void poison_columns_cache_for_test() { columns_cache_.poison_for_test(); }
  std::uint64_t column_reads_for_test() const { return column_reads_.load(); }
  void set_page_statement_limit_for_test(std::chrono::milliseconds limit) { page_statement_limit_ = limit; }

 private:

  // Runs `work` on the locked connection, or fails with the two lock messages.
  template <class Work>
  auto with_connection(Work&& work) -> decltype(work(static_cast<sqlite3*>(nullptr)));
  // How a page statement stands to a write the core cut short (see `cut_writes_`).
  enum class PageStep { kWithinWrite, kEndsOrBeginsWrite };
  // The same for the page's operations, under the page's time limit; a session whose write the
  // core cut short is refused every step of it until it ends that write or begins another.
  template <class Work>
  auto with_page_connection(Work&& work, PageStep step = PageStep::kWithinWrite)
      -> decltype(work(static_cast<sqlite3*>(nullptr)));

  DbResult<bool> wipe_all_tables();

  // With the connection lock held: waits until no other caller's transaction is open.
  DbStatus wait_for_turn(PoisonMutex<Slot>::Guard& guard, std::chrono::milliseconds wait);
  bool held_by_other(Slot& slot, const std::string& session) const;
  // With the connection lock held, after each use: records who owns a transaction left open,
  // and wakes the waiters when one ended. Answers whether one ended.
  bool note_transaction_state(Slot& slot);
  bool roll_back_locked(Slot& slot, const std::string& why);
  // With the connection lock held: rolls back the open transaction of `session` (its owner) and
  // remembers the write as cut short.
  bool cut_short_locked(Slot& slot, const std::string& session, const std::string& why);
  // With the connection lock held: refuses the rest of `session`'s write, already ended, with
  // `refusal`.
  void remember_cut_write(const std::string& session, const std::string& refusal);
  void transaction_ended();

  std::filesystem::path data_dir_;
  std::filesystem::path db_path_;
  PoisonMutex<Slot> conn_;
  PoisonMutex<std::unordered_map<std::string, ColumnSet>> columns_cache_;
  PoisonMutex<std::string> clearance_nonce_;
  std::atomic<std::uint64_t> column_reads_{0};
  std::atomic<std::uint64_t> stop_requests_{0};
  std::chrono::milliseconds page_statement_limit_ = kPageStatementLimit;

  // Guarded by the connection lock. SQLite's autocommit flag says whether a transaction is
  // open; this only remembers whose it is and when it last ran a statement.
  std::optional<std::string> owner_;
  std::chrono::steady_clock::time_point owner_last_used_{};
  std::chrono::steady_clock::time_point owner_since_{};
  // Sessions whose open write the core rolled back on its own (connection closed, idle), or SQLite
  // did (a write stopped at the time limit, a full disk, an I/O error), with the refusal to answer.
  // Their page may still be sending that write's later steps: run outside any transaction, each
  // would be committed on its own, keeping part of a write that the page then reports as failed.
  struct CutWrite {
    std::string refusal;
    std::uint64_t remembered = 0;  // the order it was remembered in, to forget the oldest first
  };
  std::unordered_map<std::string, CutWrite> cut_writes_;
  std::uint64_t cut_writes_remembered_ = 0;
  std::condition_variable turn_;
  std::chrono::milliseconds transaction_wait_ = kTransactionWait;
  std::mutex observers_mutex_;
  std::function<void(const std::string&)> log_;
  std::function<void()> ended_;
  static constexpr std::size_t kMaxHeldNotes = 64;
  std::vector<std::string> held_notes_;  // guarded by observers_mutex_
};

// 32 random bytes as 64 lower-case hexadecimal characters.
std::string random_hex_token();

}  // namespace tamrix::core
