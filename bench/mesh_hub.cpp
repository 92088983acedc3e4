// The LAN hub over loopback HTTP: a push of 1,000 orders and 5,000 items (about 6 MB) and a
// pull of 10,000 rows, round trip included. "hub_peak_mb" is the process's peak resident
// memory during a push above what it held before (the client's body was built before), and
// "peak_over_body" that figure over the body's size; "cold_peak_mb" is the same for the first
// push on a fresh connection. The pull's "peak_mb" includes the client's copy of the reply.
// Aims: push under 2 s, pull under 1 s, push peak under 3x the body.
// "longest_read_ms" is the longest a page read of the hub's own terminal waited while a push of
// 124,005 small new orders (about 19.5 MB), or a settle naming 200,000 billed lines, was written.
// Aim: no read waits more than about 0.5 s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <sqlite3.h>

#include "core/database.h"
#include "mesh/server_state.h"
#include "tests/support/http/test_http_client.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr int kPushOrders = 1'000;
constexpr int kPushItems = 5'000;
constexpr int kPullOrders = 2'000;
constexpr int kPullItems = 8'000;

// A running hub over a fresh database in its own temporary folder.
struct Hub {
  fs::path root;
  std::shared_ptr<tamrix::core::Database> db;
  std::shared_ptr<tamrix::mesh::MeshServerState> state;
  int port = 0;

