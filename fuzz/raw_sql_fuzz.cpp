// Feeds arbitrary statement text and parameters through the raw-SQL guard and
// Database::execute_raw against a scratch database, and checks what the page relies on:
// a refused statement answers the guard's message and changes nothing, and every answer
// can be written as JSON.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/sanitize.h"

namespace {

using nlohmann::json;
using tamrix::core::Database;

// The page's time limit, shortened so a runaway recursive query ends as an error long before
// the fuzzer's own time-out.
constexpr std::chrono::milliseconds kStatementLimit{250};

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "raw_sql_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

struct Scratch {
  std::filesystem::path dir;
  std::shared_ptr<Database> db;

  Scratch() {
    dir = std::filesystem::temp_directory_path() / ("tamrix-raw-sql-fuzz-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    auto created = Database::create(dir);
    if (!created) fault("cannot create the scratch database", created.error().shown());
    db = *created;
    // Bound what one input can cost: statement time, value size and file size.
    db->set_page_statement_limit_for_test(kStatementLimit);
    auto lock = db->lock_connection();
    if (!lock) fault("cannot lock the scratch database", lock.error().shown());
    sqlite3* raw = lock->get();
    // Seeded on the connection itself: the guarded path refuses new tables.
    if (auto done = tamrix::core::exec_batch(
            raw,
            "CREATE TABLE IF NOT EXISTS fz_notes (id INTEGER PRIMARY KEY, body TEXT, score REAL);"
            "CREATE TABLE IF NOT EXISTS fz_tags (note_id INTEGER REFERENCES fz_notes(id), tag TEXT NOT NULL);"
            "INSERT INTO fz_notes (body, score) VALUES ('first', 1.5), ('second', NULL);");
        !done) {
      fault("cannot seed the scratch database", done.error().shown());
    }
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, 1 << 20);
    if (auto done = tamrix::core::exec_batch(raw, "PRAGMA max_page_count = 16384; PRAGMA temp.max_page_count = 16384;");
        !done) {
      fault("cannot limit the scratch database", done.error().shown());
    }
    sqlite3_hard_heap_limit64(256LL << 20);
  }
  ~Scratch() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  sqlite3_int64 total_changes() {
    auto lock = db->lock_connection();
    if (!lock) fault("lock failed", lock.error().shown());
    return sqlite3_total_changes64(lock->get());
  }

  // Each input starts outside any transaction, so a crash reproduces from its own input.
  void end_open_transaction() {
    auto lock = db->lock_connection();
    if (!lock) fault("lock failed", lock.error().shown());
    if (!sqlite3_get_autocommit(lock->get())) (void)tamrix::core::exec_batch(lock->get(), "ROLLBACK");
  }
};

Scratch& scratch() {
  static Scratch instance;
  return instance;
}

json consume_param(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return nullptr;
    case 1: return in.ConsumeBool();
    case 2: return in.ConsumeIntegral<std::int64_t>();
    case 3: return in.ConsumeIntegral<std::uint64_t>();
    case 4: return in.ConsumeFloatingPoint<double>();
    case 5: return json::array({in.ConsumeRandomLengthString(32), in.ConsumeIntegral<std::int32_t>()});
    case 6: return json{{"k", in.ConsumeRandomLengthString(32)}};
    default: return in.ConsumeRandomLengthString(64);
  }
}

void check_one(Scratch& s, const std::string& sql, const std::vector<json>& params) {
  const auto guarded = tamrix::core::guard_raw_sql(sql);
  const sqlite3_int64 changes_before = s.total_changes();
  const auto result = s.db->execute_raw(sql, params);

  if (!guarded) {
    if (result) fault("a refused statement ran", sql);
    if (result.error().shown() != guarded.error().shown()) fault("refusal message differs", result.error().shown());
    if (s.total_changes() != changes_before) fault("a refused statement changed rows", sql);
    return;
  }
  if (!result) return;  // a failure of the database library is an answer like any other
  const json& answer = *result;
  if (!answer.is_array() && !(answer.is_object() && answer.contains("changes") && answer.contains("lastInsertRowid"))) {
    fault("unexpected answer shape", answer.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  try {
    (void)answer.dump();  // strict: the page receives this text
  } catch (const json::exception& e) {
    fault("answer is not valid JSON text", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  Scratch& s = scratch();
  FuzzedDataProvider in(data, size);
  const int statements = in.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < statements && in.remaining_bytes() > 0; ++i) {
    std::string sql = in.ConsumeRandomLengthString(4096);
    std::vector<json> params(in.ConsumeIntegralInRange(0, 4));
    for (auto& param : params) param = consume_param(in);
    check_one(s, sql, params);
  }
  s.end_open_transaction();
  return 0;
}
