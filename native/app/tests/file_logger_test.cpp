/*
 * Runs the file logger in a temporary folder and compares what it leaves on disk. The fixture's
 * now_ is the logger's clock, so moving it between calls sets both the next line's timestamp and
 * the day file it goes to. Other tests cover escaping and cutting of text, deletion by age and by
 * total size, and the failures reported by create and log. Old files must be in place before the
 * logger is created, because the age check is expected to be done when create returns.
 */
#include "app/file_logger.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/temp_folder.h"

namespace tamrix::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using testing::TempFolder;

// The parts are added up as UTC, so the machine's time zone has no effect on the expected names
// and timestamps.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return std::chrono::sys_days{std::chrono::year{y} / mo / d} + std::chrono::hours{h} + std::chrono::minutes{mi} +
         std::chrono::seconds{s};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A logger whose clock the test moves by hand.
class FileLoggerTest : public ::testing::Test {
 protected:
  // The lambda reads now_ at each call, so a test can move the clock of a logger that is already
  // running. It holds the fixture's this pointer, so the logger must not be used after the fixture
  // is gone.
  std::shared_ptr<FileLogger> make_logger() {
    auto logger = FileLogger::create(data_dir(), [this] { return now_; });
    EXPECT_TRUE(logger.ok());
    return logger.ok() ? *logger : nullptr;
  }
  std::filesystem::path data_dir() const { return dir_.path() / "app data"; }
  std::filesystem::path logs_dir() const { return data_dir() / "logs"; }

  TempFolder dir_;
  system_clock::time_point now_ = utc(2026, 3, 5, 14, 7, 9) + 120ms;
};

