/*
 * Writes log lines to one file per UTC day and keeps the folder within an age and a size limit.
 * FileLogger::create makes the folder, prunes files by age and only then builds the logger, whose
 * constructor counts the bytes that remain. Each log call takes the lock, formats one line, asks
 * make_room for space and appends to the day's file. The running total folder_bytes_ spares a
 * folder scan per message and is recounted only when the limit seems reached.
 */
#include "app/file_logger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/unicode_text.h"
#include "base/unique_fd.h"
#include "platform/private_files.h"

namespace tamrix::app {
namespace {

using std::chrono::system_clock;

constexpr std::chrono::seconds kLogRetention{7 * 24 * 60 * 60};

struct UtcParts {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::nanoseconds> time;
};

UtcParts utc_parts(system_clock::time_point time) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Rounds down, not towards zero, so the time of day is never negative: one second before the
  // epoch is 23:59:59 on the previous day.
  auto day = std::chrono::floor<std::chrono::days>(since_epoch);
  return {std::chrono::year_month_day{std::chrono::sys_days{day}},
          std::chrono::hh_mm_ss<std::chrono::nanoseconds>{since_epoch - day}};
}

std::string format_date(const std::chrono::year_month_day& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// More than 8 characters, because "log-.log" has exactly 8 and carries no date.
bool is_day_file(const std::string& name) { return name.size() > 8 && name.starts_with("log-") && name.ends_with(".log"); }

struct DayFile {
  std::string name;
  std::uint64_t bytes = 0;
};

// The day files in the folder, oldest day first (the names sort by date).
std::vector<DayFile> day_files(const std::filesystem::path& logs_dir) {
  std::vector<DayFile> files;
  std::error_code error;
  std::filesystem::directory_iterator entries(logs_dir, error);
  if (error) return files;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    struct stat info {};
    // lstat does not follow symbolic links, so a link with a matching name is neither counted nor
    // removed to make room.
    if (!is_day_file(name) || ::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back({std::move(name), static_cast<std::uint64_t>(info.st_size)});
  }
  std::sort(files.begin(), files.end(), [](const DayFile& a, const DayFile& b) { return a.name < b.name; });
  return files;
}

std::uint64_t total_bytes(const std::vector<DayFile>& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.bytes;
  return total;
}

}  // namespace

// The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and is left out when
// zero: 120 ms gives ".120", 5000 ns gives ".000005" and 1500 ns gives ".000001500".
std::string format_log_timestamp(system_clock::time_point time) {
  UtcParts parts = utc_parts(time);
  char clock_text[16];
  std::snprintf(clock_text, sizeof clock_text, "T%02d:%02d:%02d", static_cast<int>(parts.time.hours().count()),
                static_cast<int>(parts.time.minutes().count()), static_cast<int>(parts.time.seconds().count()));

  std::string text = format_date(parts.date) + clock_text;
  long long nanos = parts.time.subseconds().count();
  if (nanos != 0) {
    char fraction[32];
    if (nanos % 1'000'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1'000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    }
    text += fraction;
  }
  return text + "+00:00";
}

std::string log_file_name(system_clock::time_point time) {
  return "log-" + format_date(utc_parts(time).date) + ".log";
}

// Age is judged by the time of last modification, not by the date in the name. Pruning is best
// effort: an entry that cannot be examined or removed is left, and a failed listing ends the sweep
// without an error.
void prune_old_logs(const std::filesystem::path& logs_dir, system_clock::time_point now) {
  std::error_code error;
  std::filesystem::directory_iterator entries(logs_dir, error);
  if (error) return;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return;
    const std::string name = it->path().filename().string();
    if (name.size() < 4 || !name.starts_with("log-") || !name.ends_with(".log")) continue;

    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    system_clock::time_point written{std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds{info.st_mtim.tv_sec} + std::chrono::nanoseconds{info.st_mtim.tv_nsec})};
    // An entry stamped in the future stays; exactly seven days old stays too.
    if (written < now && now - written > kLogRetention) ::unlink(it->path().c_str());
  }
}

Expected<std::shared_ptr<FileLogger>, std::string> FileLogger::create(const std::filesystem::path& data_dir,
                                                                      Clock clock, std::uint64_t max_folder_bytes) {
  std::filesystem::path logs_dir = data_dir / "logs";
  if (auto made = platform::create_private_directories(logs_dir); !made) return fail(made.error());
  // Must come before the constructor, which would otherwise count files that are about to go.
  prune_old_logs(logs_dir, clock());
  return std::make_shared<FileLogger>(PrivateTag{}, std::move(logs_dir), std::move(clock), max_folder_bytes);
}

