// Conditions built from a small grammar go through the raw guard as the WHERE of a DELETE, and
// every one the guard lets pass is run as a SELECT on a table whose values no literal, bound
// parameter or row of the other table can equal. A condition that ties each OR branch of the
// target's columns to such values selects nothing; one that selects a row is a tautology the
// guard let through (a constant branch, a column tied to itself, a subquery over the same table
// under another name). The grammar leaves out what a rule on the statement cannot decide (LIKE,
// <, <>, NOT, IS NOT: ties that match rows because of the data). Beyond that, arbitrary text
// after the WHERE must never crash the guard.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/sanitize.h"
#include "core/sqlite_handle.h"

namespace {

using tamrix::core::Connection;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "where_judge_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

Connection& scratch() {
  static Connection connection = [] {
    auto opened = tamrix::core::open_connection(":memory:");
    if (!opened) fault("cannot open the scratch database", opened.error().shown());
    if (auto done = tamrix::core::exec_batch(
            opened->get(),
            "CREATE TABLE fz_rows (id TEXT, note TEXT, n INTEGER);"
            "INSERT INTO fz_rows VALUES ('row-1', 'note-1', 987654321), ('row-2', 'note-2', 987654322);"
            "CREATE TABLE fz_other (id TEXT, note TEXT);"
            "INSERT INTO fz_other VALUES ('a', 'b'), ('b', 'a');");
        !done) {
      fault("cannot seed the scratch database", done.error().shown());
    }
    return std::move(*opened);
  }();
  return connection;
}

class Grammar {
 public:
  explicit Grammar(FuzzedDataProvider& in) : in_(in) {}

  std::string condition(int depth) {
    switch (depth > 5 ? 0 : in_.ConsumeIntegralInRange(0, 3)) {
      case 1: return condition(depth + 1) + " OR " + condition(depth + 1);
      case 2: return condition(depth + 1) + " AND " + condition(depth + 1);
      case 3: return "(" + condition(depth + 1) + ")";
      default: return atom(depth);
    }
  }

 private:
  std::string atom(int depth) {
    switch (in_.ConsumeIntegralInRange(0, 4)) {
      case 0: {
        static const char* kOps[] = {" = ", " == ", " IS "};
        return operand(depth + 1) + kOps[in_.ConsumeIntegralInRange(0, 2)] + operand(depth + 1);
      }
      case 1: {
        std::string list = operand(depth + 1) + " IN (" + operand(depth + 1);
        for (int more = in_.ConsumeIntegralInRange(0, 2); more > 0; --more) list += ", " + operand(depth + 1);
        return list + ")";
      }
      case 2: return operand(depth + 1) + " IN (SELECT id FROM " + table() + ")";
      case 3: return operand(depth + 1) + " IN " + table();
      default: return operand(depth + 1);
    }
  }

  std::string table() {
    static const char* kTables[] = {"fz_other", "fz_rows", "main.fz_rows", "\"fz_rows\"", "[FZ_ROWS]", "c", "d"};
    return kTables[in_.ConsumeIntegralInRange(0, 6)];
  }

  std::string operand(int depth) {
    static const char* kColumns[] = {"id", "note", "n", "fz_rows.id", "\"note\"", "[n]", "r.id", "main.fz_rows.note"};
    static const char* kValues[] = {"'a'", "'b'", "1", "2", "NULL", "?", "x'61'", "char(97)", "lower('A')"};
    switch (depth > 6 ? in_.ConsumeIntegralInRange(0, 1) : in_.ConsumeIntegralInRange(0, 6)) {
      case 0: return kColumns[in_.ConsumeIntegralInRange(0, 7)];
      case 1: return kValues[in_.ConsumeIntegralInRange(0, 8)];
      case 2: return operand(depth + 1) + (in_.ConsumeBool() ? " || " : " + ") + operand(depth + 1);
      case 3: return "(SELECT id FROM " + table() + " LIMIT 1)";
      case 4: return "CAST(" + operand(depth + 1) + " AS TEXT)";
      case 5: return "coalesce(" + operand(depth + 1) + ", " + operand(depth + 1) + ")";
      default: return "(" + operand(depth + 1) + ")";
    }
  }

  FuzzedDataProvider& in_;
};

std::string with_clause(FuzzedDataProvider& in) {
  static const char* kClauses[] = {
      "",
      "WITH c AS (SELECT id FROM fz_other) ",
      "WITH c AS (SELECT id FROM fz_rows) ",
      "WITH c(id) AS (SELECT note FROM main.fz_rows) ",
      "WITH c AS (SELECT id FROM fz_rows), d AS (SELECT id FROM c) ",
      "WITH c AS (SELECT id FROM fz_other), d AS MATERIALIZED (SELECT id FROM c) ",
      "WITH RECURSIVE d(id) AS (SELECT 'a' UNION ALL SELECT id FROM d LIMIT 2), c AS (SELECT id FROM d) ",
  };
  return kClauses[in.ConsumeIntegralInRange(0, 6)];
}

// How many rows of fz_rows the condition selects, or -1 when SQLite does not accept it.
long long rows_selected(const std::string& with, const std::string& alias, const std::string& condition) {
  sqlite3* db = scratch().get();
  const std::string sql = with + "SELECT count(*) FROM fz_rows" + alias + " WHERE " + condition;
  auto stmt = tamrix::core::prepare(db, sql);
  if (!stmt || !*stmt) return -1;
  for (int i = 1; i <= sqlite3_bind_parameter_count(stmt->get()); ++i) {
    sqlite3_bind_text(stmt->get(), i, "p", 1, SQLITE_STATIC);
  }
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(stmt->get(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    // Any text at all after the WHERE: the guard answers, whatever it holds.
    const std::string text = in.ConsumeRemainingBytesAsString();
    (void)tamrix::core::guard_raw_sql("DELETE FROM orders WHERE " + text);
    (void)tamrix::core::guard_raw_sql("WITH x AS (SELECT 1) UPDATE orders SET a = 1 FROM x WHERE " + text);
    return 0;
  }
  const std::string with = with_clause(in);
  const std::string alias = in.ConsumeBool() ? " AS r" : "";
  const std::string condition = Grammar(in).condition(0);
  const std::string statement = with + "DELETE FROM fz_rows" + alias + " WHERE " + condition;
  const bool passed = tamrix::core::guard_raw_sql(statement).ok();

  // A constant branch makes the whole condition constant, whatever the rest.
  if (tamrix::core::guard_raw_sql(with + "DELETE FROM fz_rows" + alias + " WHERE (" + condition + ") OR 1").ok()) {
    fault("a condition with a constant branch passed", condition);
  }
  if (!passed) return 0;
  const long long selected = rows_selected(with, alias, condition);
  if (selected > 0) fault("a condition that reaches rows no value of it names passed", statement);
  return 0;
}
