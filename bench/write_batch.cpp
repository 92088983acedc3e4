// 10,000 order_items rows written by Database::batch versus the same rows through one prepared
// INSERT in one transaction, the floor for any write path on this connection.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/database.h"
#include "core/sanitize.h"
#include "core/sqlite_handle.h"

namespace {

using tamrix::core::BatchOperation;
using tamrix::core::Database;
using tamrix::core::SqlValue;
using json = nlohmann::json;

constexpr int kRows = 10'000;

// The item record as the page sends it (camelCase keys plus its "tableName" marker).
json item(int i) {
  // The values cycle with i so that rows differ: five rows share an order, and every fourth has
  // notes. Row 7 gets order_1, menu_7, price 180.0 (7 % 7 is 0), quantity 2 and null notes.
  return {{"id", "item_" + std::to_string(i)},
          {"restaurantId", "rest_1"},
          {"orderId", "order_" + std::to_string(i / 5)},
          {"menuItemId", "menu_" + std::to_string(i % 120)},
          {"name", "Paneer Butter Masala " + std::to_string(i % 120)},
          {"price", 180.0 + (i % 7) * 10.5},
          {"quantity", 1 + i % 3},
          {"notes", i % 4 == 0 ? json("less spicy") : json(nullptr)},
          {"kotPrinted", 0},
          {"printedQuantity", 0},
          {"kotStatus", "PENDING"},
          {"createdAt", 1'760'000'000'000 + i},
          {"updatedAt", 1'760'000'000'000 + i},
          {"tableName", "order_items"}};
}

// Holds the same rows in two forms, JSON operations for batch() and ready SQL values for
// prepared_loop(). Both are built before any timing starts, so the loop's time leaves out the
// conversion from JSON.
struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<Database> db;
  std::vector<BatchOperation> operations;
  std::vector<std::string> columns;
  std::vector<std::vector<SqlValue>> values;  // per row, in `columns` order

  Fixture() {
    dir = std::filesystem::temp_directory_path() /
          ("tamrix-bench-write-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    auto created = Database::create(dir);
    if (!created) throw std::runtime_error(created.error().shown());
    db = *created;
    columns = {"id",   "restaurant_id", "order_id",         "menu_item_id", "name",       "price",     "quantity",
               "notes", "kot_printed", "printed_quantity", "kot_status",   "created_at", "updated_at"};
    // Must match `columns` position by position, because values are bound by place and not by
    // name. "tableName" is left out since it is a marker and not a column.
    static const std::vector<std::string> keys = {"id",    "restaurantId", "orderId",         "menuItemId", "name",
                                                  "price", "quantity",     "notes",           "kotPrinted", "printedQuantity",
                                                  "kotStatus", "createdAt", "updatedAt"};
    for (int i = 0; i < kRows; ++i) {
      json data = item(i);
      std::vector<SqlValue> row;
      for (const auto& key : keys) row.push_back(tamrix::core::json_to_sql_value(data[key]));
      values.push_back(std::move(row));
      // `data` is moved away here, so the row's values have to be read from it first.
      operations.push_back({"insert", "order_items", nullptr, std::move(data)});
    }
  }
  ~Fixture() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Every run writes the same ids, so the table has to be emptied before each one.
  void empty_table() const {
    auto conn = db->lock_connection();
    (void)tamrix::core::exec_batch(conn->get(), "DELETE FROM order_items");
  }

  // The floor: one prepared statement, bound and stepped per row, inside BEGIN ... COMMIT.
  bool prepared_loop() const {
    auto conn = db->lock_connection();
    if (!conn) return false;
    sqlite3* raw = conn->get();
    std::string names;
    std::string marks;
    // Builds the column list and one question mark per column, with a comma before all but the
    // first: "id,restaurant_id,..." and "?,?,...".
    for (size_t i = 0; i < columns.size(); ++i) {
      names += (i ? "," : "") + columns[i];
      marks += i ? ",?" : "?";
    }
    // Without an open transaction SQLite would commit each INSERT on its own, and the loop would
    // no longer be a floor.
    if (!tamrix::core::exec_batch(raw, "BEGIN")) return false;
    auto stmt = tamrix::core::prepare(raw, "INSERT INTO order_items (" + names + ") VALUES (" + marks + ")");
    if (!stmt) return false;
    for (const auto& row : values) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset. On the
      // first row this changes nothing.
      sqlite3_reset(stmt->get());
      if (!tamrix::core::bind_all(raw, stmt->get(), row)) return false;
      if (sqlite3_step(stmt->get()) != SQLITE_DONE) return false;
    }
    stmt->reset();
    return tamrix::core::exec_batch(raw, "COMMIT").ok();
  }

  bool batch() const {
    auto done = db->batch(operations);
    // Both the call and the value it returns must report success.
    return done.ok() && *done;
  }
};

Fixture& fixture() {
  // Built on first use and shared by the three benchmarks, so the rows are prepared once. Each
  // benchmark therefore finds the rows the last one left and has to clear them itself.
  static Fixture instance;
  return instance;
}

void BM_Batch10kOrderItems(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Clearing the table is kept out of the measured time.
    state.PauseTiming();
    f.empty_table();
    state.ResumeTiming();
    if (!f.batch()) state.SkipWithError("batch failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PreparedLoop10kOrderItems(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.empty_table();
    state.ResumeTiming();
    if (!f.prepared_loop()) state.SkipWithError("prepared loop failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Both paths in each iteration, reported side by side with their ratio.
void BM_BatchVersusPreparedLoop(benchmark::State& state) {
  Fixture& f = fixture();
  using Clock = std::chrono::steady_clock;
  // Summed by hand around the two writes alone. The benchmark's own time for this case also
  // includes both calls of empty_table().
  double batch_s = 0;
  double loop_s = 0;
  for (auto _ : state) {
    f.empty_table();
    const auto t0 = Clock::now();
    if (!f.batch()) state.SkipWithError("batch failed");
    const auto t1 = Clock::now();
    f.empty_table();
    const auto t2 = Clock::now();
    if (!f.prepared_loop()) state.SkipWithError("prepared loop failed");
    const auto t3 = Clock::now();
    batch_s += std::chrono::duration<double>(t1 - t0).count();
    loop_s += std::chrono::duration<double>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  // Seconds summed over all iterations become milliseconds per iteration: 0.6 s over 10 iterations
  // is 60 ms. The ratio is taken from the totals, so 0.6 s against 0.3 s gives 2, meaning batch
  // takes twice as long.
  state.counters["batch_ms"] = batch_s / n * 1e3;
  state.counters["loop_ms"] = loop_s / n * 1e3;
  state.counters["ratio"] = loop_s > 0 ? batch_s / loop_s : 0;
}

// Wall-clock time is used so that waiting on the disk counts, which CPU time would leave out.
BENCHMARK(BM_Batch10kOrderItems)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreparedLoop10kOrderItems)->Unit(benchmark::kMillisecond)->UseRealTime();
// Runs for at least two seconds, so that the averages and the ratio rest on more iterations.
BENCHMARK(BM_BatchVersusPreparedLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
