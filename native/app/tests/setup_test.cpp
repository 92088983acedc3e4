/*
 * Runs the application setup against a temporary data folder and checks what it leaves on disk, in
 * the returned state and in the window. Most tests go through the fixture's start(), which builds
 * a fresh runtime and window while the folder stays, so repeated calls in one test play out
 * successive launches of one installation. Dropping a start ends it without any close steps, which
 * the boot watchdog counts as an unclean exit, and the crash-loop tests are built on that. How far
 * a failed setup got is read from the files it left: the logs folder, then the database, then the
 * watchdog record.
 */
#include "app/setup.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "setup_test_support.h"
#include "tests/fakes/update_feed/update_feed.h"

namespace tamrix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamrix::testing::ScopedEnv;
using tamrix::testing::TempFolder;
using testing::eventually;
using testing::quiet_options;
using testing::SetupFixture;

// A file that cannot be opened gives an empty string, so a caller that must tell missing from
// empty has to check for existence itself.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines keep their order within one log file, but files come in whatever order the directory
// iterator gives. Indexing into the result therefore makes sense only when a single log file is
// expected. A missing logs folder counts as no lines.
std::vector<std::string> log_lines(const fs::path& data_dir) {
  std::vector<std::string> lines;
  if (!fs::exists(data_dir / "logs")) return lines;
  for (const auto& entry : fs::directory_iterator(data_dir / "logs")) {
    std::istringstream text(read_file(entry.path()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  return lines;
}

// --- The data folder -------------------------------------------------------------------------

TEST(DataFolder, AppdataIsTrimmedAndJoinedWithTheProductFolder) {
  ScopedEnv appdata("APPDATA", "  /srv/roaming \t");
  EXPECT_EQ(resolve_data_dir(), fs::path("/srv/roaming/tamrix-desktop-app"));
}

TEST(DataFolder, BlankUnsetOrInvalidAppdataFallsBackToTheUserDataFolder) {
  // Fixes the home folder, so the expected fallback paths do not depend on the account that runs
  // the tests.
  ScopedEnv home("HOME", "/home/cashier");
  // nullptr leaves the variable unset, and the bytes ff fe can never occur in valid UTF-8. Each of
  // the four values is tried against an absolute, an unset and a relative XDG_DATA_HOME.
  for (const char* appdata : {static_cast<const char*>(nullptr), "", "   ", "/srv/\xff\xfe"}) {
    ScopedEnv variable("APPDATA", appdata);
    {
      ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
      EXPECT_EQ(resolve_data_dir(), fs::path("/data/xdg/com.tamrix.desktop")) << (appdata ? appdata : "unset");
    }
    {
      ScopedEnv xdg("XDG_DATA_HOME", nullptr);
      EXPECT_EQ(resolve_data_dir(), fs::path("/home/cashier/.local/share/com.tamrix.desktop"));
    }
    {
      // The XDG convention accepts absolute paths only, so a relative value gives the same result
      // as an unset one.
      ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
      EXPECT_EQ(resolve_data_dir(), fs::path("/home/cashier/.local/share/com.tamrix.desktop"));
    }
  }
}

// --- The setup in order ----------------------------------------------------------------------

TEST_F(SetupFixture, FirstStartBuildsEveryServiceInTheDataFolder) {
  // Without this, the file checks below could pass on leftovers instead of on what the setup
  // created.
  ASSERT_FALSE(fs::exists(data_dir()));
  auto run = start(testing::kDesktopMonitor);
  ASSERT_TRUE(run->state) << run->error;
  const AppState& state = *run->state;

  // start() passes kAppVersion by default, so this literal has to change together with that
  // constant.
  EXPECT_EQ(state.version, "2.0.2");
  EXPECT_EQ(state.data_dir, data_dir());
  EXPECT_TRUE(fs::is_directory(data_dir() / "logs"));
  EXPECT_TRUE(fs::is_regular_file(data_dir() / "tamrix.db"));
  EXPECT_TRUE(fs::is_regular_file(data_dir() / "hardened_boot_watchdog.json"));
  EXPECT_EQ(state.store->path(), data_dir() / "tamrix_store.json");
  EXPECT_EQ(state.logger->logs_dir(), data_dir() / "logs");
  EXPECT_TRUE(state.db && state.mesh_state && state.watchdog && state.updater && state.http_client &&
              state.sync_flushed);
  EXPECT_EQ(state.mesh_state->database, state.db);
  // Setup builds the mesh state, but no server port is open yet.
  EXPECT_FALSE(mesh::mesh_server_port(*state.mesh_state));
  // Comes from the fixture's environment variable: plain http is accepted here for a loopback
  // address.
  EXPECT_EQ(state.updater->feed_base, "http://127.0.0.1:9/");
  // The stable mark is an hour away under quiet_options(), so the launch is still on probation.
  EXPECT_EQ(state.watchdog->state(), BootState::Probation);

  // First start on a large monitor: the default size, centred, not maximised.
  EXPECT_EQ(*run->window->inner_size(), (platform::PhysicalSize{1080, 680}));
  EXPECT_TRUE(run->window->centered());
  EXPECT_FALSE(*run->window->is_maximized());
  // Silent steps leave no log file behind.
  EXPECT_TRUE(log_lines(data_dir()).empty());
}

TEST_F(SetupFixture, FirstStartOnASmallMonitorOpensMaximised) {
  auto run = start(testing::kLaptopMonitor);
  ASSERT_TRUE(run->state) << run->error;
  EXPECT_TRUE(*run->window->is_maximized());
  // The default size is still reported under the maximised state, the same 1080 x 680 as on the
  // large monitor.
  EXPECT_EQ(*run->window->inner_size(), (platform::PhysicalSize{1080, 680}));
}

TEST_F(SetupFixture, UnwritableDataFolderEndsTheStartAtTheLoggerBeforeAnyDatabaseFile) {
  // A plain file where the folder's parent should be: refused even for root.
  const fs::path blocker = appdata_.path() / "not-a-folder";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // setup runs.
  std::ofstream(blocker) << "x";
  // Overrides the fixture's APPDATA for this test. data_dir() still names the fixture's folder, so
  // the checks below look at the blocker instead.
  ScopedEnv appdata("APPDATA", blocker);

  auto run = start();
  EXPECT_FALSE(run->state);
  EXPECT_TRUE(run->error.starts_with("Failed to initialize FileLogger: ")) << run->error;
  // The reason after the prefix is worded by the system, so only its presence is checked.
  EXPECT_GT(run->error.size(), std::string("Failed to initialize FileLogger: ").size());
  EXPECT_EQ(read_file(blocker), "x");
  EXPECT_FALSE(run->window->centered());
}

TEST_F(SetupFixture, ForeignDatabaseFileEndsTheStartAfterTheLogger) {
  fs::create_directories(data_dir());
  // 4096 bytes without the SQLite header, which SQLite refuses as not being a database.
  const std::string foreign(4096, 'Q');
  std::ofstream(data_dir() / "tamrix.db", std::ios::binary) << foreign;

  auto run = start();
  EXPECT_FALSE(run->state);
  EXPECT_EQ(run->error, "Failed to initialize SQLite database: Database error: file is not a database");
  EXPECT_TRUE(fs::is_directory(data_dir() / "logs"));                    // step 3 ran
  EXPECT_FALSE(fs::exists(data_dir() / "hardened_boot_watchdog.json"));  // step 11 did not
  // The foreign file must survive byte for byte: a failed start may not replace or repair it.
  EXPECT_EQ(read_file(data_dir() / "tamrix.db"), foreign);
  EXPECT_FALSE(run->window->centered());
}

TEST_F(SetupFixture, HttpClientFailureEndsTheStartBeforeTheBootStep) {
  auto options = quiet_options();
  // The builder is injected through the options, so the failure needs no network. The database
  // file present and the watchdog record absent then place this step between the two.
  options.build_http_client = [] {
    return Expected<std::shared_ptr<net::HttpClient>, std::string>(fail(std::string("HTTP error: no TLS backend")));
  };
  auto run = start(testing::kDesktopMonitor, options);
  EXPECT_EQ(run->error, "Failed to build HTTP client: HTTP error: no TLS backend");
  EXPECT_TRUE(fs::exists(data_dir() / "tamrix.db"));
  EXPECT_FALSE(fs::exists(data_dir() / "hardened_boot_watchdog.json"));
  EXPECT_FALSE(run->window->centered());
}

TEST_F(SetupFixture, PrinterTasksStartAfterTheBootStepAndBeforeTheWindowIsSized) {
  // Built by hand instead of through start(), because the callbacks need the window before the
  // setup runs.
  Runtime runtime(Runtime::Options{1, 1});
  auto window = std::make_shared<platform::HeadlessWindow>(testing::kDesktopMonitor);
  std::vector<std::string> order;
  auto observe = [&](const char* name) {
    // `name` is captured by value because it is a parameter of the outer lambda and is gone once
    // that returns. The locals taken by reference outlive the setup call.
    return [&, name](Runtime&, std::shared_ptr<SecureStore> store) {
      order.push_back(name);
      EXPECT_TRUE(store);
      EXPECT_TRUE(fs::exists(data_dir() / "hardened_boot_watchdog.json")) << name;
      // Centring serves as the sign that the window steps have run, so it must still be false here
      // and true after the setup.
      EXPECT_FALSE(window->centered()) << name;
    };
  };
  auto options = quiet_options();
  options.start_printer_warmup = observe("warmup");
  options.start_printer_keepalive = observe("keepalive");

  AppShell shell{runtime, nullptr, window};
  auto state = setup_app(shell, options);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(order, (std::vector<std::string>{"warmup", "keepalive"}));
  EXPECT_TRUE(window->centered());
}

TEST_F(SetupFixture, StableMarkComesAfterItsDelay) {
  auto options = quiet_options();
  // Shortens only this timer; the update check stays an hour away and cannot interfere.
  options.stable_mark_delay = 20ms;
  auto run = start(testing::kDesktopMonitor, options);
  ASSERT_TRUE(run->state) << run->error;
  EXPECT_TRUE(eventually([&] { return run->state->watchdog->state() == BootState::Stable; }));
}

TEST_F(SetupFixture, AutomaticUpdateCheckAsksTheFeedOnceAfterItsDelay) {
  fakes::FakeUpdateFeed feed;
  feed.set_manifest("version: 2.0.2\npath: Tamrix-Update-Setup.exe\nsha512: AAAA\n");
  ScopedEnv feed_env("TAMRIX_UPDATE_FEED_URL", feed.base_url().c_str());

  auto options = quiet_options();
  options.auto_update_delay = 20ms;
  auto run = start(testing::kDesktopMonitor, options);
  ASSERT_TRUE(run->state) << run->error;
  EXPECT_TRUE(eventually([&] { return feed.count_requests("/latest.yml") == 1; }));
  // Not newer: nothing is downloaded and the page hears nothing.
  run->runtime.reset();
  // With the runtime gone no background task can add a request, so this count is final: the
  // manifest and nothing else.
  EXPECT_EQ(feed.requests().size(), 1u);
  EXPECT_TRUE(run->events->events().empty());
}

TEST_F(SetupFixture, UnusableFeedSettingKeepsTheBuiltInFeedAndSaysSo) {
  ScopedEnv feed_env("TAMRIX_UPDATE_FEED_URL", "http://feed.example.com/");
  auto run = start();
  ASSERT_TRUE(run->state) << run->error;
  EXPECT_EQ(run->state->updater->feed_base, std::string(net::kDefaultUpdateFeedUrl));
  const auto lines = log_lines(data_dir());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN] [Updater] TAMRIX_UPDATE_FEED_URL"), std::string::npos) << lines[0];
}

TEST_F(SetupFixture, StartWithoutWindowSkipsTheWindowSteps) {
  Runtime runtime(Runtime::Options{1, 1});
  // start() creates a window even when it is given no monitor, so the case of a null window needs
  // its own shell.
  AppShell shell{runtime, nullptr, nullptr};
  auto state = setup_app(shell, quiet_options());
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE((*state)->db);
}

// --- Crash-loop recovery ----------------------------------------------------------------------

TEST_F(SetupFixture, TwoUncleanStartsInProbationRollBackToTheVerifiedSnapshotOnce) {
  // An earlier version ran here, so this version's first start takes the verified snapshot.
  start(testing::kDesktopMonitor, quiet_options(), "2.0.1");
  {
    auto first = start();
    ASSERT_TRUE(first->state) << first->error;
    // The snapshot has to exist before the insert below, or the rollback would have nothing older
    // to return to.
    ASSERT_TRUE(first->state->watchdog->verified_backup_path());
    // Written after the snapshot; the rollback must take it away.
    ASSERT_TRUE(first->state->db->insert(
        "expenses", {{"id", "e1"}, {"label", "gas"}, {"amount", 120.0}, {"date", "2026-01-01"}, {"created_at", 1}}));
  }  // ends without a clean exit
  {
    auto second = start();
    ASSERT_TRUE(second->state) << second->error;
    // The version change began the count at 0, and the first unclean exit makes it 1. That is not
    // yet a loop, so nothing is logged; the next one makes 2 and triggers the rollback.
    EXPECT_EQ(second->state->watchdog->crash_count(), 1u);
    EXPECT_TRUE(log_lines(data_dir()).empty());
  }
  auto third = start();
  ASSERT_TRUE(third->state) << third->error;
  EXPECT_EQ(*third->state->db->count("expenses", {}), 0);
  // The rollback succeeded, so the launch is marked stable at once.
  EXPECT_EQ(third->state->watchdog->state(), BootState::Stable);
  // Marking the launch stable also clears the count, so the next start does not begin at the edge
  // of another loop.
  EXPECT_EQ(third->state->watchdog->crash_count(), 0u);

  // The crash loop, then what was done about it and where the replaced database is kept.
  const auto lines = log_lines(data_dir());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(
      "] [WARN] [Watchdog] Crash loop detected at startup; attempting verified snapshot rollback"))
      << lines[0];
  EXPECT_NE(lines[1].find("[Watchdog] Rolled back the database (an update is on probation)"), std::string::npos)
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with(
      " can be put back with \"Restore Database from File...\" in Settings > Database & Local Storage"))
      << lines[1];
  // The page reads where the replaced database is kept from the store: the copy the log names.
  const auto kept = third->state->store->get(std::string(kRollbackKeptCopyKey));
  // Three separate conditions: the store could be read, the key is present, and its value is a
  // string.
  ASSERT_TRUE(kept && *kept && (*kept)->is_string());
  const fs::path kept_path = (*kept)->get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(kept_path)) << kept_path;
  EXPECT_EQ(kept_path.parent_path(), core::backups_folder(*third->state->db) / kReplacedByRollbackFolder);
  // The space after the path makes sure the whole path matches, not just the beginning of a longer
  // one.
  EXPECT_NE(lines[1].find(" is kept at " + kept_path.string() + " "), std::string::npos) << lines[1];
  const fs::path day_file = data_dir() / "logs" / log_file_name(std::chrono::system_clock::now());
  EXPECT_TRUE(fs::exists(day_file));
}