// folder_bytes_ is computed from the member logs_dir_, so the class must declare logs_dir_ first;
// members are initialised in declaration order.
FileLogger::FileLogger(PrivateTag, std::filesystem::path logs_dir, Clock clock, std::uint64_t max_folder_bytes)
    : logs_dir_(std::move(logs_dir)), clock_(std::move(clock)), max_folder_bytes_(max_folder_bytes),
      folder_bytes_(total_bytes(day_files(logs_dir_))) {}

// Removes the oldest days until the new line fits; reaching the limit exactly is allowed. With a
// limit of 1000, 950 bytes in the folder and 100 incoming, removing a 400-byte old day leaves 550,
// and 650 fits. False means that the earlier days could not free enough, and log then drops the
// message.
bool FileLogger::make_room(std::uint64_t incoming, const std::string& today) {
  if (folder_bytes_ + incoming <= max_folder_bytes_) return true;
  // Counted again from the folder: days may have been copied away or removed meanwhile.
  auto files = day_files(logs_dir_);
  folder_bytes_ = total_bytes(files);
  for (const auto& file : files) {
    if (folder_bytes_ + incoming <= max_folder_bytes_) break;
    if (file.name >= today) continue;  // the day's own file, and any stamped later, stay
    // A file that could not be removed stays in the total, and the loop tries the next day.
    if (::unlink((logs_dir_ / file.name).c_str()) == 0) folder_bytes_ -= file.bytes;
  }
  return folder_bytes_ + incoming <= max_folder_bytes_;
}

// Escapes line breaks and control characters so that a message cannot start a second log line. The
// length limit applies to the text before escaping, so the result can be longer than
// kMaxLogTextBytes.
std::string one_line_log_text(std::string_view text) {
  std::string_view kept = text;
  std::string marker;
  if (text.size() > kMaxLogTextBytes) {
    // The cut moves back to a character boundary, so no UTF-8 sequence is split.
    std::size_t cut = kMaxLogTextBytes;
    while (cut > 0 && !is_char_boundary(text, cut)) --cut;
    kept = text.substr(0, cut);
    marker = "...[cut: " + std::to_string(text.size()) + " bytes in all]";
  }
  std::string out;
  out.reserve(kept.size() + marker.size() + 16);
  char escape[16];
  for (std::size_t i = 0; i < kept.size();) {
    const Utf8Char c = decode_utf8_at(kept, i);
    // Covers the C0 and C1 controls, DEL and the Unicode line and paragraph separators. Bytes that
    // do not decode are not treated as controls and are copied unchanged.
    const bool control = c.valid && (c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F) || c.code == 0x2028 ||
                                     c.code == 0x2029);
    if (!control) {
      out.append(kept.substr(i, c.length));
    } else if (c.code == '\n') {
      out.append("\\n");
    } else if (c.code == '\r') {
      out.append("\\r");
    } else if (c.code == '\t') {
      out.append("\\t");
    } else if (c.code < 0x80) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c.code));
      out.append(escape);
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c.code));
      out.append(escape);
    }
    i += c.length;
  }
  return out.append(marker);
}

bool FileLogger::log(std::string_view level, std::string_view message) {
  auto guard = lock_.lock();
  if (guard.poisoned()) return false;

  // One reading for both the file name and the line, so a line never lands in the wrong day.
  const system_clock::time_point now = clock_();
  const std::filesystem::path file = logs_dir_ / log_file_name(now);
  std::string line;
  line.reserve(level.size() + message.size() + 48);
  line.append("[").append(format_log_timestamp(now)).append("] [").append(one_line_log_text(level)).append("] ");
  line.append(one_line_log_text(message)).append("\n");

  // Measured on the finished line, with escapes and newline included, and before the file is
  // opened, so a refused message creates no empty file.
  if (!make_room(line.size(), file.filename().string())) return false;

  // Opened per message so the day's file can be read, copied or removed at any time.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  write_all(fd.get(), line.data(), line.size());  // a part-written line is dropped silently
  // Counted in full whatever was written, so the total may run high until make_room recounts the
  // folder.
  folder_bytes_ += line.size();
  return true;
}

}  // namespace tamrix::app
