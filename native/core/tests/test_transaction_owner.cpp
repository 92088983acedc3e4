// A transaction belongs to the caller that opened it: others wait for it (bounded), never run
// inside it, and the core ends what a gone or idle caller left open.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/database.h"
#include "core/sqlite_handle.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using nlohmann::json;

class TransactionOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = Database::create(dir_ / "data");
    ASSERT_TRUE(created.ok()) << created.error().shown();
    db_ = *created;
    db_->set_transaction_observers([this](const std::string& line) { log_.push_back(line); },
                                   [this] { ++ended_; });
  }

  // One raw statement as the page session `session` sends it from the host's io thread.
  DbResult<json> page(const std::string& sql, const std::string& session = "page-1") {
    Database::CallerScope scope(session, false);
    return db_->execute_raw(sql, {});
  }

  DbResult<json> insert_staff(const std::string& id) {
    return db_->insert("staff", {{"id", id}, {"name", id}, {"role", "CASHIER"}, {"pin_hash", "h"}, {"restaurant_id", "r1"}});
  }

  // What another process reading tamrix.db sees: only committed rows.
  std::int64_t committed_staff() {
    auto outside = open_connection(db_->db_path());
    if (!outside) return -1;
    auto stmt = prepare(outside->get(), "SELECT COUNT(*) FROM staff");
    if (!stmt || sqlite3_step(stmt->get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(stmt->get(), 0);
  }

  TempDir dir_;
  std::shared_ptr<Database> db_;
  std::vector<std::string> log_;
  std::atomic<int> ended_{0};
};

TEST_F(TransactionOwner, AnotherCallerWaitsForThePageWriteAndKeepsItsRowsWhenThePageRollsBack) {
  ASSERT_TRUE(page("SAVEPOINT sp_a").ok());
  ASSERT_TRUE(page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'page-row', 'p', 'r1')").ok());
  EXPECT_TRUE(db_->transaction_held_by_other("hub"));
  EXPECT_FALSE(db_->transaction_held_by_other("page-1"));

  // The hub (a worker, outside any page session) writes while the page's savepoint is open.
  auto hub = std::async(std::launch::async, [this] { return insert_staff("hub-row"); });
  EXPECT_EQ(hub.wait_for(100ms), std::future_status::timeout) << "ran inside the page's transaction";

  // The page's write fails: its rollback must not take the hub's row with it.
  ASSERT_TRUE(page("ROLLBACK TO sp_a").ok());
  EXPECT_EQ(hub.wait_for(50ms), std::future_status::timeout) << "ROLLBACK TO keeps the transaction open";
  ASSERT_TRUE(page("RELEASE sp_a").ok());
  ASSERT_TRUE(hub.get().ok());
  EXPECT_EQ(committed_staff(), 1);
  EXPECT_FALSE(db_->transaction_owner().has_value());
  EXPECT_GE(ended_.load(), 1);
}

TEST_F(TransactionOwner, OthersAreRefusedBusyPastTheWaitAndTheIoThreadIsRefusedAtOnce) {
  db_->set_transaction_wait_for_test(80ms);
  ASSERT_TRUE(page("BEGIN").ok());  // a raw BEGIN is owned the same way as a savepoint
  const auto waited = insert_staff("late");
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().kind, DatabaseError::Kind::Busy);
  EXPECT_NE(waited.error().shown().find("Database busy"), std::string::npos);
  EXPECT_NE(waited.error().shown().find("another connection"), std::string::npos);

  const auto started = std::chrono::steady_clock::now();
  const auto other_page = page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'x', 'x', 'r1')", "page-2");
  EXPECT_FALSE(other_page.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 50ms);
  ASSERT_TRUE(page("COMMIT").ok());
  EXPECT_TRUE(insert_staff("after").ok());
  EXPECT_EQ(committed_staff(), 1);
}

