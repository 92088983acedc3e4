// Time of the hub's pull statements (read_pull_rows) on a queue of 10,000 and of 100,000 order
// line rows, of which only the newest few are past the puller's cursor: a pull should cost what
// is new, not what the queue has kept. The database of each size is built once per run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "core/database.h"
#include "core/sqlite_handle.h"
#include "mesh/pull.h"

namespace {

using tamrix::core::Database;
using tamrix::core::SqlValue;

constexpr std::int64_t kOldTime = 1'700'000'000'000;
constexpr int kLinesPerOrder = 5;
constexpr int kNewRows = 20;  // queue rows past the cursor

struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<Database> db;
  std::int64_t cursor = 0;

  explicit Fixture(int queue_rows) {
    dir = std::filesystem::temp_directory_path() /
          ("tamrix-bench-pull-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    auto created = Database::create(dir);
    if (!created) throw std::runtime_error(created.error().shown());
    db = *created;
    fill(queue_rows);
  }
  ~Fixture() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Lines and orders as the hub holds them after a long outage, each line with its queue row;
  // the newest kNewRows queue rows come after the cursor.
  void fill(int queue_rows) {
    auto conn = db->lock_connection();
    if (!conn) throw std::runtime_error(conn.error().shown());
    sqlite3* raw = conn->get();
    auto check = [&](const auto& done) {
      if (!done) throw std::runtime_error(done.error().shown());
    };
    check(tamrix::core::exec_batch(raw, "BEGIN"));
    auto order_stmt = tamrix::core::prepare(
        raw, "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at) VALUES (?,?,?,?,?)");
    auto line_stmt = tamrix::core::prepare(
        raw,
        "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, "
        "updated_at) VALUES (?,?,?,'m','Masala Dosa',90.0,1,?,?)");
    auto queue_stmt = tamrix::core::prepare(
        raw,
        "INSERT INTO sync_queue (id, restaurant_id, entity_type, entity_id, operation, payload, created_at) "
        "VALUES (?,'R1','order_items',?,'UPSERT','{}',?)");
    check(order_stmt);
    check(line_stmt);
    check(queue_stmt);
    const auto step = [&](auto& stmt, std::initializer_list<SqlValue> values) {
      sqlite3_reset(stmt->get());
      check(tamrix::core::bind_all(raw, stmt->get(), values));
      if (sqlite3_step(stmt->get()) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw));
    };
    cursor = kOldTime + queue_rows - kNewRows;
    for (int i = 0; i < queue_rows; ++i) {
      const std::int64_t at = kOldTime + i;
      const std::string order = "ord_" + std::to_string(i / kLinesPerOrder);
      if (i % kLinesPerOrder == 0) {
        step(order_stmt, {SqlValue(order), SqlValue(std::string("R1")), SqlValue(std::int64_t{i}), SqlValue(at),
                          SqlValue(at)});
      }
      const std::string line = "line_" + std::to_string(i);
      step(line_stmt, {SqlValue(line), SqlValue(std::string("R1")), SqlValue(order), SqlValue(at), SqlValue(at)});
      step(queue_stmt, {SqlValue("q_" + std::to_string(i)), SqlValue(line), SqlValue(at)});
    }
    order_stmt->reset();
    line_stmt->reset();
    queue_stmt->reset();
    check(tamrix::core::exec_batch(raw, "COMMIT"));
  }
};

Fixture& fixture(int queue_rows) {
  static std::map<int, std::unique_ptr<Fixture>> built;
  auto& slot = built[queue_rows];
  if (!slot) slot = std::make_unique<Fixture>(queue_rows);
  return *slot;
}

void BM_PullStatements(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::size_t lines = 0;
  for (auto _ : state) {
    auto pulled = tamrix::mesh::read_pull_rows(*f.db, f.cursor, "R1");
    if (!pulled) {
      state.SkipWithError(pulled.error().c_str());
      break;
    }
    lines = pulled->order_items.size();
    benchmark::DoNotOptimize(pulled);
  }
  state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(BM_PullStatements)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
