/*
 * Drives the boot watchdog through simulated launches and checks the record file it keeps, the
 * crash count and state it derives, and the database rollback that can follow a crash loop. Time
 * is a plain number that the tests advance, and each start() loads the record from disk again, so
 * one launch affects the next only through that file and the database, which stays open
 * throughout. Some tests write a record first to begin from a chosen state, others build the state
 * up over several starts. Unusable record files, a poisoned mutex and a failing save are covered
 * as well.
 */
#include "app/boot_watchdog.h"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/tests/file_locks.h"
#include "base/tests/temp_folder.h"
#include "core/sqlite_handle.h"

namespace tamrix::app {
namespace {

namespace fs = std::filesystem;
using tamrix::testing::TempFolder;

// In milliseconds. The file format test spells the same number out in its expected text, so the
// two have to change together.
constexpr std::int64_t kStart = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// Binary mode keeps line ends as written, which the exact comparisons of the record text rely on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces any earlier content. The temporary stream is closed when the statement ends, so a load
// straight after sees the full text.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The connection lock is held until the function returns. A failed ASSERT here leaves only this
// helper; the calling test goes on, with the failure recorded.
void exec(core::Database& db, const std::string& sql) {
  auto lock = db.lock_connection();
  ASSERT_TRUE(lock.ok()) << lock.error().shown();
  auto done = core::exec_batch(lock->get(), sql);
  ASSERT_TRUE(done.ok()) << done.error().shown();
}

// The notes of a database file other than the live one.
std::int64_t notes_in(const fs::path& file) {
  // Any failure gives -1, which cannot be mistaken for an empty table.
  auto conn = core::open_connection(file);
  if (!conn.ok()) return -1;
  auto stmt = core::prepare(conn->get(), "SELECT COUNT(*) FROM notes");
  if (!stmt.ok() || sqlite3_step(stmt->get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(stmt->get(), 0);
}

// Reads through the program's own connection, so after a rollback it also shows that the open
// Database object serves the restored content.
std::int64_t count_notes(core::Database& db) {
  auto lock = db.lock_connection();
  if (!lock.ok()) return -1;
  auto stmt = core::prepare(lock->get(), "SELECT COUNT(*) FROM notes");
  if (!stmt.ok() || sqlite3_step(stmt->get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(stmt->get(), 0);
}

// Each start loads the record from the file, as a new process would, at the test's clock.
class BootWatchdogTest : public ::testing::Test {
 protected:
  // The database lives in the same folder as the record, as in the real data folder. If this
  // fails, the test body is not run.
  void SetUp() override {
    auto db = core::Database::create(dir_.path());
    ASSERT_TRUE(db.ok()) << db.error().shown();
    db_ = *db;
  }

  // The clock is passed as a function that reads now_, so a test sets the time of a launch by
  // changing now_ before it.
  std::shared_ptr<BootWatchdog> load(const std::string& version = "2.0.2") {
    return BootWatchdog::load(dir_.path(), version, [this] { return now_; });
  }

  // One program start: load, then the boot step (the crash-loop rollback as setup runs it).
  bool start(const std::string& version = "2.0.2") {
    // The previous watchdog is replaced without a clean-exit mark, so the record on disk still
    // says cleanExit false. To the new launch this looks as if the old one had died.
    watchdog_ = load(version);
    auto crash_loop = watchdog_->begin_boot(version, *db_);
    EXPECT_TRUE(crash_loop.ok());
    // The return value tells whether a loop was found, not whether the rollback worked; that is in
    // outcome_.
    if (crash_loop.ok() && *crash_loop) {
      outcome_ = recover_from_crash_loop(*watchdog_, *db_);
      // Without a rollback the state must stay CrashLoopDetected, so the stable mark depends on
      // it.
      if (outcome_.rolled_back) {
        EXPECT_TRUE(watchdog_->mark_stable().ok());
      }
      return true;
    }
    return false;
  }

  // Uses the watchdog's own text format, so the next load() takes the record as if an earlier
  // launch had left it.
  void store(const WatchdogPersistentData& record) { write_file(file(), record.to_file_text()); }
  WatchdogPersistentData on_disk() {
    auto record = WatchdogPersistentData::from_file_text(read_file(file()));
    EXPECT_TRUE(record.has_value()) << read_file(file());
    // An unreadable file is reported by the check above; the default record only lets the test run
    // on to its other checks.
    return record.value_or(WatchdogPersistentData{});
  }
  fs::path file() const { return dir_.path() / kWatchdogFileName; }
  fs::path backups() const { return dir_.path() / "backups"; }

  TempFolder dir_;
  std::shared_ptr<core::Database> db_;
  std::shared_ptr<BootWatchdog> watchdog_;
  CrashLoopOutcome outcome_;  // of the last start that found a crash loop
  std::int64_t now_ = kStart;
};

TEST_F(BootWatchdogTest, FirstStartWritesTheProbationRecordInItsFileFormat) {
  EXPECT_FALSE(start());
  // Compared as exact text: key order, two-space indentation, unset paths written as null, and no
  // line end after the closing brace.
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"version\": \"2.0.2\",\n"
            "  \"previousVersion\": null,\n"
            "  \"state\": \"PROBATION\",\n"
            "  \"crashCount\": 0,\n"
            "  \"lastLaunchTimestamp\": 1767225600000,\n"
            "  \"cleanExit\": false,\n"
            "  \"verifiedBackupPath\": null,\n"
            "  \"cachedInstallerPath\": null,\n"
            "  \"updateOnProbation\": false\n"
            "}");
  EXPECT_FALSE(fs::exists(backups()));  // no snapshot without a version change
}

// One row of the boot table: the record as found and the time since its launch, then the count and
// state expected after the boot step. A negative time means the recorded launch lies ahead of the
// clock.
struct BootCase {
  const char* name;
  BootState found;
  bool clean_exit;
  std::int64_t since_last_launch_ms;
  std::uint32_t crash_count;
  std::uint32_t expected_count;
  BootState expected_state;
};

class BootStepTable : public BootWatchdogTest, public ::testing::WithParamInterface<BootCase> {};

// An unclean exit found in Probation counts whatever the time passed: after 600,000 ms the count
// still goes from 0 to 1. In the other states it counts only below 60,000 ms, so 59,999 adds a
// crash and 60,000 does not. A launch time in the future is treated as recent.
TEST_P(BootStepTable, CountsCrashesByStateExitAndTime) {
  const BootCase& c = GetParam();
  // The record carries the version that boots, so the version-change path stays out of this table.
  WatchdogPersistentData found = WatchdogPersistentData::defaults("2.0.2");
  found.state = c.found;
  found.clean_exit = c.clean_exit;
  found.crash_count = c.crash_count;
  found.last_launch_timestamp = kStart;
  store(found);
  now_ = kStart + c.since_last_launch_ms;

  // The expected state alone decides the expected answer, so a row cannot contradict itself.
  const bool crash_loop = c.expected_state == BootState::CrashLoopDetected;
  auto watchdog = load();
  auto answer = watchdog->begin_boot("2.0.2", *db_);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, crash_loop);

  // Starting from the found record means that any field not changed below must come through the
  // boot step untouched.
  WatchdogPersistentData expected = found;
  expected.crash_count = c.expected_count;
  expected.state = c.expected_state;
  // When a loop is found the launch time is not renewed: in ProbationSecondCrashIsALoop it stays
  // at kStart although the clock reads kStart + 10,000.
  if (!crash_loop) {
    expected.clean_exit = false;
    expected.last_launch_timestamp = now_;
  }
  EXPECT_EQ(on_disk(), expected);
  // The file and the record in memory must agree, so a change that was made but not saved would
  // show up.
  EXPECT_EQ(watchdog->record(), expected);
}

// The count after a crash decides the state: in Probation 1 becomes 2 and is a loop, and a loop
// that crashes again early goes from 2 to 3 and stays one. If nothing is counted, Stable resets to
// 0, while the other states keep their count, as in LoopCleanKeepsCount with 2. Whatever is not a
// loop goes on in Probation, Stable included, so each launch has to earn its stable mark again.
INSTANTIATE_TEST_SUITE_P(
    StateTable, BootStepTable,
    ::testing::Values(
        BootCase{"FirstLaunchClean", BootState::FirstLaunch, true, 5'000, 1, 1, BootState::Probation},
        BootCase{"FirstLaunchUncleanWithinAMinute", BootState::FirstLaunch, false, 59'999, 0, 1, BootState::Probation},
        BootCase{"FirstLaunchUncleanAfterAMinute", BootState::FirstLaunch, false, 60'000, 1, 1, BootState::Probation},
        BootCase{"ProbationClean", BootState::Probation, true, 5'000, 1, 1, BootState::Probation},
        BootCase{"ProbationUncleanLongAfter", BootState::Probation, false, 600'000, 0, 1, BootState::Probation},
        BootCase{"ProbationSecondCrashIsALoop", BootState::Probation, false, 10'000, 1, 2,
                 BootState::CrashLoopDetected},
        BootCase{"StableCleanResets", BootState::Stable, true, 600'000, 1, 0, BootState::Probation},
        BootCase{"StableDiedWithinAMinute", BootState::Stable, false, 55'000, 0, 1, BootState::Probation},
        BootCase{"StableDiedLongAfterResets", BootState::Stable, false, 170'000, 1, 0, BootState::Probation},
        BootCase{"StableWithLaunchInTheFuture", BootState::Stable, false, -3'600'000, 0, 1, BootState::Probation},
        BootCase{"LoopCleanKeepsCount", BootState::CrashLoopDetected, true, 5'000, 2, 2, BootState::Probation},
        BootCase{"LoopUncleanWithinAMinute", BootState::CrashLoopDetected, false, 30'000, 2, 3,
                 BootState::CrashLoopDetected},
        BootCase{"LoopUncleanLongAfter", BootState::CrashLoopDetected, false, 120'000, 2, 2,
                 BootState::Probation}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootWatchdogTest, UpdateStartsFreshWithASnapshotAndCountsNoCrash) {
  WatchdogPersistentData old = WatchdogPersistentData::defaults("2.0.1");
  old.state = BootState::Probation;
  old.clean_exit = false;  // would count as a crash without the version change
  old.crash_count = 1;
  // One second ago, so the time would not excuse the crash either.
  old.last_launch_timestamp = kStart - 1'000;
  store(old);

  EXPECT_FALSE(start("2.0.2"));
  const auto record = on_disk();
  EXPECT_EQ(record.previous_version, "2.0.1");
  EXPECT_EQ(record.version, "2.0.2");
  // With an unchanged version this record would give 1 + 1 = 2, a crash loop on the very first
  // start of the update.
  EXPECT_EQ(record.crash_count, 0u);
  EXPECT_EQ(record.state, BootState::Probation);
  EXPECT_FALSE(record.clean_exit);
  EXPECT_EQ(record.last_launch_timestamp, kStart);
  ASSERT_TRUE(record.verified_backup_path.has_value());
  EXPECT_TRUE(fs::exists(*record.verified_backup_path));
  // The name carries the version that is starting, not the one that wrote the data.
  EXPECT_TRUE(fs::path(*record.verified_backup_path).filename().string().starts_with("tamrix_backup_v2.0.2_"));
}

TEST_F(BootWatchdogTest, RepeatedEarlyDeathsRollBackToTheUpdateSnapshot) {
  exec(*db_, "CREATE TABLE notes(id INTEGER PRIMARY KEY); INSERT INTO notes DEFAULT VALUES;");
  // A record of another version is what makes the next start take a snapshot.
  store(WatchdogPersistentData::defaults("2.0.1"));
  EXPECT_FALSE(start("2.0.2"));  // snapshot holds one note
  // Three notes are live now and one is in the snapshot, so the count tells which database is in
  // place.
  exec(*db_, "INSERT INTO notes DEFAULT VALUES; INSERT INTO notes DEFAULT VALUES;");

  now_ += 20'000;  // died within 45 s, restarted
  EXPECT_FALSE(start());
  EXPECT_EQ(watchdog_->crash_count(), 1u);
  EXPECT_EQ(watchdog_->state(), BootState::Probation);
  EXPECT_EQ(count_notes(*db_), 3);

  now_ += 20'000;  // died again
  // The second counted crash in Probation, 1 + 1 = 2, so this start finds the loop and rolls back.
  EXPECT_TRUE(start());
  EXPECT_EQ(count_notes(*db_), 1);
  // The restore leaves its own pre-restore file, separate from the kept copy checked below.
  EXPECT_TRUE(fs::exists(dir_.path() / core::kPreRestoreFileName));
  EXPECT_EQ(watchdog_->state(), BootState::Stable);
  EXPECT_EQ(watchdog_->crash_count(), 0u);
  // With the update no longer on probation, a later loop over a sound database leaves the data
  // alone.
  EXPECT_FALSE(on_disk().update_on_probation);
  // The database the rollback replaced is kept whole, and the log line says where.
  ASSERT_TRUE(outcome_.rolled_back && outcome_.kept);
  // All three notes, including the two added after the snapshot, can still be recovered from here.
  EXPECT_EQ(notes_in(*outcome_.kept), 3);
  EXPECT_NE(outcome_.log_line.find(outcome_.kept->string()), std::string::npos) << outcome_.log_line;
  EXPECT_NE(outcome_.log_line.find("\"Restore Database from File...\" in Settings > Database & Local Storage"),
            std::string::npos)
      << outcome_.log_line;
}

// Two power cuts within a minute of a start are no reason to throw away the day's orders.
TEST_F(BootWatchdogTest, ACrashLoopWithoutAnUpdateOnProbationAndASoundDatabaseKeepsIt) {
  exec(*db_, "CREATE TABLE notes(id INTEGER PRIMARY KEY); INSERT INTO notes DEFAULT VALUES;");
  store(WatchdogPersistentData::defaults("2.0.1"));
  EXPECT_FALSE(start("2.0.2"));
  EXPECT_TRUE(watchdog_->mark_stable().ok());  // the update ran stable once
  // A usable backup exists, so what follows is a decision not to roll back and not a lack of
  // files.
  ASSERT_TRUE(core::create_backup(*db_, std::nullopt).success);  // the day close's backup
  exec(*db_, "INSERT INTO notes DEFAULT VALUES;");

  // More than a minute after a Stable launch, so this unclean exit is not counted. The next two
  // starts, 20 seconds apart and in Probation, bring the count to 1 and then 2.
  now_ += 120'000;
  EXPECT_FALSE(start());
  exec(*db_, "INSERT INTO notes DEFAULT VALUES;");
  now_ += 20'000;
  EXPECT_FALSE(start());
  now_ += 20'000;
  EXPECT_TRUE(start());
  EXPECT_FALSE(outcome_.rolled_back);
  EXPECT_NE(outcome_.log_line.find("No rollback"), std::string::npos) << outcome_.log_line;
  // One note from the beginning and one from each later insert: nothing was lost.
  EXPECT_EQ(count_notes(*db_), 3);
  EXPECT_EQ(watchdog_->state(), BootState::CrashLoopDetected);
}

// Every rollback keeps what it replaced under its own name; only the newest ten stay.
TEST_F(BootWatchdogTest, KeptDatabasesAreNeverOverwrittenAndArePrunedByCount) {
  exec(*db_, "CREATE TABLE notes(id INTEGER PRIMARY KEY);");
  std::vector<fs::path> kept;
  for (int i = 0; i < 12; ++i) {
    exec(*db_, "INSERT INTO notes DEFAULT VALUES;");
    auto copy = keep_database_before_rollback(*db_);
    ASSERT_TRUE(copy) << copy.error();
    // Each copy holds the database as it was at that moment, so copy number i has i + 1 notes.
    EXPECT_EQ(notes_in(*copy), i + 1);
    kept.push_back(*copy);
  }
  // A set drops duplicates, so a name used twice in quick succession would give fewer than 12.
  EXPECT_EQ(std::set<fs::path>(kept.begin(), kept.end()).size(), 12u);
  std::size_t present = 0;
  for (const fs::path& copy : kept) present += fs::exists(copy) ? 1 : 0;
  EXPECT_EQ(present, kReplacedByRollbackKept);
  // Pruning must not reach the copy just made, because that is the one the log line names.
  EXPECT_TRUE(fs::exists(kept.back()));
  // Neither the backups' search for the newest file nor their age pruning reaches these copies.
  EXPECT_FALSE(core::latest_backup(*db_).has_value());
}

// The copy is read through the open connection: a file copy would open and close the live file
// and so drop the program's lock on it, and the connection stays open when a rollback fails.
TEST_F(BootWatchdogTest, KeepingTheDatabaseLeavesTheProgramItsLockOnIt) {
  exec(*db_, "CREATE TABLE notes(id INTEGER PRIMARY KEY); INSERT INTO notes DEFAULT VALUES;");
  // The lock has to be seen before the copy is made, or finding it afterwards would prove nothing.
  ASSERT_TRUE(tamrix::testing::process_locks(db_->db_path()));
  auto copy = keep_database_before_rollback(*db_);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(notes_in(*copy), 1);
  // No write-ahead log beside the copy: the one file is complete and can be restored by itself.
  EXPECT_FALSE(fs::exists(fs::path(copy->string() + "-wal")));
  EXPECT_TRUE(tamrix::testing::process_locks(db_->db_path()));
}

TEST_F(BootWatchdogTest, RollbackFallsBackToTheNewestBackupWhenTheSnapshotIsGone) {
  exec(*db_, "CREATE TABLE notes(id INTEGER PRIMARY KEY); INSERT INTO notes DEFAULT VALUES;");
  store(WatchdogPersistentData::defaults("2.0.1"));
  start("2.0.2");
  // The record still names the snapshot, so the rollback has to notice that the file is gone.
  fs::remove(*watchdog_->verified_backup_path());
  ASSERT_TRUE(core::create_backup(*db_, std::nullopt).success);
  // Added after the backup, so a successful rollback brings the count from 2 back to 1.
  exec(*db_, "INSERT INTO notes DEFAULT VALUES;");

  EXPECT_TRUE(rollback_to_verified_snapshot(*watchdog_, *db_).success);
  EXPECT_EQ(count_notes(*db_), 1);
}

TEST_F(BootWatchdogTest, RollbackWithoutAnyBackupFailsAndTheLoopStays) {
  WatchdogPersistentData found = WatchdogPersistentData::defaults("2.0.2");
  found.state = BootState::Probation;
  found.clean_exit = false;
  // Together with the unclean exit in Probation this makes 2, so the first start already finds a
  // loop.
  found.crash_count = 1;
  // Names a file that was never created, as if the snapshot had been pruned.
  found.verified_backup_path = (dir_.path() / "backups" / "pruned.sqlite").string();
  store(found);

  EXPECT_TRUE(start());
  // start() has already tried to recover without success; the direct call is there to see the
  // error itself.
  const auto result = rollback_to_verified_snapshot(*watchdog_, *db_);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, kNoRollbackSnapshot);
  EXPECT_EQ(result.to_json(), (nlohmann::json{{"success", false}, {"error", kNoRollbackSnapshot}}));
  EXPECT_EQ(watchdog_->state(), BootState::CrashLoopDetected);
}

TEST_F(BootWatchdogTest, UnusableFilesGiveTheDefaultRecord) {
  // Supplies the remaining required keys with valid values, so a row that uses it fails only for
  // the key under test.
  const std::string valid_tail = R"("crashCount": 1, "lastLaunchTimestamp": 5, "cleanExit": false})";
  // The large numbers sit just past their types: 4294967296 is 2^32, one more than a 32-bit
  // unsigned count holds, and 9223372036854775808 is 2^63, one more than a signed 64-bit time
  // holds. 1.0 is refused because it is not written as an integer, and 0 because it is not a
  // boolean.
  const std::string unusable[] = {
      "",
      "not json",
      R"({"version": "2.0.2", "state": "PROBATION", "lastLaunchTimestamp": 5, "cleanExit": false})",
      R"({"version": "2.0.2", "state": "BOOTING", )" + valid_tail,
      R"({"version": "2.0.2", "state": "PROBATION", "crashCount": "1", "lastLaunchTimestamp": 5, "cleanExit": false})",
      R"({"version": "2.0.2", "state": "PROBATION", "crashCount": -1, "lastLaunchTimestamp": 5, "cleanExit": false})",
      R"({"version": "2.0.2", "state": "PROBATION", "crashCount": 1.0, "lastLaunchTimestamp": 5, "cleanExit": false})",
      R"({"version": "2.0.2", "state": "PROBATION", "crashCount": 4294967296, "lastLaunchTimestamp": 5, "cleanExit": false})",
      R"({"version": "2.0.2", "state": "PROBATION", "crashCount": 1, "lastLaunchTimestamp": 9223372036854775808, "cleanExit": false})",
      R"({"version": "2.0.2", "state": "PROBATION", "crashCount": 1, "lastLaunchTimestamp": 5, "cleanExit": 0})",
      R"({"version": 2, "state": "PROBATION", )" + valid_tail,
      R"({"version": "2.0.2", "state": "PROBATION", "previousVersion": 1, )" + valid_tail,
      R"({"version": "2.0.2", "state": "PROBATION", )" + valid_tail + " trailing",
      "[]",
  };
  for (const auto& text : unusable) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    // One bad key discards the whole record; no field of it is carried over into the defaults.
    EXPECT_EQ(load()->record(), WatchdogPersistentData::defaults("2.0.2"));
  }

  // Optional keys absent or null, unknown keys and trailing white space are fine.
  write_file(file(), R"({"version": "2.0.1", "state": "STABLE", "verifiedBackupPath": null, "extra": [1], )" +
                         valid_tail + "\n \n");
  const auto record = load()->record();
  ASSERT_TRUE(record.has_value());
  // Loading only reads the file: the old version stays in the record until begin_boot() compares
  // it with the running one.
  EXPECT_EQ(record->version, "2.0.1");
  EXPECT_EQ(record->state, BootState::Stable);
  EXPECT_EQ(record->crash_count, 1u);
  EXPECT_EQ(record->last_launch_timestamp, 5);
}

TEST_F(BootWatchdogTest, RecordWithoutCrashCountCountsNothingAtTheNextStart) {
  // Taken as written, this unclean exit in Probation would count as a crash. The missing key makes
  // the file unusable, so the default record is used and the count stays 0.
  write_file(file(), R"({"version": "2.0.2", "state": "PROBATION", "lastLaunchTimestamp": 0, "cleanExit": false})");
  EXPECT_FALSE(start());
  EXPECT_EQ(watchdog_->crash_count(), 0u);
  EXPECT_EQ(on_disk().state, BootState::Probation);
}

TEST_F(BootWatchdogTest, CommandsAndMarkers) {
  start();
  EXPECT_EQ(watchdog_get_state(*watchdog_), "PROBATION");
  EXPECT_EQ(watchdog_get_crash_count(*watchdog_), 0);

  EXPECT_EQ(watchdog_mark_stable(*watchdog_), true);
  EXPECT_EQ(watchdog_get_state(*watchdog_), "STABLE");
  // The mark is written at once, not at exit, so it survives if the program dies later.
  EXPECT_EQ(on_disk().state, BootState::Stable);

  ASSERT_TRUE(watchdog_->mark_clean_exit().ok());
  const auto record = on_disk();
  EXPECT_TRUE(record.clean_exit);
  EXPECT_EQ(record.last_launch_timestamp, kStart);
}

TEST_F(BootWatchdogTest, CachedInstallerIsRecordedOnlyWhenTheFileExists) {
  start();
  // The whole text is compared, so a path to a missing file must not change any part of the
  // record.
  const std::string before = read_file(file());
  watchdog_->set_cached_installer(dir_.path() / "pending-updates" / "missing.exe");
  EXPECT_EQ(read_file(file()), before);

  const fs::path installer = dir_.path() / "Setup.exe";
  write_file(installer, "MZ");
  watchdog_->set_cached_installer(installer);
  EXPECT_EQ(on_disk().cached_installer_path, installer.string());
}

TEST_F(BootWatchdogTest, PoisonedMutexFailsChangesAndReadsDefaults) {
  start();
  const std::string before = read_file(file());
  watchdog_->poison_for_test();

  // Both calls run before the first check, because the list is built in full first.
  for (const auto& status : {watchdog_->mark_stable(), watchdog_->mark_clean_exit()}) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().shown(), kWatchdogMutexPoisoned);
  }
  auto boot = watchdog_->begin_boot("2.0.2", *db_);
  ASSERT_FALSE(boot.ok());
  EXPECT_EQ(boot.error().shown(), kWatchdogMutexPoisoned);
  // The error kind lets a caller tell a lock failure from other errors without comparing text.
  EXPECT_EQ(boot.error().kind, ServiceError::Kind::Lock);

  const fs::path installer = dir_.path() / "Setup.exe";
  write_file(installer, "MZ");
  // Returns nothing, so the refusal shows only in the unchanged file below.
  watchdog_->set_cached_installer(installer);

  // The file still says PROBATION; the getters answer with defaults instead of reading state
  // behind a poisoned mutex.
  EXPECT_EQ(watchdog_get_state(*watchdog_), "FIRST_LAUNCH");
  EXPECT_EQ(watchdog_get_crash_count(*watchdog_), 0);
  EXPECT_EQ(watchdog_mark_stable(*watchdog_), false);
  // None of the refused calls may have reached the disk.
  EXPECT_EQ(read_file(file()), before);

  // The rollback then ignores the record and uses the newest backup.
  exec(*db_, "CREATE TABLE notes(id INTEGER PRIMARY KEY);");
  // The record's snapshot path cannot be read now, so this backup is the only thing the rollback
  // can find.
  ASSERT_TRUE(core::create_backup(*db_, std::nullopt).success);
  EXPECT_TRUE(rollback_to_verified_snapshot(*watchdog_, *db_).success);
}

TEST_F(BootWatchdogTest, FailedSaveIsNotReported) {
  // A folder in the record's place can be neither read nor replaced, so the start uses the default
  // record and its saves fail.
  fs::create_directory(file());  // the file cannot be replaced
  start();
  // An ok status speaks for the record in memory only: the state is Stable for this launch
  // although nothing was written.
  EXPECT_TRUE(watchdog_->mark_stable().ok());
  EXPECT_EQ(watchdog_->state(), BootState::Stable);
}

}  // namespace
}  // namespace tamrix::app
