// The page's statements run under a time limit that also holds inside one step: a single
// function call that builds a huge value is refused instead of running past the limit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "core/database.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

using testing::TempDir;

// One printf of 500 MB once held the connection (and everyone behind it) for 22 s, past the
// 15 s limit: the progress handler only looks at the clock between steps.
TEST(PageStatementLimit, ASingleStepBuildsNoValuePastTheAnswerCap) {
  TempDir dir;
  auto created = Database::create(dir / "data");
  ASSERT_TRUE(created) << created.error().shown();
  auto db = *created;
  for (const char* sql : {"SELECT length(randomblob(500000000)) AS n",
                          "SELECT length(replace(printf('%.*c', 40000000, 'x'), 'x', 'yy')) AS n",
                          "SELECT length(zeroblob(500000000) || 'x') AS n"}) {
    auto built = db->execute_raw(sql, {});
    ASSERT_FALSE(built) << sql;
    EXPECT_EQ(built.error().shown(), "Database error: string or blob too big") << sql;
  }
  // Values up to the cap are built as before, and the core's own statements keep SQLite's limit.
  EXPECT_EQ(*db->execute_raw("SELECT length(printf('%.*c', 1000000, 'x')) AS n", {}),
            nlohmann::json::parse(R"([{"n":1000000}])"));
  auto lock = db->lock_connection();
  ASSERT_TRUE(lock);
  EXPECT_GT(sqlite3_limit(lock->get(), SQLITE_LIMIT_LENGTH, -1), 64 * 1024 * 1024);
}

// printf's %c repeats its character one loop turn at a time and goes on turning past the length
// limit, so 2,000 million repeats held the connection for about 14 s inside one step, where the
// time limit cannot look. A field past the answer cap is refused before any work, however the
// format asks for it, and a value that outgrows the cap is refused, never answered as NULL;
// every other format builds what SQLite's own printf builds.
TEST(PageStatementLimit, PrintfRefusesAFieldPastTheAnswerCapBeforeBuildingIt) {
  TempDir dir;
  auto created = Database::create(dir / "data");
  ASSERT_TRUE(created) << created.error().shown();
  auto db = *created;
  const std::string width = "was given a width or precision of ";
  const std::string repeat = "was asked to repeat %c characters ";
  struct Refused {
    std::string sql;
    std::vector<nlohmann::json> params;
    std::string said;
  };
  const std::string longer = "was asked for a longer value";
  const std::vector<Refused> refused = {
      {"SELECT printf('%.*c', 2000000000, 'x')", {}, width + "2000000000"},
      {"SELECT format('%.500000000c', 'x')", {}, width + "500000000"},
      {"SELECT printf('%-!.*c', -500000000, 'x')", {}, width + "500000000"},          // a negative one by its size
      {"SELECT printf('%.*c', 4294967296 + 500000000, 'x')", {}, width + "500000000"},  // read as a 32-bit int
      {"SELECT printf('%d %5.*lc', 1, 500000000, 'x')", {}, width + "500000000"},     // '*' takes the second
      {"SELECT printf('%500000000c', 'x')", {}, width + "500000000"},
      {"SELECT printf('%.40000000c%.40000000c', 'x', 'y')", {}, repeat + "80000000 times"},
      {"SELECT printf(replace(hex(zeroblob(1000)), '00', '%.67108864c'))", {}, repeat + "67108864000 times"},
      {"SELECT printf(?, ?, 'x')", {"%.*c", 500000000}, width + "500000000"},
      // SQLite's own printf answers NULL for these three, with no error.
      {"SELECT printf('%.*c', 30000000, '\xF0\x9F\x98\x80')", {}, repeat + "30000000 times, 120000000 bytes"},
      {"SELECT format('%40000000d%40000000d', 1, 2)", {}, longer},  // fields each within the cap
      {"SELECT printf('%s%s', x, x) FROM (SELECT printf('%40000000s', 'a') AS x)", {}, longer},
  };
  for (const auto& c : refused) {
    auto built = db->execute_raw(c.sql, c.params);
    ASSERT_FALSE(built) << c.sql;
    EXPECT_EQ(built.error().shown(),
              "Database error: printf() " + c.said + "; no value may be longer than 67108864 bytes")
        << c.sql;
  }
  const std::vector<std::pair<std::string, nlohmann::json>> built = {
      {"SELECT printf('%s|%.*c|%5d', 500000000, 3, 'x', 7) AS v", "500000000|xxx|    7"},
      {"SELECT printf('%n%.*c', 3, 'x') AS v", "xxx"},
      {"SELECT printf('%y%.*c', 500000000, 'x') AS v", nullptr},  // formatting ends at an unknown conversion
      {"SELECT format('%5.*.3c', 500000000, 'x') AS v", nullptr},  // ... and at a second '.'
      {"SELECT printf('%.2f, %q', 3.14159, 'it''s') AS v", "3.14, it''s"},
      {"SELECT length(printf('%.*c', 1000000, 'x')) AS v", 1000000},
      {"SELECT printf(NULL, 1) AS v", nullptr},
      {"SELECT printf() AS v", nullptr},
      {"SELECT printf('') AS v", nullptr},  // SQLite's own answer for a format that writes nothing
      {"SELECT length(printf('%.*c', 1000000, '\xF0\x9F\x98\x80')) AS v", 1000000},
  };
  for (const auto& [sql, value] : built) {
    auto answer = db->execute_raw(sql, {});
    ASSERT_TRUE(answer) << sql << ": " << answer.error().shown();
    EXPECT_EQ((*answer)[0]["v"], value) << sql;
  }

  // Stored, the value past the cap once became NULL over the name, and the update answered ok.
  ASSERT_TRUE(db->insert("staff", {{"id", "s1"}, {"name", "Asha"}, {"role", "CASHIER"}, {"pin_hash", "h"},
                                   {"restaurant_id", "r1"}}));
  EXPECT_FALSE(db->execute_raw("UPDATE staff SET name = printf('%.*c', 30000000, '\xF0\x9F\x98\x80') WHERE id = 's1'", {}));
  EXPECT_EQ((*db->execute_raw("SELECT name FROM staff WHERE id = 's1'", {}))[0]["name"], "Asha");
}