TEST_F(TransactionOwner, EndingTheSessionRollsBackWhatItLeftOpenAndLaterWritesCommit) {
  // Names reused and nested, the inner one rolled back without a release.
  for (const char* sql : {"SAVEPOINT sp", "INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'gone', 'g', 'r1')",
                          "SAVEPOINT sp", "ROLLBACK TO sp"}) {
    ASSERT_TRUE(page(sql).ok()) << sql;
  }
  EXPECT_FALSE(db_->end_session_transaction("page-2", "left open by a page that closed"));
  EXPECT_TRUE(db_->end_session_transaction("page-1", "left open by a page that closed"));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "[Database] Rolled back a transaction left open by a page that closed");

  ASSERT_TRUE(page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'kept', 'k', 'r1')", "page-2").ok());
  EXPECT_EQ(committed_staff(), 1);
  EXPECT_FALSE(db_->end_session_transaction("page-1", "again"));
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(TransactionOwner, APageWhoseWriteTheCoreCutShortHasItsLaterStepsRefusedUntilItEndsTheWrite) {
  ASSERT_TRUE(page("SAVEPOINT sp_cut").ok());
  ASSERT_TRUE(page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'first', 'f', 'r1')").ok());
  // The page's socket closed mid-write; the page goes on over POST with the rest of that write.
  ASSERT_TRUE(db_->end_session_transaction("page-1", "left open by a page whose connection closed"));
  const auto later_steps = {
      page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'second', 's', 'r1')"),
      [this] {
        Database::CallerScope scope("page-1", false);
        return insert_staff("third");
      }(),
      page("RELEASE sp_cut"),
  };
  for (const auto& step : later_steps) {
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(step.error().shown(),
              "This page's open write was rolled back by the core (left open by a page whose connection "
              "closed): its remaining steps are refused until the page ends it");
  }
  EXPECT_EQ(committed_staff(), 0) << "a step of the cut write was committed on its own";
  // Another page is not held back meanwhile.
  EXPECT_TRUE(page("SELECT 1", "page-2").ok());

  // The page's rollback ends the refusal (there is nothing left to roll back); its next write commits.
  EXPECT_FALSE(page("ROLLBACK TO sp_cut").ok());
  for (const char* sql : {"SAVEPOINT sp_next", "INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'next', 'n', 'r1')",
                          "RELEASE sp_next"}) {
    ASSERT_TRUE(page(sql).ok()) << sql;
  }
  EXPECT_EQ(committed_staff(), 1);

  // A page that never sent its rollback is let in again by the next write it begins.
  ASSERT_TRUE(page("SAVEPOINT sp_again").ok());
  ASSERT_TRUE(db_->end_session_transaction("page-1", "left open by a page whose connection closed"));
  EXPECT_FALSE(page("SELECT 1").ok());
  EXPECT_TRUE(page("  savepoint sp_fresh").ok());
  EXPECT_TRUE(page("RELEASE sp_fresh").ok());
}

// The core remembers a bounded number of cut writes. Once it forgot all of them when it held 64:
// after 64 other pages abandoned writes, the first page's next step committed alone.
TEST_F(TransactionOwner, ACutWriteStaysRefusedWhileManyOtherPagesAbandonTheirs) {
  const auto cut_write_of = [this](const std::string& session) {
    ASSERT_TRUE(page("SAVEPOINT sp_cut", session).ok());
    ASSERT_TRUE(db_->end_session_transaction(session, "left open by a page that started again"));
  };
  cut_write_of("page-1");
  for (int i = 0; i < 200; ++i) cut_write_of("gone-" + std::to_string(i));
  const auto next_step =
      page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'alone', 'a', 'r1')");
  ASSERT_FALSE(next_step.ok()) << "the first page's later step ran outside its write";
  EXPECT_EQ(committed_staff(), 0);

  // However many pages go, only the ones remembered longest are forgotten: the newest is still refused.
  for (int i = 200; i < 1500; ++i) cut_write_of("gone-" + std::to_string(i));
  EXPECT_FALSE(page("SELECT 1", "gone-1499").ok());
  EXPECT_TRUE(page("SELECT 1", "gone-0").ok()) << "the oldest abandoned write is let go";
}

