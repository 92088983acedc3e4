// The terminal's one SQLite connection, its table-column cache and the clearance nonce,
// each behind its own lock. Lock order: clearance nonce, then connection, then column cache.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

struct IntegrityResult {
  bool ok = false;
  std::string message;
  nlohmann::json to_json() const { return {{"ok", ok}, {"message", message}}; }
};

class Database {
  using Slot = std::optional<Connection>;

 public:
  // Exclusive access to the connection slot while the holder keeps it.
  class ConnectionLock {
   public:
    sqlite3* get() { return (*guard_)->get(); }
    bool has_connection() { return guard_->has_value(); }
    // Takes the connection out of the slot (the slot is then empty; an empty slot gives an
    // empty handle) or puts one in.
    Connection take();
    void put(Connection connection);

   private:
    friend class Database;
    explicit ConnectionLock(PoisonMutex<Slot>::Guard guard) : guard_(std::move(guard)) {}
    PoisonMutex<Slot>::Guard guard_;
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

  // Opens a restored file: settings, integrity check, migrations. Does not touch the slot.
  static DbResult<Connection> open(const std::filesystem::path& path);

  DbResult<ConnectionLock> lock_connection();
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
  // The same for the page's operations, under the page's time limit.
  template <class Work>
  auto with_page_connection(Work&& work) -> decltype(work(static_cast<sqlite3*>(nullptr)));

  DbResult<bool> wipe_all_tables();

  std::filesystem::path data_dir_;
  std::filesystem::path db_path_;
  PoisonMutex<Slot> conn_;
  PoisonMutex<std::unordered_map<std::string, ColumnSet>> columns_cache_;
  PoisonMutex<std::string> clearance_nonce_;
  std::atomic<std::uint64_t> column_reads_{0};
  std::atomic<std::uint64_t> stop_requests_{0};
  std::chrono::milliseconds page_statement_limit_ = kPageStatementLimit;
};

// 32 random bytes as 64 lower-case hexadecimal characters.
std::string random_hex_token();

}  // namespace tamrix::core