// trim() with a set of characters, instr(), replace(), LIKE and GLOB compare at every place of
// the text, all inside one step: a 20,000-character set over 2 MB once held every caller for
// 97 s. A call whose worst case is too long for one step is refused before any work; the rest
// answer what SQLite's own functions answer.
TEST(PageStatementLimit, SearchesTooLongForOneStepAreRefusedBeforeAnyWork) {
  TempDir dir;
  auto created = Database::create(dir / "data");
  ASSERT_TRUE(created) << created.error().shown();
  auto db = *created;
  const std::string characters = "; one call may make at most 67108864 comparisons";
  const std::string bytes = "; one call may make at most 4294967296 comparisons";
  // The built-ins' worst cases, a second or so each: 200 kB of 'a' trimmed by 2,000 other
  // characters then 'a', or matched against 999 of 'a' then 'b' after a wildcard; 20 MB of 'a'
  // searched for 999 of 'a' then 'b'.
  const std::string set = "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "SELECT group_concat(char(256 + i), '') FROM n) || 'a'";
  const std::string text = "printf('%.*c', 200000, 'a')";
  const std::string big = "printf('%.*c', 20000000, 'a')";
  const std::string pattern = "printf('%.*c', 999, 'a') || 'b'";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"SELECT length(trim(" + text + ", " + set + ")) AS v",
       "trim() was asked to trim 200000 bytes by a set of 2001 characters" + characters},
      {"SELECT length(ltrim(" + text + ", " + set + ")) AS v",
       "ltrim() was asked to trim 200000 bytes by a set of 2001 characters" + characters},
      {"SELECT length(rtrim(" + text + ", " + set + ")) AS v",
       "rtrim() was asked to trim 200000 bytes by a set of 2001 characters" + characters},
      {"SELECT " + text + " LIKE '%' || " + pattern + " AS v",
       "like() was asked to match 200000 bytes against a pattern of 1001 characters" + characters},
      {"SELECT " + text + " LIKE '%' || " + pattern + " ESCAPE '!' AS v",
       "like() was asked to match 200000 bytes against a pattern of 1001 characters" + characters},
      {"SELECT " + text + " GLOB '*' || " + pattern + " AS v",
       "glob() was asked to match 200000 bytes against a pattern of 1001 characters" + characters},
      {"SELECT instr(" + big + ", " + pattern + ") AS v",
       "instr() was asked to search 20000000 bytes for a pattern of 1000 bytes" + bytes},
      {"SELECT length(replace(" + big + ", " + pattern + ", 'x')) AS v",
       "replace() was asked to search 20000000 bytes for a pattern of 1000 bytes" + bytes},
      {"SELECT instr(zeroblob(20000000), zeroblob(1000)) AS v",
       "instr() was asked to search 20000000 bytes for a pattern of 1000 bytes" + bytes},
  };
  for (const auto& [sql, said] : refused) {
    auto answer = db->execute_raw(sql, {});
    ASSERT_FALSE(answer) << sql;
    EXPECT_EQ(answer.error().shown(), "Database error: " + said) << sql;
  }
  const std::vector<std::pair<std::string, nlohmann::json>> answered = {
      {"SELECT trim('xxhixx', 'x') AS v", "hi"},
      {"SELECT ltrim('  hi ') || '|' || rtrim(' hi  ', ' ') AS v", "hi | hi"},
      {"SELECT trim('\xC3\xA9t\xC3\xA9', '\xC3\xA9') AS v", "t"},
      {"SELECT trim(NULL, 'x') AS v", nullptr},
      {"SELECT instr('hello', 'll') AS v", 3},
      {"SELECT instr(x'010203', x'03') AS v", 3},
      {"SELECT instr(12345, 34) AS v", 3},
      {"SELECT replace('a-b-c', '-', '+') AS v", "a+b+c"},
      {"SELECT replace('abc', '', 'x') AS v", "abc"},
      {"SELECT replace(NULL, 'a', 'b') AS v", nullptr},
      {"SELECT length(replace(" + big + ", 'a', 'bb')) AS v", 40000000},
      {"SELECT length(trim(" + big + ", 'a')) AS v", 0},
      {"SELECT 'Paneer Tikka' LIKE '%tikka%' AS v", 1},
      {"SELECT '50% off' LIKE '50!%%' ESCAPE '!' AS v", 1},
      {"SELECT 'Tea' GLOB 't*' AS v", 0},
      {"SELECT NULL LIKE 'a' AS v", nullptr},
      {"SELECT length(replace(" + big + ", 'aa', 'b')) AS v", 10000000},
  };
  for (const auto& [sql, value] : answered) {
    auto answer = db->execute_raw(sql, {});
    ASSERT_TRUE(answer) << sql << ": " << answer.error().shown();
    EXPECT_EQ((*answer)[0]["v"], value) << sql;
  }
  EXPECT_FALSE(db->execute_raw("SELECT trim('a', 'b', 'c') AS v", {})) << "arity errors stay SQLite's";
}

