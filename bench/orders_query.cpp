// Latency of the today's-orders screen read (one restaurant, since the day's start, open and
// billed orders, newest first) and its count, through Database::query and Database::count on a
// database of 200,000 orders and 1,000,000 items. The database is built once per run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "core/database.h"
#include "core/query.h"
#include "core/sqlite_handle.h"

namespace {

using tamrix::core::Database;
using tamrix::core::QueryOptions;
using tamrix::core::SqlValue;
using json = nlohmann::json;

// Spread over 60 days this makes about 3,333 orders a day, or some 667 for each of the five
// restaurants.
constexpr int kOrders = 200'000;
constexpr int kItemsPerOrder = 5;
constexpr int kRestaurants = 5;
constexpr int kDays = 60;
constexpr std::int64_t kDayMs = 86'400'000;
// Drawn evenly, so the repeats are weights: half the orders are COMPLETED and a sixth each
// CANCELLED, BILLED and ACTIVE. The screen read leaves out only CANCELLED, so it keeps about 5/6
// of a restaurant's 667 orders of the day, near 556 rows.
const char* const kStatuses[] = {"COMPLETED", "COMPLETED", "COMPLETED", "CANCELLED", "BILLED", "ACTIVE"};

// Owns the folder and the database both benchmarks read. The constructor creates and fills it, and
// the destructor closes the database before deleting the folder.
struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<Database> db;
  std::int64_t day_start = 0;
  double build_seconds = 0;

