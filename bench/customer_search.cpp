// The customer directory's search (phone or name LIKE '%text%' ESCAPE '\') with 50,000 and
// 200,000 guests, through the core's own read and as the bare statement on the core's connection
// (our checked LIKE), beside the same statement on a plain connection (SQLite's own LIKE).
// Target: the checked statement within 1.5 times SQLite's own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/database.h"
#include "core/query.h"
#include "core/sqlite_handle.h"

namespace {

using tamrix::core::Database;
using tamrix::core::QueryOptions;
using tamrix::core::SqlValue;
using json = nlohmann::json;

// An odd number, so the median is one real measurement and not a choice between two.
constexpr int kRuns = 15;
// Only printed beside the measured ratio; going over it does not make the run fail.
constexpr double kTargetRatio = 1.5;
// What the directory sends for a search box reading "kum".
constexpr const char* kPattern = "%kum%";
// ?1 stands in both tests, so one bind serves phone and name. The doubled backslash is C++
// escaping; SQLite sees a single one.
constexpr const char* kStatement =
    "SELECT * FROM \"customers\" WHERE (\"phone\" LIKE ?1 ESCAPE '\\' OR \"name\" LIKE ?1 ESCAPE '\\') "
    "AND \"deleted_at\" IS NULL";

// "Kumar" is in both lists and is the only name the pattern finds, because LIKE ignores ASCII
// case. A guest misses it with a chance of 15/16 * 15/16, so about 12.1% match: some 6,055 of
// 50,000. Changing the names changes how many rows each search returns.
const char* const kFirstNames[] = {"Ravi", "Priya", "Arjun", "Kavya", "Suresh", "Lakshmi", "Vikram", "Ananya",
                                   "Karthik", "Divya", "Rahul", "Meera", "Anil", "Sneha", "Kumar", "Deepa"};
const char* const kLastNames[] = {"Sharma", "Iyer", "Reddy", "Nair", "Patel", "Gupta", "Menon", "Rao",
                                  "Kumar", "Singh", "Pillai", "Das", "Joshi", "Bose", "Verma", "Shetty"};

// Takes any result that tests as a bool and has error().shown(). A failure becomes an exception,
// which ends the run in main.
void check(const auto& done) {
  if (!done) throw std::runtime_error(done.error().shown());
}

void fill_customers(Database& db, int count) {
  auto conn = db.lock_connection();
  check(conn);
  sqlite3* raw = conn->get();
  // One transaction around all rows; otherwise each insert would commit on its own and the fill
  // would take far longer.
  check(tamrix::core::exec_batch(raw, "BEGIN"));
  auto insert = tamrix::core::prepare(
      raw, "INSERT INTO customers (id, restaurant_id, name, phone, total_visits, total_spent, last_visit_at, "
           "created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?)");
  check(insert);
  // The fixed seed gives the same guests on each run of the same build, so timings can be compared
  // between runs.
  std::mt19937 rng(20261217);
  for (int i = 0; i < count; ++i) {
    const std::string name = std::string(kFirstNames[rng() % 16]) + " " + kLastNames[rng() % 16];
    // The drawn part runs from 100,000,000 to 999,999,999, so a phone number has ten digits and
    // starts with 9.
    const std::string phone = "9" + std::to_string(100'000'000 + static_cast<int>(rng() % 900'000'000));
    const std::int64_t at = 1'700'000'000'000 + static_cast<std::int64_t>(rng() % 1'000'000'000);
    // SQLite refuses to bind to a statement that has been stepped and not reset. On the first
    // round the reset does nothing.
    sqlite3_reset(insert->get());
    // The values follow the column order of the INSERT above. `at` is given three times: last
    // visit, created and updated.
    check(tamrix::core::bind_all(raw, insert->get(),
                                 {SqlValue("cust_" + std::to_string(i)), SqlValue(std::string("rest_1")), SqlValue(name),
                                  SqlValue(phone), SqlValue(std::int64_t{static_cast<int>(rng() % 40)}),
                                  SqlValue(static_cast<double>(rng() % 50'000)), SqlValue(at), SqlValue(at),
                                  SqlValue(at)}));
    if (sqlite3_step(insert->get()) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw));
  }
  insert->reset();
  check(tamrix::core::exec_batch(raw, "COMMIT"));
}

// Runs the statement to its end, reading every column as a reader would; answers the rows.
std::size_t run_statement(sqlite3* db) {
  auto stmt = tamrix::core::prepare(db, kStatement);
  check(stmt);
  // SQLITE_STATIC tells SQLite not to copy the text, which holds because kPattern lives as long as
  // the program.
  sqlite3_bind_text(stmt->get(), 1, kPattern, -1, SQLITE_STATIC);
  std::size_t rows = 0;
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
    // Asking for text makes SQLite fetch each value and convert the numbers, so the time covers
    // reading the rows and not just finding them.
    for (int c = 0; c < sqlite3_column_count(stmt->get()); ++c) (void)sqlite3_column_text(stmt->get(), c);
    ++rows;
  }
  return rows;
}

// Times `work` kRuns times and takes the middle of the sorted times, index 15 / 2 = 7, so a slow
// first run does not shift the result. `rows` is overwritten on each run and ends with the last
// run's answer.
double median_ms(const std::function<std::size_t()>& work, std::size_t& rows) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto started = std::chrono::steady_clock::now();
    rows = work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void measure(int guests) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tamrix-bench-customers-" + std::to_string(::getpid()) + "-" + std::to_string(guests));
  {
    auto created = Database::create(dir);
    check(created);
    auto db = *created;
    fill_customers(*db, guests);

    QueryOptions search;
    // The same two tests as kStatement, written as a filter: one "or" group holding a condition
    // for phone and one for name.
    search.where = json::array({{{"type", "or"},
                                 {"conditions",
                                  {{{"field", "phone"}, {"operator", "like"}, {"value", kPattern}},
                                   {{"field", "name"}, {"operator", "like"}, {"value", kPattern}}}}}});
    std::size_t read_rows = 0;
    const double read = median_ms(
        [&] {
          auto found = db->query("customers", search);
          check(found);
          return found->size();
        },
        read_rows);

    std::size_t checked_rows = 0;
    const double checked = median_ms(
        [&] {
          // The lock is taken inside the timed work, so its cost is part of the checked figure;
          // the plain run below has no such step.
          auto conn = db->lock_connection();
          check(conn);
          return run_statement(conn->get());
        },
        checked_rows);

    sqlite3* raw = nullptr;
    // Functions registered with SQLite belong to one connection, so this second one, opened
    // directly, uses the built-in LIKE. It can read the guests because fill_customers has
    // committed them.
    if (sqlite3_open_v2(db->db_path().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open the database plainly");
    }
    tamrix::core::Connection plain(raw);
    std::size_t own_rows = 0;
    const double own = median_ms([&] { return run_statement(plain.get()); }, own_rows);

    // The times compare only if all three ways did the same search. The numbers of rows are
    // compared, not the rows themselves.
    if (read_rows != own_rows || checked_rows != own_rows) {
      throw std::runtime_error("the checked and the plain statement found different guests");
    }
    // The directory's opening read: every guest's profile columns as one table, newest visit first.
    QueryOptions opening;
    opening.columns = {"id",          "name",       "phone",      "email",         "total_visits",
                       "total_spent", "loyalty_points", "birthday", "anniversary", "notes",
                       "created_at",  "last_visit_at", "due_amount"};
    // With `compact` the answer is one object holding a "rows" list, which is why the count below
    // reads ["rows"].size() and not size().
    opening.compact = true;
    opening.order_by = tamrix::core::OrderByClause{"last_visit_at", "desc"};
    std::size_t opened_rows = 0;
    // Tried once outside the timing, so that a refusal is printed and the search results still
    // follow; check would end the run instead.
    if (auto first = db->query("customers", opening); !first) {
      std::printf("directory opening, %d guests: refused: %s\n", guests, first.error().shown().c_str());
    } else {
      const double open_read = median_ms(
          [&] {
            auto all = db->query("customers", opening);
            check(all);
            return (*all)["rows"].size();
          },
          opened_rows);
      // Reads again and also turns the answer into text, so the text alone costs the difference:
      // 55 ms here against 40 ms above would mean 15 ms. `opened_rows` now holds the text's
      // length, not a number of rows, and is not printed.
      const double open_text = median_ms(
          [&] {
            auto all = db->query("customers", opening);
            check(all);
            return all->dump().size();
          },
          opened_rows);
      std::printf("directory opening, %d guests: the core's read %.2f ms, with its answer text %.2f ms\n", guests,
                  open_read, open_text);
    }
    std::printf("directory search, %d guests (%zu found), median of %d:\n", guests, own_rows, kRuns);
    std::printf("  the core's read (Database::query)          %8.2f ms\n", read);
    std::printf("  the statement, checked LIKE                %8.2f ms\n", checked);
    std::printf("  the statement, SQLite's own LIKE           %8.2f ms\n", own);
    // For example 12 ms checked against 10 ms plain prints 1.20x, within the target.
    std::printf("  checked / SQLite's own                     %8.2fx  (target <= %.1fx)\n", checked / own,
                kTargetRatio);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main() {
  try {
    // Each size builds, measures and removes its own database before the next one starts. The
    // first exception ends the run with exit code 1.
    for (int guests : {50'000, 200'000}) measure(guests);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_customer_search: %s\n", error.what());
    return 1;
  }
  return 0;
}