// SQLite rolls the whole transaction back on its own when a write is stopped at the time limit
// (or the disk is full, or I/O fails). The write's later step once answered ok and committed
// alone, and its RELEASE answered "no such savepoint": a reader saw B without A.
TEST_F(TransactionOwner, AWriteThatSqliteRolledBackHasItsLaterStepsRefusedUntilItEndsTheWrite) {
  db_->set_page_statement_limit_for_test(std::chrono::milliseconds(200));
  constexpr const char* kEndlessWrite =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
      "INSERT INTO staff (role, pin_hash, id, name, restaurant_id) SELECT 'r', 'h', 'c', 'c', 'r1' FROM c WHERE x < 0";
  ASSERT_TRUE(page("SAVEPOINT sp_page").ok());
  ASSERT_TRUE(page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'A', 'a', 'r1')").ok());
  auto stopped = page(kEndlessWrite);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().shown(), "Database error: the statement ran longer than 0.2 s and was stopped");
  const std::string refused =
      "This page's open write was rolled back by SQLite when one of its statements failed (Database error: the "
      "statement ran longer than 0.2 s and was stopped): its remaining steps are refused until the page ends it";
  const auto later_steps = {
      page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'B', 'b', 'r1')"),
      [this] {
        Database::CallerScope scope("page-1", false);
        return insert_staff("C");
      }(),
      page("RELEASE sp_page"),
  };
  for (const auto& step : later_steps) {
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(step.error().shown(), refused);
  }
  EXPECT_EQ(committed_staff(), 0) << "a step of the ended write was committed on its own";
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_.back().find("SQLite rolled back a transaction of page-1 on its own"), std::string::npos) << log_.back();
  // Another page goes on meanwhile; a read stopped inside a write ends nothing.
  EXPECT_TRUE(page("SELECT 1", "page-2").ok());
  EXPECT_FALSE(page("ROLLBACK TO sp_page").ok());
  ASSERT_TRUE(page("SAVEPOINT sp_read").ok());
  ASSERT_TRUE(page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'D', 'd', 'r1')").ok());
  EXPECT_FALSE(page("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c").ok());
  EXPECT_TRUE(page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'E', 'e', 'r1')").ok());
  EXPECT_TRUE(page("RELEASE sp_read").ok());
  EXPECT_EQ(committed_staff(), 2);
}

TEST_F(TransactionOwner, AnIdleTransactionIsRolledBackOnlyOnceItHasBeenQuietLongEnough) {
  ASSERT_TRUE(page("SAVEPOINT sp_idle").ok());
  ASSERT_TRUE(page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'idle', 'i', 'r1')").ok());
  EXPECT_FALSE(db_->roll_back_idle_transaction(10s));
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(db_->roll_back_idle_transaction(20ms));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("left open with no statement"), std::string::npos);
  EXPECT_FALSE(db_->transaction_held_by_other("hub"));
  // The page's late steps find the write gone and say so: none of them is committed on its own.
  EXPECT_FALSE(page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'late', 'l', 'r1')").ok());
  EXPECT_FALSE(page("RELEASE sp_idle").ok());
  EXPECT_EQ(committed_staff(), 0);
}

// A page that keeps its write busy (a statement every few seconds) is never idle; its write
// still ends once it has been open for the total life, so other writers get their turn.
TEST_F(TransactionOwner, ABusyTransactionIsRolledBackOnceItHasBeenOpenForItsWholeLife) {
  ASSERT_TRUE(page("SAVEPOINT sp_busy").ok());
  ASSERT_TRUE(page("INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'busy', 'b', 'r1')").ok());
  EXPECT_FALSE(db_->roll_back_overlong_transaction(10s));
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(15ms);
    ASSERT_TRUE(page("SELECT 1").ok());
    EXPECT_FALSE(db_->roll_back_idle_transaction(10s)) << "a busy write is not idle";
  }
  EXPECT_TRUE(db_->roll_back_overlong_transaction(50ms));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("open for longer than"), std::string::npos) << log_[0];
  EXPECT_FALSE(db_->transaction_held_by_other("hub"));
  EXPECT_TRUE(insert_staff("hub-row").ok());
  // The page's late steps are refused, not committed one by one; its next write starts afresh.
  EXPECT_FALSE(page("RELEASE sp_busy").ok());
  EXPECT_EQ(committed_staff(), 1);
  ASSERT_TRUE(page("SAVEPOINT sp_next").ok());
  EXPECT_FALSE(db_->roll_back_overlong_transaction(10s));
  ASSERT_TRUE(page("RELEASE sp_next").ok());
}

TEST_F(TransactionOwner, TheCoresOwnLockHoldersWaitTooAndCommitOnTheirOwn) {
  ASSERT_TRUE(page("SAVEPOINT sp_b").ok());
  auto holder = std::async(std::launch::async, [this]() -> bool {
    auto lock = db_->lock_connection();
    if (!lock) return false;
    return exec_batch(lock->get(), "INSERT INTO staff (role, pin_hash, id, name, restaurant_id) VALUES ('r', 'h', 'core', 'c', 'r1')").ok();
  });
  EXPECT_EQ(holder.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(page("RELEASE sp_b").ok());
  EXPECT_TRUE(holder.get());
  EXPECT_EQ(committed_staff(), 1);
}

}  // namespace
}  // namespace tamrix::core
