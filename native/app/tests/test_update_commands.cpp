/*
 * Drives the update check against a local fake feed, once through the command the page calls and
 * once through the automatic run. The fixture builds real services over a temporary folder, and
 * both entry points share its updater, watchdog and event recorder. A test sets up the feed first,
 * runs a check, then compares the answer, the recorded events, the logs and the files left on
 * disk. The command is expected to report its failures, while the automatic run may only speak up
 * after a completed download.
 */
#include "app/update_commands.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/tests/temp_folder.h"
#include "net/tests/loopback_server.h"
#include "net/tests/updater_test_support.h"
#include "tests/fakes/update_feed/update_feed.h"

namespace tamrix::app {
namespace {

namespace fs = std::filesystem;
using fakes::FakeUpdateFeed;
using net::testing::manifest_text;
using net::testing::RecordingEmitter;
using net::testing::sha512_base64;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string all_logs(const fs::path& logs_dir) {
  std::string text;
  std::error_code ec;
  // With an error code passed in, a missing folder gives an empty range instead of an exception,
  // so a logger that has written nothing reads as "".
  for (const auto& entry : fs::directory_iterator(logs_dir, ec)) text += read_file(entry.path());
  return text;
}

class UpdateCommandTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves SetUp early, and gtest then skips the test body, so the tests can
  // dereference these pointers without checking them. The version 2.0.2 given to the watchdog must
  // match the one in use_feed and the snapshot prefix in has_snapshot.
  void SetUp() override {
    auto db = core::Database::create(dir_.path());
    ASSERT_TRUE(db.ok()) << db.error().shown();
    db_ = *db;
    auto logger = FileLogger::create(dir_.path());
    ASSERT_TRUE(logger.ok());
    logger_ = *logger;
    auto client = net::build_http_client({net::ProxySettings{}, {}});
    ASSERT_TRUE(client.ok());
    client_ = *client;
    use_feed(feed_.base_url());
    watchdog_ = BootWatchdog::load(dir_.path(), "2.0.2");
  }

  // Replaces the whole updater state, not just its address. Whatever the earlier state held, such
  // as a cached installer path, is no longer what the tests read through updater_.
  void use_feed(const std::string& base) { updater_ = net::resolve_update_feed_url("2.0.2", base); }

  // The manifest's checksum is taken from the same 3000 bytes the feed serves, so the download
  // verifies. A test that wants a mismatch must call set_manifest again after this. The pause of
  // 20 ms between pieces of 1000 bytes spreads the download over several reads.
  void offer_newer() {
    installer_ = std::string(3000, 'Z');
    feed_.set_manifest(manifest_text("2.1.0", "Setup.exe", sha512_base64(installer_)));
    feed_.set_installer("/Setup.exe", installer_);
    feed_.set_installer_delivery(FakeUpdateFeed::Delivery().in_chunks(1000, std::chrono::milliseconds(20)));
  }

  // The services are gathered anew on each call, so a check uses the updater installed by the
  // latest use_feed.
  Expected<nlohmann::json, std::string> command() {
    return updater_check_for_updates({*db_, *client_, *updater_, *watchdog_, *logger_, events_, dir_.path()});
  }
  void auto_update() { run_auto_update(*client_, *updater_, *watchdog_, events_, dir_.path()); }

  // The event names without the progress events.
  std::vector<std::string> outcome_events() {
    // How many progress events arrive depends on timing, so exact comparisons of the event list
    // have to drop them.
    std::vector<std::string> names;
    for (const auto& name : events_.names()) {
      if (name != "update-download-progress") names.push_back(name);
    }
    return names;
  }

  bool has_snapshot() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "backups", ec)) {
      if (entry.path().filename().string().starts_with("tamrix_backup_v2.0.2_")) return true;
    }
    return false;
  }

  fs::path installer_path() const { return dir_.path() / "pending-updates" / "Setup.exe"; }

  // Members are destroyed in reverse order. With dir_ declared before the database, logger and
  // watchdog, the fixture drops its references to them before the folder object goes.
  FakeUpdateFeed feed_;
  tamrix::testing::TempFolder dir_;
  std::shared_ptr<core::Database> db_;
  std::shared_ptr<FileLogger> logger_;
  std::shared_ptr<net::HttpClient> client_;
  std::shared_ptr<net::UpdaterState> updater_;
  std::shared_ptr<BootWatchdog> watchdog_;
  RecordingEmitter events_;
  std::string installer_;
};

TEST_F(UpdateCommandTest, FeedRefusalsRejectLogAndSendUpdateError) {
  // The 302 case expects the redirect itself as the error, which shows that its Location is not
  // followed.
  const std::pair<FakeUpdateFeed::Reply, std::string> cases[] = {
      {{404, "no", {}, "text/plain"}, "Update feed returned HTTP 404 Not Found"},
      {{500, "", {}, "text/plain"}, "Update feed returned HTTP 500 Internal Server Error"},
      {{302, "", {{"Location", "https://elsewhere.example/latest.yml"}}, "text/plain"},
       "Update feed returned HTTP 302 Found"},
  };
  // The recorder and the logs keep growing over the rounds, so each round looks at the last event,
  // and the total of 3 afterwards proves one event per refusal.
  for (const auto& [reply, message] : cases) {
    feed_.set_manifest_reply(reply);
    auto answer = command();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), message);
    EXPECT_EQ(events_.events().back(), (std::pair<std::string, nlohmann::json>{"update-error", {{"message", message}}}));
    EXPECT_NE(all_logs(logger_->logs_dir()).find("[WARN] [Updater] Update check failed: " + message + "\n"),
              std::string::npos);
  }
  EXPECT_EQ(events_.events().size(), 3u);
}

