/*
 * Keeps a small JSON record of how each launch went and uses it to recognise a program that keeps
 * dying early. A launch goes through load, begin_boot, then mark_stable once it has settled and
 * mark_clean_exit when it ends in order; begin_boot judges the previous launch by which of these
 * marks it left. When it reports a crash loop, recover_from_crash_loop decides whether the
 * database is to blame, keeps a copy of it and only then restores a snapshot. The record is shared
 * under one poisonable lock, and its changes are saved while that lock is held.
 */
#include "app/boot_watchdog.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/atomic_file.h"
#include "core/sqlite_handle.h"

namespace tamrix::app {
namespace fs = std::filesystem;
namespace {

using nlohmann::json;

// None means the file could not be opened or read. An empty file gives an empty text, which
// from_file_text then refuses because it is not JSON.
std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// A required or optional text member: false when present with another type.
bool read_optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  // A null counts as absent, since to_file_text writes null for an unset path; `out` then keeps
  // what it had.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// now - last < 60 s as a signed difference; a last launch in the future counts too.
bool within_crash_window(std::int64_t now, std::int64_t last_launch) {
  // The subtraction can overflow when the saved time is extreme, and only the order of the two
  // times matters then. Without overflow, launches at 50000 and 100000 are 50000 ms apart and
  // count; a future launch gives a negative difference, which is below the limit too.
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now, last_launch, &elapsed)) return last_launch > now;
  return elapsed < kCrashWindowMs;
}

}  // namespace

// These names are the file format as well as the page's answer: after a rename, records saved
// under the old name no longer parse and load falls back to defaults.
std::string_view boot_state_name(BootState state) {
  switch (state) {
    case BootState::FirstLaunch: return "FIRST_LAUNCH";
    case BootState::Probation: return "PROBATION";
    case BootState::Stable: return "STABLE";
    case BootState::CrashLoopDetected: return "CRASH_LOOP_DETECTED";
  }
  return "FIRST_LAUNCH";
}

std::optional<BootState> boot_state_from_name(std::string_view name) {
  // A new state must be added to this list too; otherwise its name is written but refused when
  // read back.
  for (BootState state : {BootState::FirstLaunch, BootState::Probation, BootState::Stable,
                          BootState::CrashLoopDetected}) {
    if (boot_state_name(state) == name) return state;
  }
  return std::nullopt;
}

WatchdogPersistentData WatchdogPersistentData::defaults(std::string running_version) {
  WatchdogPersistentData record;
  record.version = std::move(running_version);
  return record;
}

std::string WatchdogPersistentData::to_file_text() const {
  nlohmann::ordered_json object;
  object["version"] = version;
  object["previousVersion"] = optional_text(previous_version);
  object["state"] = boot_state_name(state);
  object["crashCount"] = crash_count;
  object["lastLaunchTimestamp"] = last_launch_timestamp;
  object["cleanExit"] = clean_exit;
  object["verifiedBackupPath"] = optional_text(verified_backup_path);
  object["cachedInstallerPath"] = optional_text(cached_installer_path);
  object["updateOnProbation"] = update_on_probation;
  // Paths on this system need not be UTF-8; such bytes are replaced rather than lost with the save.
  return object.dump(2, ' ', false, json::error_handler_t::replace);
}