  Fixture() {
    dir = std::filesystem::temp_directory_path() /
          ("tamrix-bench-orders-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    auto created = Database::create(dir);
    if (!created) throw std::runtime_error(created.error().shown());
    db = *created;
    // The clock starts after Database::create, so the printed time covers only the fill.
    const auto started = std::chrono::steady_clock::now();
    fill();
    build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "built %d orders and %d items in %.1f s\n", kOrders, kOrders * kItemsPerOrder, build_seconds);
  }
  ~Fixture() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Raw prepared inserts in one transaction: the fastest way to get the volume in.
  void fill() {
    auto conn = db->lock_connection();
    if (!conn) throw std::runtime_error(conn.error().shown());
    sqlite3* raw = conn->get();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // Cuts the time down to midnight UTC, not local midnight: 1,760,000,000,000 has a remainder of
    // 32,000,000, which gives 1,759,968,000,000.
    day_start = now - now % kDayMs;
    // Today counts as one of the 60 days, hence 59 days back. The last orders fill the whole of
    // today, even hours still to come; as the read has no upper bound, its row count does not
    // depend on the hour of the run.
    const std::int64_t first_day = day_start - (kDays - 1) * kDayMs;

    auto check = [&](const auto& done) {
      if (!done) throw std::runtime_error(done.error().shown());
    };
    check(tamrix::core::exec_batch(raw, "BEGIN"));
    auto order_stmt = tamrix::core::prepare(
        raw,
        "INSERT INTO orders (id, restaurant_id, order_number, daily_seq, status, order_type, subtotal, "
        "gst_amount, total_amount, payment_mode, covers, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    auto item_stmt = tamrix::core::prepare(
        raw,
        "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, kot_status, "
        "created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?)");
    check(order_stmt);
    check(item_stmt);
    // A fixed seed, so statuses and menu items are the same in each run.
    std::mt19937 rng(12345);
    // Orders are spread evenly over the days, in time order, like a real history.
    for (int i = 0; i < kOrders; ++i) {
      // `i` is widened first because the product reaches about 10^15, far beyond an int. The step
      // works out at 60 * 86,400,000 / 200,000 = 25,920 ms between orders.
      const std::int64_t created = first_day + static_cast<std::int64_t>(i) * kDays * kDayMs / kOrders;
      const std::string restaurant = "rest_" + std::to_string(i % kRestaurants);
      const std::string id = "ord_" + std::to_string(i);
      // Orders go round the restaurants in turn, so each numbers its own from 1: orders 0 to 4 all
      // get 1, and order 7 is number 2 of rest_2. The highest is 40,000.
      const int sequence = i / kRestaurants + 1;
      const char* status = kStatuses[rng() % 6];
      sqlite3_reset(order_stmt->get());
      check(tamrix::core::bind_all(
          raw, order_stmt->get(),
          {SqlValue(id), SqlValue(restaurant), SqlValue(std::int64_t{sequence}), SqlValue(std::int64_t{sequence % 100000}),
           SqlValue(std::string(status)), SqlValue(std::string("DINE_IN")), SqlValue(450.0), SqlValue(22.5),
           SqlValue(472.5), SqlValue(std::string("CASH")), SqlValue(std::int64_t{2}), SqlValue(created),
           SqlValue(created)}));
      // The order row is written before its items, so each item names an order that already
      // exists.
      if (sqlite3_step(order_stmt->get()) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw));
      for (int k = 0; k < kItemsPerOrder; ++k) {
        // A stepped statement must be reset before it takes new values; the item statement runs
        // five times for each order.
        sqlite3_reset(item_stmt->get());
        check(tamrix::core::bind_all(
            raw, item_stmt->get(),
            {SqlValue(id + "_" + std::to_string(k)), SqlValue(restaurant), SqlValue(id),
             SqlValue("menu_" + std::to_string(rng() % 150)), SqlValue(std::string("Masala Dosa")), SqlValue(90.0),
             SqlValue(std::int64_t{1 + k % 2}), SqlValue(std::string("SERVED")), SqlValue(created),
             SqlValue(created)}));
        if (sqlite3_step(item_stmt->get()) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw));
      }
    }
    order_stmt->reset();
    item_stmt->reset();
    check(tamrix::core::exec_batch(raw, "COMMIT"));
    // Gathers the statistics SQLite's planner uses to choose indexes. It comes after the fill so
    // that they describe the full tables.
    check(tamrix::core::exec_batch(raw, "ANALYZE"));
  }

  // Shared by both benchmarks, so the count and the read use the same filter. Fields are named in
  // camelCase here, unlike the column names in fill.
  QueryOptions todays_orders() const {
    QueryOptions options;
    options.where = json::array({
        {{"field", "restaurantId"}, {"operator", "eq"}, {"value", "rest_1"}},
        {{"field", "createdAt"}, {"operator", "gte"}, {"value", day_start}},
        {{"field", "status"}, {"operator", "in"}, {"value", {"ACTIVE", "BILLED", "COMPLETED"}}},
    });
    options.order_by = tamrix::core::OrderByClause{"createdAt", "desc"};
    return options;
  }
};

// Built on the first call and kept until the process exits. The library may call a benchmark
// function several times to settle its iteration count, so building the data inside one would
// repeat the fill.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_TodaysOrdersQuery(benchmark::State& state) {
  Fixture& f = fixture();
  const QueryOptions options = f.todays_orders();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto result = f.db->query("orders", options);
    if (!result) {
      state.SkipWithError(result.error().shown().c_str());
      // The loop has to be left after SkipWithError; the counter then shows the rows of the last
      // good read, or 0.
      break;
    }
    rows = result->size();
    // Keeps the compiler from dropping a result that is otherwise used only for its size.
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_TodaysOrdersCount(benchmark::State& state) {
  Fixture& f = fixture();
  const QueryOptions options = f.todays_orders();
  std::int64_t count = 0;
  for (auto _ : state) {
    auto result = f.db->count("orders", options);
    if (!result) {
      state.SkipWithError(result.error().shown().c_str());
      break;
    }
    count = *result;
  }
  // Can be set beside the "rows" counter of the read, which has the same filter.
  state.counters["count"] = static_cast<double>(count);
}

BENCHMARK(BM_TodaysOrdersQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TodaysOrdersCount)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
