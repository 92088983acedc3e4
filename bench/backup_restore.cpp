// Backup and restore of a large database compared with a plain copy of the same file, measured
// side by side in every iteration. "ratio_to_copy" is the operation's time over the copy's.
// TAMRIX_BENCH_DB_MB sets the database size (default 200).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include "core/backup.h"
#include "core/database.h"
#include "core/sqlite_handle.h"

namespace {

namespace fs = std::filesystem;
using tamrix::core::Database;
using Clock = std::chrono::steady_clock;

// Shared by the benchmarks: prepare_workspace fills it before they run, and main releases it after
// them. Every file the benchmarks write lies under `root`, so removing that one folder clears
// them.
struct Workspace {
  fs::path root;
  std::shared_ptr<Database> db;
  fs::path backup_file;
};

// The static lives until the process exits, so the database would stay open past main's cleanup if
// main did not reset `db` itself.
Workspace& workspace() {
  static Workspace space;
  return space;
}

// atoi gives 0 for text that is not a number, so "abc", "0" and "-5" all fall back to 200, while
// "50" gives 50.
int database_megabytes() {
  const char* text = std::getenv("TAMRIX_BENCH_DB_MB");
  const int mb = text != nullptr ? std::atoi(text) : 200;
  return mb > 0 ? mb : 200;
}

bool prepare_workspace() {
  Workspace& space = workspace();
  // The process id keeps two runs at the same time out of each other's folder.
  space.root = fs::temp_directory_path() / ("tamrix-bench-backup-" + std::to_string(::getpid()));
  auto db = Database::create(space.root / "tamrix-desktop-app");
  if (!db) {
    std::cerr << db.error().shown() << "\n";
    return false;
  }
  space.db = *db;
  // Rows of 4,000 random bytes, about 250 a megabyte.
  const std::string fill = "CREATE TABLE bulk (id INTEGER PRIMARY KEY, body BLOB);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(database_megabytes() * 250) +
                           ") INSERT INTO bulk (body) SELECT randomblob(4000) FROM n;";
  {
    // At the default size the statement writes 200 * 250 = 50,000 rows, 200,000,000 bytes of
    // bodies. The block ends the lock before create_backup is given the same database.
    auto lock = space.db->lock_connection();
    if (!lock || !tamrix::core::exec_batch(lock->get(), fill)) return false;
  }
  space.backup_file = space.root / "restore-source.sqlite";
  // Made once, after the fill, as the source for the restore and integrity benchmarks. Without it
  // neither can run, so a failure here stops the whole run.
  const auto made = tamrix::core::create_backup(*space.db, space.backup_file);
  if (!made.success) {
    std::cerr << made.error.value_or("") << "\n";
    return false;
  }
  std::cerr << "database file: " << fs::file_size(space.db->db_path()) / (1024 * 1024) << " MiB\n";
  return true;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double plain_copy_seconds() {
  const Workspace& space = workspace();
  const auto start = Clock::now();
  // From the second call on, the target is already there. Without overwrite_existing copy_file
  // would throw.
  fs::copy_file(space.db->db_path(), space.root / "plain-copy.sqlite", fs::copy_options::overwrite_existing);
  return seconds_since(start);
}

// Runs `operation` once per iteration next to a plain copy of the same file.
template <class Operation>
void measure_against_copy(benchmark::State& state, Operation operation) {
  double operation_total = 0;
  double copy_total = 0;
  for (auto _ : state) {
    // The copy runs right before the operation in each round, so both meet the same state of the
    // machine. Its time goes only into the counters.
    copy_total += plain_copy_seconds();
    const auto start = Clock::now();
    // Leaving here skips the counters below, so a broken run reports no ratio.
    if (!operation()) {
      state.SkipWithError("operation failed");
      return;
    }
    const double took = seconds_since(start);
    operation_total += took;
    state.SetIterationTime(took);
  }
  state.counters["copy_ms"] = benchmark::Counter(copy_total * 1000 / static_cast<double>(state.iterations()));
  // A ratio of the totals, not a mean of each round's ratio: operations of 1.5 s in all against
  // copies of 0.6 s give 2.5.
  state.counters["ratio_to_copy"] = benchmark::Counter(operation_total / copy_total);
}

void BM_PlainFileCopy(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(plain_copy_seconds());
}

void BM_CreateBackup(benchmark::State& state) {
  const fs::path target = workspace().root / "backup-target.sqlite";
  measure_against_copy(state, [&] { return tamrix::core::create_backup(*workspace().db, target).success; });
}

void BM_RestoreBackup(benchmark::State& state) {
  measure_against_copy(state, [&] {
    return tamrix::core::restore_backup(*workspace().db, workspace().backup_file).success;
  });
}

// The restore checks the chosen file, and the re-open checks the swapped-in file again: two of
// these make up most of a restore's time.
void BM_FileIntegrityCheck(benchmark::State& state) {
  measure_against_copy(state, [&] {
    // A check that fails to run and one that answers false both count as a failed operation.
    const auto sound = tamrix::core::check_file_integrity(workspace().backup_file);
    return sound.ok() && *sound;
  });
}

// These benchmarks report through SetIterationTime, so UseManualTime has to stay: without it the
// time shown would include the plain copy of each round.
BENCHMARK(BM_PlainFileCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CreateBackup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RestoreBackup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FileIntegrityCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Arguments are checked before the database is built, so a mistyped flag costs no fill.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const bool ready = prepare_workspace();
  if (ready) benchmark::RunSpecifiedBenchmarks();
  // The database is let go before its folder is deleted. The error_code form of remove_all keeps a
  // failed cleanup from throwing.
  workspace().db.reset();
  std::error_code ec;
  fs::remove_all(workspace().root, ec);
  benchmark::Shutdown();
  return ready ? 0 : 1;
}