  explicit Hub(const std::string& name) {
    root = fs::temp_directory_path() / ("tamrix-bench-mesh-" + name + "-" + std::to_string(::getpid()));
    auto created = tamrix::core::Database::create(root / "tamrix-desktop-app");
    if (!created) throw std::runtime_error(created.error().shown());
    db = *created;
    state = tamrix::mesh::init_mesh_state(db);
    state->bind_host = "127.0.0.1";
    auto started = tamrix::mesh::start_mesh_server(*state, kToken, std::string("R1"), 0);
    if (!started) throw std::runtime_error(started.error());
    port = *tamrix::mesh::mesh_server_port(*state);
  }
  ~Hub() {
    state.reset();
    db.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  tamrix::testing::TestHttpClient client() const { return {"127.0.0.1", port, std::chrono::seconds(60)}; }
};

// Rows shaped like the page's, with notes long enough to bring a row near 1 KB.
json order(const std::string& id, int i) {
  return {{"id", id},
          {"restaurant_id", "R1"},
          {"order_number", i + 1},
          {"order_type", "DINE_IN"},
          {"status", "BILLED"},
          {"table_name", "T" + std::to_string(i % 40)},
          {"subtotal", 480.0},
          {"gst_amount", 24.0},
          {"discount_amount", 0.0},
          {"total_amount", 504.0},
          {"payment_mode", "UPI"},
          {"staff_id", "staff_1"},
          {"staff_name", "Anil"},
          {"created_at", 1'760'000'000'000 + i},
          {"updated_at", 1'760'000'000'000 + i},
          {"customer_phone", "9800000000"},
          {"discount_reason", std::string(620, 'd')}};
}

json item(const std::string& id, const std::string& order_id, int i) {
  return {{"id", id},
          {"restaurant_id", "R1"},
          {"order_id", order_id},
          {"menu_item_id", "menu_" + std::to_string(i % 120)},
          {"name", "Paneer Butter Masala"},
          {"price", 240.0},
          {"quantity", 1 + i % 3},
          {"kot_printed", 1},
          {"kot_status", "SERVED"},
          {"created_at", 1'760'000'000'000 + i},
          {"updated_at", 1'760'000'000'000 + i},
          {"notes", std::string(700, 'n')}};
}

std::string push_body(const std::string& prefix) {
  json orders = json::array();
  json items = json::array();
  for (int i = 0; i < kPushOrders; ++i) orders.push_back(order(prefix + "o" + std::to_string(i), i));
  for (int i = 0; i < kPushItems; ++i) {
    items.push_back(item(prefix + "i" + std::to_string(i), prefix + "o" + std::to_string(i / 5), i));
  }
  return json{{"orders", std::move(orders)}, {"orderItems", std::move(items)}}.dump();
}

// Kilobytes of a "Vm..." line of /proc/self/status.
long status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// Resets the peak to the current resident size, so the next peak belongs to what runs next.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One push of a fresh body: its time and the peak memory it added, in MB.
struct PushRun {
  bool ok = false;
  double seconds = 0;
  double peak_mb = 0;
  double body_mb = 0;
  std::string error;
};

PushRun run_push(const Hub& hub, const std::string& prefix) {
  const std::string body = push_body(prefix);
  PushRun run;
  run.body_mb = static_cast<double>(body.size()) / (1 << 20);
  reset_peak();
  const long before_kb = status_kb("VmRSS");
  const auto start = Clock::now();
  auto reply = hub.client().post("/api/mesh/push", {{"x-mesh-auth-token", kToken}}, body, "application/json");
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peak_mb = static_cast<double>(status_kb("VmHWM") - before_kb) / 1024;
  run.ok = reply && reply->status == 200;
  if (!run.ok) run.error = reply ? reply->body : reply.error();
  return run;
}

void BM_Push6MB(benchmark::State& state) {
  Hub hub("push");
  // The first push on a fresh connection also fills SQLite's page cache (capped at 12 MB by the
  // connection settings); it is reported on its own, and the measured pushes come after it.
  const PushRun cold = run_push(hub, "warm_");
  if (!cold.ok) {
    state.SkipWithError(cold.error.c_str());
    return;
  }
  int round = 0;
  double peak_mb = 0;
  double body_mb = 0;
  for (auto _ : state) {
    const PushRun run = run_push(hub, "r" + std::to_string(round++) + "_");
    if (!run.ok) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    peak_mb = std::max(peak_mb, run.peak_mb);
    body_mb = run.body_mb;
    state.SetIterationTime(run.seconds);
  }
  state.counters["body_mb"] = body_mb;
  state.counters["hub_peak_mb"] = peak_mb;
  state.counters["peak_over_body"] = body_mb > 0 ? peak_mb / body_mb : 0;
  state.counters["cold_peak_mb"] = cold.peak_mb;
  state.counters["rows"] = kPushOrders + kPushItems;
}
BENCHMARK(BM_Push6MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// The longest of the page's reads, one after another, while `push` runs on the hub.
template <typename Push>
double longest_read_during(const Hub& hub, Push push, std::string& error) {
  std::atomic<bool> done = false;
  std::thread pusher([&] {
    error = push();
    done = true;
  });
  double longest = 0;
  while (!done) {
    const auto start = Clock::now();
    {
      auto lock = hub.db->lock_connection();
      if (lock) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(lock->get(), "SELECT COUNT(*) FROM tables", -1, &stmt, nullptr);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
      }
    }
    longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pusher.join();
  return longest;
}

std::string post(const Hub& hub, const std::string& body) {
  auto reply = hub.client().post("/api/mesh/push", {{"x-mesh-auth-token", kToken}, {"x-mesh-bills-unbilled", "1"}}, body,
                                 "application/json");
  if (!reply) return reply.error();
  return reply->status == 200 ? std::string() : reply->body;
}

void BM_PageReadDuringBigPush(benchmark::State& state) {
  constexpr int kOrders = 124'005;
  std::string body = R"({"orders":[)";
  for (int i = 0; i < kOrders; ++i) {
    if (i > 0) body += ',';
    body += json{{"id", "big" + std::to_string(i)}, {"order_number", i + 1}, {"status", "ACTIVE"},
                 {"created_at", 1'760'000'000'000 + i}, {"updated_at", 1'760'000'000'000 + i},
                 {"table_name", "T" + std::to_string(i % 40)}, {"total_amount", 504.0}}
                .dump();
  }
  body += R"(],"orderItems":[]})";
  for (auto _ : state) {
    Hub hub("bigpush");
    std::string error;
    const double longest = longest_read_during(hub, [&] { return post(hub, body); }, error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["longest_read_ms"] = longest;
    state.counters["body_mb"] = static_cast<double>(body.size()) / (1 << 20);
  }
}
BENCHMARK(BM_PageReadDuringBigPush)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PageReadDuringHugeSettle(benchmark::State& state) {
  constexpr int kBilled = 200'000;
  for (auto _ : state) {
    Hub hub("hugesettle");
    // The order is open at the hub with one line; the settle names that line and many others.
    {
      auto lock = hub.db->lock_connection();
      sqlite3_exec(lock->get(),
                   "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status) "
                   "VALUES ('o', 'R1', 1, 1, 1, 'ACTIVE');"
                   "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, "
                   "updated_at) VALUES ('l', 'R1', 'o', 'm', 'Dal', 100, 1, 1, 1);",
                   nullptr, nullptr, nullptr);
    }
    json billed = json::array();
    for (int i = 0; i < kBilled; ++i) billed.push_back({{"id", "l" + std::to_string(i)}, {"quantity", 1}});
    billed[0]["id"] = "l";
    json settled = {{"id", "o"}, {"order_number", 1}, {"status", "PAID"}, {"created_at", 1}, {"updated_at", 2},
                    {"billed_lines", std::move(billed)}};
    const std::string body = json{{"orders", {settled}}, {"orderItems", json::array()}}.dump();
    std::string error;
    const double longest = longest_read_during(hub, [&] { return post(hub, body); }, error);
    // Refused (it names lines that are not on the order) or not, the page is what is measured.
    state.counters["longest_read_ms"] = longest;
    state.counters["body_mb"] = static_cast<double>(body.size()) / (1 << 20);
  }
}
BENCHMARK(BM_PageReadDuringHugeSettle)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Pull10kRows(benchmark::State& state) {
  Hub hub("pull");
  {
    // Seeded through the hub itself, in one push.
    json orders = json::array();
    json items = json::array();
    for (int i = 0; i < kPullOrders; ++i) orders.push_back(order("o" + std::to_string(i), i));
    for (int i = 0; i < kPullItems; ++i) items.push_back(item("i" + std::to_string(i), "o" + std::to_string(i / 4), i));
    auto seeded = hub.client().post("/api/mesh/push", {{"x-mesh-auth-token", kToken}},
                                    json{{"orders", orders}, {"orderItems", items}}.dump(), "application/json");
    if (!seeded || seeded->status != 200) {
      state.SkipWithError("seeding failed");
      return;
    }
  }
  double peak_mb = 0;
  double reply_mb = 0;
  for (auto _ : state) {
    reset_peak();
    const long before_kb = status_kb("VmRSS");
    auto reply = hub.client().get("/api/mesh/pull?since=0", {{"x-mesh-auth-token", kToken}});
    if (!reply || reply->status != 200) {
      state.SkipWithError("pull failed");
      return;
    }
    peak_mb = std::max(peak_mb, static_cast<double>(status_kb("VmHWM") - before_kb) / 1024);
    reply_mb = static_cast<double>(reply->body.size()) / (1 << 20);
    benchmark::DoNotOptimize(reply->body.data());
  }
  state.counters["reply_mb"] = reply_mb;
  state.counters["peak_mb"] = peak_mb;
  state.counters["rows"] = kPullOrders + kPullItems;
}
BENCHMARK(BM_Pull10kRows)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