// All or nothing: one missing required member or one of the wrong type rejects the whole record,
// so begin_boot never judges a launch by a half-read one. Unknown members are ignored.
std::optional<WatchdogPersistentData> WatchdogPersistentData::from_file_text(std::string_view text) {
  const json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;

  WatchdogPersistentData record;
  const auto version = object.find("version");
  const auto state = object.find("state");
  const auto crash_count = object.find("crashCount");
  const auto last_launch = object.find("lastLaunchTimestamp");
  const auto clean_exit = object.find("cleanExit");
  if (version == object.end() || !version->is_string()) return std::nullopt;
  if (state == object.end() || !state->is_string()) return std::nullopt;
  // True for signed and unsigned integers alike, but a number written as 2.0 is a float and is
  // refused.
  if (crash_count == object.end() || !crash_count->is_number_integer()) return std::nullopt;
  if (last_launch == object.end() || !last_launch->is_number_integer()) return std::nullopt;
  if (clean_exit == object.end() || !clean_exit->is_boolean()) return std::nullopt;

  record.version = version->get<std::string>();
  const auto parsed_state = boot_state_from_name(state->get_ref<const std::string&>());
  if (!parsed_state) return std::nullopt;
  record.state = *parsed_state;

  // The parser stores non-negative integers as unsigned and negative ones as signed, so each form
  // needs its own range check before narrowing. 4294967296 is refused here instead of becoming 0,
  // and -1 is refused in the other branch.
  if (crash_count->is_number_unsigned()) {
    const auto count = crash_count->get<std::uint64_t>();
    if (count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    record.crash_count = static_cast<std::uint32_t>(count);
  } else {
    const auto count = crash_count->get<std::int64_t>();
    if (count < 0 || count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    record.crash_count = static_cast<std::uint32_t>(count);
  }
  // A larger value would turn into a negative time in the signed conversion below.
  if (last_launch->is_number_unsigned() &&
      last_launch->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  record.last_launch_timestamp = last_launch->get<std::int64_t>();
  record.clean_exit = clean_exit->get<bool>();

  if (!read_optional_text(object, "previousVersion", record.previous_version) ||
      !read_optional_text(object, "verifiedBackupPath", record.verified_backup_path) ||
      !read_optional_text(object, "cachedInstallerPath", record.cached_installer_path)) {
    return std::nullopt;
  }
  // Optional, so a record without this member still loads and the field keeps its default.
  if (const auto update = object.find("updateOnProbation"); update != object.end() && !update->is_null()) {
    if (!update->is_boolean()) return std::nullopt;
    record.update_on_probation = update->get<bool>();
  }
  return record;
}

// Wall-clock time, because the value is compared with one saved by an earlier process; a steady
// clock has no meaning across restarts of the machine. It can be set back, which is why
// within_crash_window accepts launches in the future.
std::int64_t BootWatchdog::system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<BootWatchdog> BootWatchdog::load(const fs::path& data_dir, const std::string& running_version,
                                                 Clock clock) {
  fs::path file = data_dir / kWatchdogFileName;
  std::optional<WatchdogPersistentData> record;
  if (const auto text = read_text(file)) record = WatchdogPersistentData::from_file_text(*text);
  // The defaults carry the running version, so a lost or damaged record does not look like an
  // update to begin_boot. Nothing is written until the first save.
  if (!record) record = WatchdogPersistentData::defaults(running_version);
  return std::make_shared<BootWatchdog>(PrivateTag{}, std::move(file), std::move(*record), std::move(clock));
}

BootWatchdog::BootWatchdog(PrivateTag, fs::path file, WatchdogPersistentData record, Clock clock)
    : file_(std::move(file)), clock_(std::move(clock)), record_(std::move(record)) {}

// Callers pass the record while holding its lock, which also keeps two saves from overlapping.
// Failures are dropped: the change then lives on in memory only, and the next save tries again
// with the whole record.
void BootWatchdog::save(const WatchdogPersistentData& record) const {
  std::error_code ignored;
  fs::create_directories(file_.parent_path(), ignored);
  (void)write_file_atomically(file_, record.to_file_text());
}

// Judges the previous launch, then records the start of this one; true means a crash loop. From a
// count of 0, a first early death gives 1 and a normal boot, and a second gives 2 and true. Call
// it once per launch, before the marks, since a second call would take the current launch for a
// dead one.
ServiceResult<bool> BootWatchdog::begin_boot(const std::string& running_version, core::Database& db) {
  const std::int64_t now = clock_();
  auto record = record_.lock();
  if (record.poisoned()) return fail(ServiceError::lock(kWatchdogMutexPoisoned));

  if (record->version != running_version) {
    // No crash is counted across an update; the new version starts on probation.
    record->previous_version = record->version;
    record->version = running_version;
    record->crash_count = 0;
    record->clean_exit = false;
    record->state = BootState::Probation;
    record->last_launch_timestamp = now;
    record->update_on_probation = true;
    // Taken under the record lock (watchdog lock before database lock, never the reverse).
    const auto snapshot = core::create_verified_backup(db, running_version);
    // When the snapshot fails, the path of an earlier one stays recorded and remains a rollback
    // source.
    if (snapshot.success && snapshot.backup_path) record->verified_backup_path = snapshot.backup_path;
    save(*record);
    return false;
  }

  // A death on probation counts however long ago the launch was. After Stable, the time between
  // the two launches decides: settled at 45 s and started again at 55 s counts as a crash, started
  // again at 90 s clears the count.
  if (record->clean_exit) {
    // A clean exit while still on probation keeps the count, so an early crash, a short clean run
    // and another early crash still add up to 2.
    if (record->state == BootState::Stable) record->crash_count = 0;
  } else if (record->state == BootState::Probation || within_crash_window(now, record->last_launch_timestamp)) {
    // Stops at the maximum, since wrapping to 0 would hide the loop.
    if (record->crash_count < std::numeric_limits<std::uint32_t>::max()) ++record->crash_count;
    save(*record);
    if (record->crash_count >= 2) {
      record->state = BootState::CrashLoopDetected;
      save(*record);
      return true;
    }
  } else if (record->state == BootState::Stable) {
    record->crash_count = 0;  // it died long after it had settled: not a boot crash
  }

  // Written as false at the start, so a process that dies without a chance to save anything leaves
  // the mark of an unclean end. Only mark_clean_exit turns it to true.
  record->clean_exit = false;
  record->state = BootState::Probation;
  record->last_launch_timestamp = now;
  save(*record);
  return false;
}

// Ends the update's probation as well: from here on recover_from_crash_loop rolls back only when
// the integrity check fails. The snapshot path stays in the record.
ServiceStatus BootWatchdog::mark_stable() {
  auto record = record_.lock();
  if (record.poisoned()) return fail(ServiceError::lock(kWatchdogMutexPoisoned));
  record->state = BootState::Stable;
  record->crash_count = 0;
  record->update_on_probation = false;
  save(*record);
  return {};
}

ServiceStatus BootWatchdog::mark_clean_exit() {
  auto record = record_.lock();
  if (record.poisoned()) return fail(ServiceError::lock(kWatchdogMutexPoisoned));
  // The state is left alone, because the next begin_boot needs it to tell a settled run from one
  // closed on probation.
  record->clean_exit = true;
  save(*record);
  return {};
}

void BootWatchdog::set_cached_installer(const fs::path& installer) {
  std::error_code ec;
  // A missing installer is ignored and the path recorded earlier stays.
  if (!fs::exists(installer, ec)) return;
  auto record = record_.lock();
  if (record.poisoned()) return;
  record->cached_installer_path = installer.string();
  save(*record);
}

// This and the next two getters have no error to give: a poisoned record reads as a first launch,
// no crashes and no snapshot.
BootState BootWatchdog::state() {
  auto record = record_.lock();
  return record.poisoned() ? BootState::FirstLaunch : record->state;
}

std::uint32_t BootWatchdog::crash_count() {
  auto record = record_.lock();
  return record.poisoned() ? 0 : record->crash_count;
}

std::optional<std::string> BootWatchdog::verified_backup_path() {
  auto record = record_.lock();
  if (record.poisoned()) return std::nullopt;
  return record->verified_backup_path;
}

// A copy taken under one lock, so its fields belong together, and the caller can go on to use the
// database without holding the watchdog's lock.
std::optional<WatchdogPersistentData> BootWatchdog::record() {
  auto record = record_.lock();
  if (record.poisoned()) return std::nullopt;
  return *record;
}

// The getter has released the watchdog lock by the time the database is touched. Callers must have
// kept the current database first, as recover_from_crash_loop does; nothing here does it.
core::RestoreResult rollback_to_verified_snapshot(BootWatchdog& watchdog, core::Database& db) {
  std::optional<fs::path> source;
  if (const auto recorded = watchdog.verified_backup_path()) {
    std::error_code ec;
    if (fs::exists(*recorded, ec)) source = fs::path(*recorded);
  }
  // The recorded snapshot may have been pruned: the newest backup is the next best thing.
  if (!source) source = core::latest_backup(db);
  if (!source) {
    core::RestoreResult result;
    result.error = kNoRollbackSnapshot;
    return result;
  }
  return core::restore_backup(db, *source);
}

namespace {

constexpr std::string_view kRollbackCopyPrefix = "tamrix_before_rollback_";
constexpr std::string_view kRollbackCopySuffix = ".sqlite";

// One database kept by a rollback: "tamrix_before_rollback_<time>.sqlite", or "…<time>_<n>.sqlite"
// for the n-th copy of the same second.
struct RollbackCopy {
  fs::path path;
  std::string time;
  // 1 for a name without a number.
  int number = 1;
};

// The first copy of a second carries no number; number 3 ends in "_3.sqlite". rollback_copies
// reads the names back, so both must change together.
std::string rollback_copy_name(const std::string& time, int number) {
  std::string name = std::string(kRollbackCopyPrefix) + time;
  if (number > 1) name += "_" + std::to_string(number);
  return name + std::string(kRollbackCopySuffix);
}

// A folder that cannot be opened gives an empty list. The "-wal" and "-shm" files beside a copy
// fail the suffix test and are not listed as copies.
std::vector<RollbackCopy> rollback_copies(const fs::path& folder) {
  std::vector<RollbackCopy> copies;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kRollbackCopyPrefix) || !name.ends_with(kRollbackCopySuffix)) continue;
    // The prefix contains no dot, so it cannot overlap the suffix and this length never drops
    // below zero.
    std::string rest = name.substr(kRollbackCopyPrefix.size(), name.size() - kRollbackCopyPrefix.size() -
                                                                   kRollbackCopySuffix.size());
    RollbackCopy copy{entry.path(), rest, 1};
    if (const auto mark = rest.rfind('_'); mark != std::string::npos) {
      const std::string digits = rest.substr(mark + 1);
      // At most eight digits, so the value fits an int and stoi cannot throw. Anything else after
      // the last underscore leaves the whole rest as the time, with number 1.
      if (!digits.empty() && digits.size() < 9 &&
          std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        copy.time = rest.substr(0, mark);
        copy.number = std::stoi(digits);
      }
    }
    copies.push_back(std::move(copy));
  }
  return copies;
}

}  // namespace

