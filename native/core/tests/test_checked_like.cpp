// The customer directory's search is a LIKE over every guest's phone and name. Our connections
// check each LIKE's worst case first; a search box's pattern is then answered at once, and must
// answer exactly what SQLite's own LIKE answers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/checked_search.h"
#include "core/database.h"
#include "core/query.h"
#include "core/sqlite_handle.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

using testing::TempDir;
using namespace std::string_literals;

// One LIKE's answer as text: "1", "0", "NULL" or "error: <message>".
std::string like_answer(sqlite3* db, const std::string& text, const std::string& pattern,
                        const std::string* escape) {
  const std::string sql = escape ? "SELECT ?1 LIKE ?2 ESCAPE ?3" : "SELECT ?1 LIKE ?2";
  auto stmt = prepare(db, sql);
  if (!stmt) return "error: " + stmt.error().shown();
  sqlite3_bind_text(stmt->get(), 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt->get(), 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  if (escape) sqlite3_bind_text(stmt->get(), 3, escape->data(), static_cast<int>(escape->size()), SQLITE_TRANSIENT);
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::string("error: ") + sqlite3_errmsg(db);
  if (sqlite3_column_type(stmt->get(), 0) == SQLITE_NULL) return "NULL";
  return std::to_string(sqlite3_column_int(stmt->get(), 0));
}

class CheckedLike : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ours = open_connection(dir_ / "checked.db");
    ASSERT_TRUE(ours) << ours.error().shown();
    checked_ = std::move(*ours);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    plain_ = Connection(raw);
  }

  void expect_same(const std::string& text, const std::string& pattern, const std::string* escape) {
    EXPECT_EQ(like_answer(checked_.get(), text, pattern, escape), like_answer(plain_.get(), text, pattern, escape))
        << "'" << text << "' LIKE '" << pattern << "'" << (escape ? " ESCAPE '" + *escape + "'" : "");
  }

  TempDir dir_;
  Connection checked_;
  Connection plain_;  // SQLite's own functions
};

