// Calls per second of the whole command path for the commonest call of the page: handle_invoke
// of db_query on a one-row table (name lookup, argument parsing and decoding, the read, the
// answer written as JSON text), in process, on the calling thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "app/command_router.h"
#include "core/database.h"
#include "mesh/server_state.h"

namespace {

using namespace tamrix;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<app::Runtime> runtime = std::make_unique<app::Runtime>(app::Runtime::Options{1, 1});
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
  app::InvokeContext context;

  Fixture() {
    // The process id and a random number keep the directories of fixtures apart, so runs side by
    // side do not share a database.
    dir = std::filesystem::temp_directory_path() /
          ("tamrix-bench-router-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    state->version = std::string(app::kAppVersion);
    state->data_dir = dir;
    auto logger = app::FileLogger::create(dir);
    auto db = core::Database::create(dir);
    auto store = app::load_secure_store(dir);
    if (!logger || !db || !store) throw std::runtime_error("cannot build the application state");
    state->logger = *logger;
    state->db = *db;
    state->store = *store;
    // The mesh state is made from the database, so `db` must be set first.
    state->mesh_state = mesh::init_mesh_state(state->db);
    // The one row in the query's reach: kArgs asks for id c1.
    auto inserted = state->db->insert("categories", {{"id", "c1"}, {"name", "Starters"}, {"sort_order", 1}});
    if (!inserted) throw std::runtime_error(inserted.error().shown());
    // The context gets a bare pointer, while the fixture keeps ownership and must outlive every
    // call made through the context.
    context.app.runtime = runtime.get();
    context.states->set(state);
  }
  ~Fixture() {
    // The runtime stops before the fixture lets go of the state, and the files go last. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    runtime->shutdown();
    state.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_RouterInvokeOneRowQuery(benchmark::State& bench) {
  Fixture fixture;
  std::size_t answer_bytes = 0;
  // Stays false once a single answer is not resolved, so a failure in any iteration is still seen
  // after the loop.
  bool resolved = true;
  const app::Responder::Deliver deliver = [&](app::InvokeAnswer answer) {
    resolved = resolved && answer.resolved();
    answer_bytes = answer.json.size();
  };
  constexpr std::string_view kArgs = R"({"table":"categories","options":{"where":{"id":"c1"},"limit":1}})";
  for (auto _ : bench) {
    // The arguments are passed as text each time, so parsing them is part of the measured cost.
    app::handle_invoke(fixture.context, "db_query", kArgs, app::Responder(deliver));
  }
  if (!resolved) bench.SkipWithError("db_query was not resolved");
  bench.SetItemsProcessed(bench.iterations());
  bench.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}
BENCHMARK(BM_RouterInvokeOneRowQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