// Answers the path of the copy, or an error when no complete copy could be made; the caller must
// then leave the database alone.
Expected<fs::path, std::string> keep_database_before_rollback(core::Database& db) {
  std::error_code ec;
  const fs::path folder = core::backups_folder(db) / kReplacedByRollbackFolder;
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());

  // A name no earlier copy held: the time, then a number above every copy of the same second
  // (a pruned copy's number is never taken again, and the names order the copies).
  const std::string time = core::backup_time_text(std::chrono::system_clock::now());
  // With copies 2 and 3 left of this second the next is 4; with none it is 1, which has no number
  // in its name.
  int last_of_second = 0;
  for (const RollbackCopy& copy : rollback_copies(folder)) {
    if (copy.time == time) last_of_second = std::max(last_of_second, copy.number);
  }
  const fs::path kept = folder / rollback_copy_name(time, last_of_second + 1);

  const fs::path live = db.db_path();
  fs::path live_wal = live;
  // += extends the file name itself, while / would name a child of the database file.
  live_wal += "-wal";
  fs::path kept_wal = kept;
  kept_wal += "-wal";
  {
    // Nothing writes while the database is copied; what the log still holds goes into the file.
    auto lock = db.lock_connection();
    // The result is not needed: if the checkpoint fails, the log still holds those pages, and the
    // file copy below takes the log along.
    if (lock) (void)core::exec_batch(lock->get(), "PRAGMA wal_checkpoint(FULL);");
    // Through the connection where it can read every page: a file copy opens and closes the live
    // file, which drops the program's locks on it while the connection stays open (and another
    // program could then delete the log it writes into). A database too damaged for that is
    // copied as files, its log beside it.
    const bool copied = lock && core::copy_through_connection(lock->get(), kept);
    if (!copied) {
      // With no overwrite option an existing target is an error, so an earlier copy is never
      // replaced.
      fs::copy_file(live, kept, fs::copy_options::none, ec);
      if (ec) return fail("cannot copy the database to " + kept.string() + ": " + ec.message());
      if (fs::exists(live_wal, ec)) {
        fs::copy_file(live_wal, kept_wal, fs::copy_options::overwrite_existing, ec);
        if (ec) {
          // Without its log the copy could lack committed changes, so it is removed rather than
          // left looking complete.
          fs::remove(kept, ec);
          return fail("cannot copy the database's log to " + kept_wal.string());
        }
      }
    }
  }
  // Folds the copied log into the copy, so the copy is one file that Restore Backup accepts; a
  // damaged copy keeps its log beside it instead.
  if (auto copy = core::open_connection(kept)) {
    // The journal mode is stored in the database file, so it is changed only after the checkpoint
    // ran without error; later opens of the copy then start no new log.
    if (core::exec_batch(copy->get(), "PRAGMA wal_checkpoint(TRUNCATE);")) {
      (void)core::exec_batch(copy->get(), "PRAGMA journal_mode=DELETE;");
    }
  }

  // Pruned by count only: the newest copies stay whatever their age. Their names order them; file
  // times can tie within a clock tick.
  std::vector<RollbackCopy> copies = rollback_copies(folder);
  // Newest first. The number is compared as an integer, so copy 10 ranks above copy 9, which
  // comparing the names as text would reverse.
  std::sort(copies.begin(), copies.end(), [](const RollbackCopy& a, const RollbackCopy& b) {
    return std::tie(a.time, a.number) > std::tie(b.time, b.number);
  });
  for (std::size_t i = kReplacedByRollbackKept; i < copies.size(); ++i) {
    // After the clock was set back, the new copy can sort behind older ones; it must survive
    // because its path is about to be returned.
    if (copies[i].path == kept) continue;
    // The empty suffix is the copy itself. Side files are often absent, and removing a missing
    // file is no error.
    for (const char* side : {"", "-wal", "-shm"}) {
      fs::path file = copies[i].path;
      file += side;
      fs::remove(file, ec);
    }
  }
  return kept;
}