TEST_F(UpdateCommandTest, SnapshotIsTakenEvenWhenTheFeedIsUnreachable) {
  use_feed("http://127.0.0.1:" + std::to_string(net::testing::closed_port()) + "/");
  auto answer = command();
  ASSERT_FALSE(answer.ok());
  // Only the prefix is compared, which leaves the rest of the transport's message free to vary.
  EXPECT_TRUE(answer.error().starts_with("HTTP error: "));
  EXPECT_EQ(outcome_events(), std::vector<std::string>{"update-error"});
  EXPECT_TRUE(has_snapshot());
}

TEST_F(UpdateCommandTest, SameVersionAnswersNoUpdateInfo) {
  // The checksum of "x" matches no installer, which does not matter because an equal version must
  // end the check before any download. The request count of 0 confirms that.
  feed_.set_manifest(manifest_text("2.0.2", "Setup.exe", sha512_base64("x")));
  auto answer = command();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, (nlohmann::json{{"success", true}, {"updateInfo", nullptr}}));
  EXPECT_EQ(events_.events(), (std::vector<std::pair<std::string, nlohmann::json>>{{"update-not-available", nullptr}}));
  EXPECT_EQ(feed_.count_requests("/Setup.exe"), 0u);
}

TEST_F(UpdateCommandTest, NewerReleaseIsDownloadedThenAnnounced) {
  offer_newer();
  auto answer = command();
  ASSERT_TRUE(answer.ok()) << answer.error();

  // The release date is not passed to manifest_text, so this value has to equal the one that
  // helper writes.
  const nlohmann::json manifest = {{"version", "2.1.0"},
                                   {"path", "Setup.exe"},
                                   {"sha512", sha512_base64(installer_)},
                                   {"releaseDate", "2026-03-05T10:00:00Z"}};
  EXPECT_EQ(*answer, (nlohmann::json{{"success", true}, {"updateInfo", manifest}}));

  // One progress event per piece the socket hands over: the feed sends three, but a busy machine
  // can read two of them at once, so the count is not fixed; the amounts only grow, to the whole.
  const auto events = events_.events();
  // Must stop the test when it fails: the subtraction below is unsigned and would wrap with fewer
  // than 2 events. With 5 events, progress is 3 and the two announcements sit at indexes 3 and 4.
  ASSERT_GE(events.size(), 3u);
  const std::size_t progress = events.size() - 2;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < progress; ++i) {
    ASSERT_EQ(events[i].first, "update-download-progress");
    const auto transferred = events[i].second["transferred"].get<std::uint64_t>();
    // Starting from 0, the strict comparison also rejects a first event that reports no bytes.
    EXPECT_GT(transferred, previous);
    previous = transferred;
  }
  EXPECT_EQ(previous, 3000u);
  EXPECT_EQ(events[progress], (std::pair<std::string, nlohmann::json>{"update-available", manifest}));
  EXPECT_EQ(events[progress + 1], (std::pair<std::string, nlohmann::json>{"update-downloaded", manifest}));

  // The installer's location is kept in three places that must agree: the file on disk, the
  // updater's state and the watchdog's record.
  EXPECT_EQ(read_file(installer_path()), installer_);
  EXPECT_EQ(net::cached_installer_path(*updater_), installer_path());
  EXPECT_EQ(watchdog_->record()->cached_installer_path, installer_path().string());
}

TEST_F(UpdateCommandTest, ChecksumMismatchIsAnUpdateError) {
  offer_newer();
  // Replaces only the manifest from offer_newer, so the installer still downloads and fails at the
  // checksum.
  feed_.set_manifest(manifest_text("2.1.0", "Setup.exe", sha512_base64("something else")));
  auto answer = command();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), net::kChecksumMismatchMessage);
  // No "update-available" comes before the error, so an update is not announced until its bytes
  // have been verified.
  EXPECT_EQ(outcome_events(), std::vector<std::string>{"update-error"});
  EXPECT_FALSE(fs::exists(installer_path()));
  EXPECT_EQ(watchdog_->record()->cached_installer_path, std::nullopt);
}

TEST_F(UpdateCommandTest, AutomaticCheckReportsOnlyADownload) {
  offer_newer();
  auto_update();
  EXPECT_EQ(outcome_events(), (std::vector<std::string>{"update-available", "update-downloaded"}));
  // Progress comes first, so both announcements wait for the download here as well.
  EXPECT_EQ(events_.events().front().first, "update-download-progress");
  EXPECT_EQ(net::cached_installer_path(*updater_), installer_path());
  EXPECT_FALSE(has_snapshot());
}

TEST_F(UpdateCommandTest, AutomaticCheckIsSilentOtherwise) {
  // Four rounds share one recorder: same version, HTTP 404, wrong checksum and unreachable feed.
  // The checks at the end therefore cover them together.
  feed_.set_manifest(manifest_text("2.0.2", "Setup.exe", sha512_base64("x")));
  auto_update();
  feed_.set_manifest("", 404);
  auto_update();
  offer_newer();
  feed_.set_manifest(manifest_text("2.1.0", "Setup.exe", sha512_base64("tampered")));
  auto_update();
  use_feed("http://127.0.0.1:" + std::to_string(net::testing::closed_port()) + "/");
  auto_update();

  // The wrong-checksum round may still send progress events, which outcome_events leaves out, so
  // silence here means no outcome is reported.
  EXPECT_EQ(outcome_events(), std::vector<std::string>{});
  EXPECT_EQ(all_logs(logger_->logs_dir()), "");
  EXPECT_FALSE(fs::exists(installer_path()));
  EXPECT_EQ(net::cached_installer_path(*updater_), std::nullopt);
}

}  // namespace
}  // namespace tamrix::app
