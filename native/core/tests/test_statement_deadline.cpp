// The page's statements run under a time limit that also holds inside one step: a single
// function call that builds a huge value is refused instead of running past the limit.
#include <gtest/gtest.h>
#include <sqlite3.h>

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
  // printf answers null for a text it may not build; the others fail the statement.
  EXPECT_EQ(*db->execute_raw("SELECT length(printf('%.*c', 500000000, 'x')) AS n", {}),
            nlohmann::json::parse(R"([{"n":null}])"));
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

}  // namespace
}  // namespace tamrix::core