// The order matters: decide, keep the current database, then restore. Every early return comes
// before a successful restore and gives its reason in the log line.
CrashLoopOutcome recover_from_crash_loop(BootWatchdog& watchdog, core::Database& db) {
  CrashLoopOutcome outcome;
  const auto record = watchdog.record();
  // An unreadable record counts as no update, which leaves the decision to the integrity check
  // alone.
  const bool update_on_probation = record && record->update_on_probation;
  const core::IntegrityResult integrity = db.check_integrity();
  // Either reason is enough: an update on probation is rolled back even when the database is
  // intact, because its data may still be what the new version fails on.
  if (!update_on_probation && integrity.ok) {
    outcome.log_line =
        "[Watchdog] No rollback: no update is on probation and the database passed its integrity check, so the "
        "early exits (power cuts or forced ends) are not the data's fault; the database is kept as it is";
    return outcome;
  }
  auto kept = keep_database_before_rollback(db);
  if (!kept) {
    outcome.log_line = "[Watchdog] No rollback: the database it would replace could not be kept (" + kept.error() + ")";
    return outcome;
  }
  const core::RestoreResult restored = rollback_to_verified_snapshot(watchdog, db);
  if (!restored.success) {
    outcome.log_line = "[Watchdog] Rollback failed: " + restored.error.value_or("unknown error") +
                       "; the database is unchanged (a copy was kept at " + kept->string() + ")";
    return outcome;
  }
  // Set only here, together with the kept path; after a failed restore the path appears in the log
  // line alone.
  outcome.rolled_back = true;
  outcome.kept = *kept;
  outcome.log_line = std::string("[Watchdog] Rolled back the database (") +
                     (update_on_probation ? "an update is on probation" : "it failed its integrity check") +
                     "); the database it replaced, with every order since, is kept at " + kept->string() +
                     " and can be put back with \"Restore Database from File...\" in Settings > Database & Local Storage";
  return outcome;
}

json watchdog_get_state(BootWatchdog& watchdog) { return std::string(boot_state_name(watchdog.state())); }

json watchdog_get_crash_count(BootWatchdog& watchdog) { return watchdog.crash_count(); }

// The page learns only whether it worked; the lock error's text is dropped.
json watchdog_mark_stable(BootWatchdog& watchdog) { return watchdog.mark_stable().ok(); }

}  // namespace tamrix::app