TEST_F(SetupFixture, CrashLoopWithoutAnySnapshotGoesOnWithTheDatabaseUnchanged) {
  {
    auto first = start();  // same version as the fresh record: no snapshot is taken
    ASSERT_TRUE(first->state) << first->error;
    ASSERT_FALSE(first->state->watchdog->verified_backup_path());
    ASSERT_TRUE(first->state->db->insert(
        "expenses", {{"id", "e1"}, {"label", "gas"}, {"amount", 120.0}, {"date", "2026-01-01"}, {"created_at", 1}}));
  }
  // The returned start is dropped at once, so this is a complete second launch that ends uncleanly
  // within one statement.
  start();
  auto third = start();
  ASSERT_TRUE(third->state) << third->error;
  EXPECT_EQ(*third->state->db->count("expenses", {}), 1);
  // Only a successful rollback marks the launch stable, so the loop state remains.
  EXPECT_EQ(third->state->watchdog->state(), BootState::CrashLoopDetected);
  // The warning, then why nothing was rolled back (no update on probation, a sound database).
  const auto lines = log_lines(data_dir());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("[Watchdog] No rollback"), std::string::npos) << lines[1];
  // Nothing was replaced, so the page has no kept copy to name.
  const auto kept = third->state->store->get(std::string(kRollbackKeptCopyKey));
  // The read itself must succeed; the missing key shows as an empty value inside the result.
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
}

}  // namespace
}  // namespace tamrix::app