TEST_F(FileLoggerTest, WritesOneLinePerMessageIntoTheDaysFile) {
  auto logger = make_logger();
  ASSERT_TRUE(logger->log("INFO", "[Database] opened"));
  // 120 ms and 880 ms make a whole second, so the next line's timestamp has no fraction.
  now_ += 880ms;
  ASSERT_TRUE(logger->log("warn", "[Renderer] first\nsecond"));

  EXPECT_EQ(read_file(logs_dir() / "log-2026-03-05.log"),
            "[2026-03-05T14:07:09.120+00:00] [INFO] [Database] opened\n"
            "[2026-03-05T14:07:10+00:00] [warn] [Renderer] first\\nsecond\n");
  struct stat info {};
  ASSERT_EQ(::stat(logs_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(FileLoggerTest, LinesFromThePageCannotBeForged) {
  struct Case {
    std::string level;
    std::string message;
    std::string line;  // what follows the timestamp
  };
  // Control bytes become escapes: short forms for line breaks and tabs, otherwise two upper-case
  // hex digits, so 0x1b is written as \x1B. Backslashes and the rupee sign pass unchanged. The
  // split literals keep a following b, c or d from being read as another hex digit.
  const std::vector<Case> cases = {
      {"INFO", "[Renderer] ok\n[2026-03-05T14:07:09+00:00] [ERROR] [Updater] forged",
       "[INFO] [Renderer] ok\\n[2026-03-05T14:07:09+00:00] [ERROR] [Updater] forged"},
      {"INFO", "a\r\nb\tc\x1b[31md\x7f", "[INFO] a\\r\\nb\\tc\\x1B[31md\\x7F"},
      {"ERROR] [Updater", "x", "[ERROR] [Updater] x"},  // brackets stay: only line breaks can forge a line
      {"INFO\n[ERROR]", "x", "[INFO\\n[ERROR]] x"},
      // NEL, line and paragraph separators break lines in some viewers.
      {"INFO", "a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d", "[INFO] a\\u0085b\\u2028c\\u2029d"},
      {"INFO", "C:\\backups \xe2\x82\xb9 50", "[INFO] C:\\backups \xe2\x82\xb9 50"},
  };
  auto logger = make_logger();
  std::string expected;
  for (const Case& c : cases) {
    ASSERT_TRUE(logger->log(c.level, c.message));
    expected += "[2026-03-05T14:07:09.120+00:00] " + c.line + "\n";
  }
  EXPECT_EQ(read_file(logs_dir() / "log-2026-03-05.log"), expected);
}

TEST(OneLineLogText, CutsAMessageAbove16KibOnACharacterBoundary) {
  // The limit is inclusive: a text of exactly that many bytes is kept whole.
  EXPECT_EQ(one_line_log_text(std::string(kMaxLogTextBytes, 'a')), std::string(kMaxLogTextBytes, 'a'));
  // A rupee sign (3 bytes) straddles the limit: it is left out whole.
  const std::string text = std::string(kMaxLogTextBytes - 1, 'a') + "\xe2\x82\xb9" + std::string(1 << 20, '\n');
  const std::string cut = one_line_log_text(text);
  // The note gives the size of the text before the cut, so with a limit of 16384 it says 16383 + 3
  // + 1048576 = 1064962. It is added after the kept text and is not counted against the limit.
  EXPECT_EQ(cut, std::string(kMaxLogTextBytes - 1, 'a') + "...[cut: " + std::to_string(text.size()) + " bytes in all]");
}

TEST_F(FileLoggerTest, AMessageAfterUtcMidnightStartsTheNextDaysFile) {
  now_ = utc(2026, 12, 31, 23, 59, 59) + 500ms;
  auto logger = make_logger();
  ASSERT_TRUE(logger->log("INFO", "before"));
  // 23:59:59.5 becomes 00:00:00.5 of the next year, and the same logger has to change files by
  // itself.
  now_ += 1s;
  ASSERT_TRUE(logger->log("INFO", "after"));

  EXPECT_EQ(read_file(logs_dir() / "log-2026-12-31.log"), "[2026-12-31T23:59:59.500+00:00] [INFO] before\n");
  EXPECT_EQ(read_file(logs_dir() / "log-2027-01-01.log"), "[2027-01-01T00:00:00.500+00:00] [INFO] after\n");
}

// The fraction has no digits, or three, six or nine, whichever is the fewest that lose nothing:
// 1500 ns needs nine, since six would drop the last 500 ns.
TEST(LogTimestamp, WritesTheShortestExactFraction) {
  const auto base = utc(2026, 3, 5, 4, 5, 6);
  const struct {
    system_clock::duration offset;
    const char* expected;
  } cases[] = {
      {0ns, "2026-03-05T04:05:06+00:00"},
      {7ms, "2026-03-05T04:05:06.007+00:00"},
      {7001us, "2026-03-05T04:05:06.007001+00:00"},
      {1500ns, "2026-03-05T04:05:06.000001500+00:00"},
      {999999999ns, "2026-03-05T04:05:06.999999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_timestamp(base + c.offset), c.expected);
  EXPECT_EQ(log_file_name(utc(2024, 2, 29, 23, 59, 59)), "log-2024-02-29.log");
  EXPECT_EQ(log_file_name(utc(1999, 1, 1, 0, 0, 0)), "log-1999-01-01.log");
}

// Age comes from the modification time, not from a date in the name: log-exactly-a-week.log has
// none. Only names with both the log- prefix and the .log ending are candidates, even with nothing
// between them, and a file exactly seven days old stays.
TEST_F(FileLoggerTest, PruningDeletesOnlyDayFilesOlderThanSevenDays) {
  std::filesystem::create_directories(logs_dir());
  const auto stamp = [&](const std::string& name, system_clock::time_point written) {
    const auto path = logs_dir() / name;
    // The temporary stream closes at the end of this statement, so no later write can replace the
    // time set below.
    std::ofstream(path) << "x";
    auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(written.time_since_epoch());
    const struct timeval times[2] = {{since_epoch.count() / 1000000, since_epoch.count() % 1000000},
                                     {since_epoch.count() / 1000000, since_epoch.count() % 1000000}};
    // A failed assertion here leaves only the lambda; the test itself goes on.
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  };
  const auto week = std::chrono::hours{24 * 7};
  stamp("log-exactly-a-week.log", now_ - week);
  stamp("log-a-second-older.log", now_ - week - 1s);
  stamp("log-future.log", now_ + week * 3);
  stamp("other-old.log", now_ - week * 4);
  stamp("log-old.txt", now_ - week * 4);
  stamp("log-.log", now_ - week * 4);

  make_logger();

  EXPECT_TRUE(std::filesystem::exists(logs_dir() / "log-exactly-a-week.log"));
  EXPECT_FALSE(std::filesystem::exists(logs_dir() / "log-a-second-older.log"));
  EXPECT_TRUE(std::filesystem::exists(logs_dir() / "log-future.log"));
  EXPECT_TRUE(std::filesystem::exists(logs_dir() / "other-old.log"));
  EXPECT_TRUE(std::filesystem::exists(logs_dir() / "log-old.txt"));
  EXPECT_FALSE(std::filesystem::exists(logs_dir() / "log-.log"));
}

// 20,000 messages of 16 KiB once made a third of a gigabyte: the folder stays under its total,
// the oldest days going first and then the day's own later lines.
TEST_F(FileLoggerTest, TheFolderStaysUnderItsTotalOldestDaysFirst) {
  std::filesystem::create_directories(logs_dir());
  for (const char* day : {"log-2026-03-01.log", "log-2026-03-02.log", "log-2026-03-04.log"}) {
    std::ofstream(logs_dir() / day) << std::string(1500, 'x');
  }
  constexpr std::uint64_t kTotal = 4096;
  auto created = FileLogger::create(data_dir(), [this] { return now_; }, kTotal);
  ASSERT_TRUE(created.ok());
  auto logger = *created;
  const auto folder_bytes = [&] {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs_dir())) total += entry.file_size();
    return total;
  };
  // With its 39-byte prefix and line break each line takes 940 bytes. The old days hold 4500:
  // dropping one leaves room for the first line (3000 + 940 = 3940), but a second would make 4880,
  // so another day has to go.
  const std::string message(900, 'm');

  ASSERT_TRUE(logger->log("INFO", message));
  EXPECT_FALSE(std::filesystem::exists(logs_dir() / "log-2026-03-01.log")) << "the oldest day goes first";
  EXPECT_TRUE(std::filesystem::exists(logs_dir() / "log-2026-03-02.log"));
  ASSERT_TRUE(logger->log("INFO", message));
  EXPECT_FALSE(std::filesystem::exists(logs_dir() / "log-2026-03-02.log"));
  EXPECT_TRUE(std::filesystem::exists(logs_dir() / "log-2026-03-04.log"));
  EXPECT_LE(folder_bytes(), kTotal);

  int written = 0;
  // Four lines of 940 bytes make 3760 and a fifth would pass 4096, so at most two of these calls
  // can succeed after the two above.
  for (int i = 0; i < 50; ++i) written += logger->log("INFO", message) ? 1 : 0;
  EXPECT_LT(written, 50) << "the day's later lines are dropped once it fills the folder";
  EXPECT_FALSE(std::filesystem::exists(logs_dir() / "log-2026-03-04.log"));
  EXPECT_LE(folder_bytes(), kTotal);
  const std::string today = read_file(logs_dir() / "log-2026-03-05.log");
  EXPECT_EQ(today.back(), '\n') << "only whole lines are written";
}

TEST_F(FileLoggerTest, AnswersFalseAndWritesNothingWhenPoisonedOrTheFileWillNotOpen) {
  auto logger = make_logger();
  logger->poison_for_test();
  EXPECT_FALSE(logger->log("INFO", "lost"));
  // is_empty throws for a missing folder, so this also shows that creation made the logs folder.
  EXPECT_TRUE(std::filesystem::is_empty(logs_dir()));

  // The day's file name is taken by a folder: creation still succeeded, every log fails.
  auto other = FileLogger::create(dir_.path() / "second", [this] { return now_; });
  ASSERT_TRUE(other.ok());
  // create_directory makes only the last level, so it depends on the logs folder that create has
  // already made.
  std::filesystem::create_directory(dir_.path() / "second" / "logs" / "log-2026-03-05.log");
  EXPECT_FALSE((*other)->log("INFO", "lost"));
}

TEST_F(FileLoggerTest, CreationFailsWithTheSystemsTextWhenTheFolderCannotBeMade) {
  // With a plain file at this path no logs folder can be made below it, and the system reports
  // that a path component is not a directory.
  std::ofstream(data_dir()) << "a file where the data folder should be";
  auto logger = FileLogger::create(data_dir());
  ASSERT_FALSE(logger.ok());
  EXPECT_EQ(logger.error(), "Not a directory");
}

}  // namespace
}  // namespace tamrix::app
