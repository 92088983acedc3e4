// The boot watchdog: notices when the program keeps dying shortly after start and then puts
// the database back to the last verified snapshot. Its record lives in
// "hardened_boot_watchdog.json" in the data folder and is rewritten after every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/service_error.h"
#include "base/poison_mutex.h"
#include "core/backup.h"
#include "core/database.h"

namespace tamrix::app {

inline constexpr const char* kWatchdogFileName = "hardened_boot_watchdog.json";
inline constexpr const char* kWatchdogMutexPoisoned = "Watchdog mutex poisoned";
inline constexpr const char* kNoRollbackSnapshot = "No verified database snapshot available for rollback.";
inline constexpr const char* kCrashLoopLogLine =
    "[Watchdog] Crash loop detected at startup; attempting verified snapshot rollback";
// An unclean exit this soon after the previous launch counts as a crash whatever the state.
inline constexpr std::int64_t kCrashWindowMs = 60'000;
// Every database a rollback replaced is kept here (inside the backups folder, out of reach of the
// backups' age pruning and of the search for the newest backup), the newest few by count.
inline constexpr const char* kReplacedByRollbackFolder = "replaced_by_rollback";
inline constexpr std::size_t kReplacedByRollbackKept = 10;

enum class BootState { FirstLaunch, Probation, Stable, CrashLoopDetected };

// "FIRST_LAUNCH", "PROBATION", "STABLE", "CRASH_LOOP_DETECTED".
std::string_view boot_state_name(BootState state);
std::optional<BootState> boot_state_from_name(std::string_view name);

struct WatchdogPersistentData {
  std::string version;
  std::optional<std::string> previous_version;
  BootState state = BootState::FirstLaunch;
  std::uint32_t crash_count = 0;
  std::int64_t last_launch_timestamp = 0;  // Unix milliseconds, UTC
  bool clean_exit = true;
  std::optional<std::string> verified_backup_path;
  std::optional<std::string> cached_installer_path;  // for the record only; nothing reads it
  // The running version came by an update and has not yet run stable for once. Written after the
  // eight keys above; a file without it (an older program's) reads as false.
  bool update_on_probation = false;

  // The record used when the file is missing or unusable.
  static WatchdogPersistentData defaults(std::string running_version);

  // The keys in file order, two-space indent, nulls written, no final line feed.
  std::string to_file_text() const;
  // Nothing when the text is not exactly one object with the required keys of the right types.
  static std::optional<WatchdogPersistentData> from_file_text(std::string_view text);

  bool operator==(const WatchdogPersistentData&) const = default;
};

class BootWatchdog {
 public:
  // Unix milliseconds now; tests fix it.
  using Clock = std::function<std::int64_t()>;
  static std::int64_t system_now_ms();

  // Reads the record of the data folder; an unusable file gives the default record, silently.
  static std::shared_ptr<BootWatchdog> load(const std::filesystem::path& data_dir, const std::string& running_version,
                                            Clock clock = system_now_ms);

  struct PrivateTag {};
  BootWatchdog(PrivateTag, std::filesystem::path file, WatchdogPersistentData record, Clock clock);
  BootWatchdog(const BootWatchdog&) = delete;
  BootWatchdog& operator=(const BootWatchdog&) = delete;

  // The boot step of every start: version change (with a verified snapshot), crash counting,
  // PROBATION. True when the crash count reached 2 and the state became CRASH_LOOP_DETECTED.
  ServiceResult<bool> begin_boot(const std::string& running_version, core::Database& db);
  ServiceStatus mark_stable();
  ServiceStatus mark_clean_exit();
  // Records a verified installer that exists on disk; otherwise (or when poisoned) nothing.
  void set_cached_installer(const std::filesystem::path& installer);

  BootState state();          // FIRST_LAUNCH when poisoned
  std::uint32_t crash_count();  // 0 when poisoned
  // The snapshot taken at the last version change; nothing when none or when poisoned.
  std::optional<std::string> verified_backup_path();
  // A copy of the whole record; nothing when poisoned.
  std::optional<WatchdogPersistentData> record();

  const std::filesystem::path& file_path() const { return file_; }
  void poison_for_test() { record_.poison_for_test(); }

 private:
  // A failed write is ignored: the record in memory stays current and the next save writes it.
  void save(const WatchdogPersistentData& record) const;

  std::filesystem::path file_;
  Clock clock_;
  PoisonMutex<WatchdogPersistentData> record_;  // held for each whole operation, save included
};

// Restores the verified snapshot of the last version change, or else the newest backup.
core::RestoreResult rollback_to_verified_snapshot(BootWatchdog& watchdog, core::Database& db);

// Copies the live database (checkpointed first, its write-ahead log beside it) to a new file in
// the backups folder's "replaced_by_rollback" folder that no later copy overwrites, and keeps
// only the newest ten such copies. Answers the copy's path.
Expected<std::filesystem::path, std::string> keep_database_before_rollback(core::Database& db);

// What setup does about a detected crash loop. Power cuts and forced ends look like crashes, and
// a rollback throws away every order since the backup, so it rolls back only when that can help:
// when an update is still on probation (the new version may have damaged the data) or when the
// database fails its integrity check. Even then the database it replaces is kept first, and no
// rollback happens when it cannot be kept.
struct CrashLoopOutcome {
  bool rolled_back = false;
  std::optional<std::filesystem::path> kept;  // the replaced database, when rolled back
  std::string log_line;                       // what the log says happened, and where the data is
};
CrashLoopOutcome recover_from_crash_loop(BootWatchdog& watchdog, core::Database& db);

// Command bodies (synchronous, no arguments).
nlohmann::json watchdog_get_state(BootWatchdog& watchdog);        // "PROBATION", ...
nlohmann::json watchdog_get_crash_count(BootWatchdog& watchdog);  // a number
nlohmann::json watchdog_mark_stable(BootWatchdog& watchdog);      // false when poisoned

}  // namespace tamrix::app
