// The native core's diagnostic log: one file per UTC day ("logs/log-YYYY-MM-DD.log" in the data
// folder), one line per message: "[<RFC 3339 UTC time>] [<level>] <message>\n". Level and
// message may come from the page, so their line breaks and other control characters are
// written escaped and a message is cut at 16 KiB: no caller can start a line of its own.
// The folder's day files together stay under a total (kMaxLogFolderBytes): when a line would
// pass it the oldest days go first, and when the day's own file fills it the day's later lines
// are dropped, so no caller can fill the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.h"
#include "base/poison_mutex.h"

namespace tamrix::app {

// The most the day files may take together.
inline constexpr std::uint64_t kMaxLogFolderBytes = 64ull * 1024 * 1024;

class FileLogger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Creates the logs folder (owner-only, with any missing parents) and deletes day files not
  // written for more than 7 days. Fails with the operating system's description of the failure.
  // `clock` is the time source for file names, lines and pruning; tests fix it and the total.
  static Expected<std::shared_ptr<FileLogger>, std::string> create(const std::filesystem::path& data_dir,
                                                                   Clock clock = std::chrono::system_clock::now,
                                                                   std::uint64_t max_folder_bytes = kMaxLogFolderBytes);

  struct PrivateTag {};
  FileLogger(PrivateTag, std::filesystem::path logs_dir, Clock clock, std::uint64_t max_folder_bytes);
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // Appends one line to the day's file. True when the file opened for appending (even if the
  // write then failed part-way); false when the lock is poisoned, the file did not open or the
  // line was dropped because the folder is full with the day's own lines.
  bool log(std::string_view level, std::string_view message);

  const std::filesystem::path& logs_dir() const { return logs_dir_; }

  void poison_for_test() { lock_.poison_for_test(); }

 private:
  // With the lock held: deletes the oldest other days until `incoming` more bytes fit under the
  // total; false when even the day's file alone leaves no room.
  bool make_room(std::uint64_t incoming, const std::string& today);

  std::filesystem::path logs_dir_;
  Clock clock_;
  const std::uint64_t max_folder_bytes_;
  PoisonMutex<std::monostate> lock_;  // serialises writers so lines never interleave
  std::uint64_t folder_bytes_ = 0;    // guarded by lock_: what the day files took at the last count
};

// Longest level or message written whole; a longer one is cut and marked.
inline constexpr std::size_t kMaxLogTextBytes = 16 * 1024;

// `text` fit for one log line: cut at kMaxLogTextBytes (on a character boundary) with a marker
// naming the full size, then CR, LF, tab and every other control character (C0, DEL, C1, the
// Unicode line and paragraph separators) written as a backslash escape.
std::string one_line_log_text(std::string_view text);

// "2026-03-05T14:07:09.120+00:00": the fraction only when non-zero, in 3, 6 or 9 digits.
std::string format_log_timestamp(std::chrono::system_clock::time_point time);

// "log-2026-03-05.log" for any time on that UTC day.
std::string log_file_name(std::chrono::system_clock::time_point time);

// Deletes "log-*.log" entries whose last write is more than 7 days before `now`.
void prune_old_logs(const std::filesystem::path& logs_dir, std::chrono::system_clock::time_point now);

}  // namespace tamrix::app