TEST_F(CheckedLike, AnswersWhatSqlitesOwnLikeAnswers) {
  const std::string backslash = "\\";
  const std::string bang = "!";
  const std::string letter = "a";
  const std::string percent = "%";
  const std::string two = "ab";
  const std::string none;
  struct Case {
    std::string text;
    std::string pattern;
    const std::string* escape;
  };
  const std::vector<Case> cases = {
      {"Ravi Kumar", "%kum%", &backslash},     {"RAVI", "ravi", nullptr},        {"98450 12345", "%450%", &backslash},
      {"Ravi", "R_vi", nullptr},               {"R\xC3\xA9vi", "R_vi", nullptr},  // '_' takes a whole character
      {"R\xC3\xA9vi", "R__vi", nullptr},       {"\xC3\xA9", "\xC3\x89", nullptr},  // no case outside ASCII
      {"50% off", "50\\%%", &backslash},       {"50 off", "50\\%%", &backslash}, {"a_b", "a!_b", &bang},
      {"axb", "a!_b", &bang},                  {"a\\b", "a\\\\b", &backslash},   {"abc", "abc\\", &backslash},
      {"abc", "%\\", &backslash},              {"abc", "%a", &letter},           {"xa", "%aa", &letter},
      {"", "", nullptr},                       {"", "%", nullptr},               {"", "_", nullptr},
      {"a", "", nullptr},                      {"abc", "a%c%", nullptr},         {"aXbXc", "%x%x%", nullptr},
      {"ab\0cd"s, "%cd", nullptr},             {"abcd", "%b\0x"s, nullptr},       // each ends at its first NUL
      {"\xC3", "_", nullptr},                  {"\x80\x80", "__", nullptr},      // bytes that are not UTF-8
      {"\xC3\x80\x80\x80", "_", nullptr},      {"\xF0\x9F\x98\x80!", "_!", nullptr},
      {"\xC3\x80\x80", "%__", nullptr},       // '%' too takes whole characters
      {"abc", "a%", &percent},                 {"abc", "a%", &two},              {"abc", "a%", &none},
      {"12345", "%34%", nullptr},
  };
  for (const auto& c : cases) expect_same(c.text, c.pattern, c.escape);
  // Typed values and NULLs stay the built-in's, with its answers.
  for (const char* sql : {"SELECT 12345 LIKE '%34%'", "SELECT NULL LIKE 'a'", "SELECT 'a' LIKE NULL",
                          "SELECT 'a' LIKE 'a' ESCAPE NULL", "SELECT x'6162' LIKE 'ab'"}) {
    auto ours = prepare(checked_.get(), sql);
    auto theirs = prepare(plain_.get(), sql);
    ASSERT_TRUE(ours && theirs) << sql;
    ASSERT_EQ(sqlite3_step(ours->get()), sqlite3_step(theirs->get())) << sql;
    EXPECT_EQ(sqlite3_column_type(ours->get(), 0), sqlite3_column_type(theirs->get(), 0)) << sql;
    EXPECT_EQ(sqlite3_column_int(ours->get(), 0), sqlite3_column_int(theirs->get(), 0)) << sql;
  }
  // SQLite's own limit on a pattern's length stays, with its own message.
  sqlite3_limit(checked_.get(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10);
  sqlite3_limit(plain_.get(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10);
  expect_same("abc", "%abcdefghijk%", nullptr);
}

// Many random pairs over the characters that matter: letters in both cases, the wildcards, the
// escape character, multi-byte characters and bytes that are not UTF-8.
TEST_F(CheckedLike, AnswersWhatSqlitesOwnLikeAnswersForRandomPatterns) {
  const std::vector<std::string> pattern_pieces = {"a", "A", "b", "%", "_", "\\", "\\%", "\\_", "\xC3\xA9", "z"};
  const std::vector<std::string> text_pieces = {"a",  "A",        "b",   "B",    "\xC3\xA9", "\xC3", "\x80",
                                                "%",  "_",        "\\",  "z",    "\xF0\x9F\x98\x80"};
  const std::string backslash = "\\";
  std::mt19937 rng(97);
  const auto draw = [&](const std::vector<std::string>& pieces, std::size_t most) {
    std::string out;
    for (std::size_t n = rng() % (most + 1); n > 0; --n) out += pieces[rng() % pieces.size()];
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = draw(pattern_pieces, 6);
    const std::string text = draw(text_pieces, 8);
    expect_same(text, pattern, i % 2 ? &backslash : nullptr);
    if (HasFailure()) break;
  }
}

// A directory search once handed every guest's phone and name to the built-in on a private
// connection, a statement of its own each: four times the cost of SQLite's own LIKE.
TEST(CheckedLikeSearch, ADirectorySearchAnswersEveryGuestWithoutTheBuiltIn) {
  TempDir dir;
  auto created = Database::create(dir / "data");
  ASSERT_TRUE(created) << created.error().shown();
  auto db = *created;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(db->insert("customers", {{"id", "c" + std::to_string(i)},
                                         {"name", i % 3 ? "Ravi Kumar" : "Priya Nair"},
                                         {"phone", "98450" + std::to_string(10000 + i)},
                                         {"restaurant_id", "r1"}}));
  }
  QueryOptions search;
  search.where = nlohmann::json::array(
      {{{"type", "or"},
        {"conditions",
         {{{"field", "phone"}, {"operator", "like"}, {"value", "%kum%"}},
          {{"field", "name"}, {"operator", "like"}, {"value", "%kum%"}}}}}});
  const auto handed_on = search_calls_handed_on_for_test();
  auto found = db->query("customers", search);
  ASSERT_TRUE(found) << found.error().shown();
  EXPECT_EQ(found->size(), 200u);
  EXPECT_EQ(search_calls_handed_on_for_test(), handed_on);
}

}  // namespace
}  // namespace tamrix::core