// While one caller's printf is refused, another caller's statement gets the connection at once
// instead of waiting out a step that builds 2,000 million characters.
TEST(PageStatementLimit, AnotherCallersStatementIsAnsweredWhilePrintfIsRefused) {
  TempDir dir;
  auto created = Database::create(dir / "data");
  ASSERT_TRUE(created) << created.error().shown();
  auto db = *created;
  auto huge = std::async(std::launch::async, [&] {
    return db->execute_raw("SELECT printf('%.*c', 2000000000, 'x') AS v", {});
  });
  auto other = std::async(std::launch::async, [&] { return db->execute_raw("SELECT 1 AS one", {}); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the other caller waited";
  ASSERT_EQ(huge.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "printf built its value";
  EXPECT_FALSE(huge.get());
  EXPECT_EQ(*other.get(), nlohmann::json::parse(R"([{"one":1}])"));
}

// Many printf calls in one expression run between two looks of the progress handler; each call
// looks at the time limit itself, so the statement stops soon after its time is up.
TEST(PageStatementLimit, ManyLargePrintfCallsInOneExpressionStopAtTheTimeLimit) {
  TempDir dir;
  auto created = Database::create(dir / "data");
  ASSERT_TRUE(created) << created.error().shown();
  auto db = *created;
  db->set_page_statement_limit_for_test(std::chrono::milliseconds(300));
  std::string sql = "SELECT 0";
  for (int i = 0; i < 60; ++i) sql += " + length(printf('%.60000000c', 'x'))";
  const auto started = std::chrono::steady_clock::now();
  auto answer = db->execute_raw(sql, {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().shown(), "Database error: the statement ran longer than 0.3 s and was stopped");
  // All 60 calls take some 20 s; the limit ends the statement within one call of its time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tamrix::core
