// The synchronous bodies as the page reaches them through the router: store commands and the
// hub's active restaurant, the page's log lines, the version, links, the backups folder, the
// watchdog, the database commands' answers and the update hand-off.
#include <regex>

#include "app/tests/router_test_support.h"

namespace tamrix::app::testing {
namespace {

using Bodies = RouterFixture;

// A refused key rejects the call with a text naming the key, while a permitted key that was never
// set resolves to null. The page can thus tell a forbidden key from an empty one.
TEST_F(Bodies, StoreCommandsKeepThePagesKeysAndRefuseTheOthers) {
  const Answer secret = call("store_get", R"({"key":"mesh.secret"})");
  EXPECT_EQ(secret.outcome, InvokeOutcome::Rejected);
  EXPECT_EQ(secret.error(), "Unauthorized store key: mesh.secret");
  EXPECT_EQ(call("store_get", R"({"key":"auth.never_set"})").body, nullptr);

  // One key goes through its whole life: set, read back as the same JSON, deleted, and null again.
  EXPECT_EQ(call_json("store_set", json{{"key", "printer.config"}, {"value", {{"type", "LAN"}}}}).body, true);
  EXPECT_EQ(call("store_get", R"({"key":"printer.config"})").body, json::parse(R"({"type":"LAN"})"));
  EXPECT_EQ(call("store_delete", R"({"key":"printer.config"})").body, true);
  EXPECT_EQ(call("store_get", R"({"key":"printer.config"})").body, nullptr);

  // A refused key stores nothing and never writes the file.
  const std::filesystem::path file = state_->store->path();
  // With the file removed first, any write by a refused command would show as the file coming
  // back.
  std::filesystem::remove(file);
  for (const char* command : {"store_set", "store_delete"}) {
    const Answer refused = call_json(command, json{{"key", "mesh.secret"}, {"value", "x"}});
    EXPECT_EQ(refused.error(), "Unauthorized store key: mesh.secret") << command;
  }
  // The check is case sensitive: auth. keys are permitted, but Auth.token is not.
  EXPECT_EQ(call_json("store_set", json{{"key", "Auth.token"}, {"value", "x"}}).error(),
            "Unauthorized store key: Auth.token");
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Two keys can name the restaurant, and the hub follows both as they are written and deleted.
// These steps run on one state, so each expectation depends on the calls before it.
TEST_F(Bodies, TheHubFollowsTheRestaurantKeys) {
  // A number is stored as it is, but the hub only takes texts.
  EXPECT_EQ(call_json("store_set", json{{"key", "restaurant.id"}, {"value", 42}}).body, true);
  EXPECT_EQ(call("store_get", R"({"key":"restaurant.id"})").body, 42);
  // The store keeps 42 as a number, yet the hub's restaurant stays empty, because a number is not
  // turned into text for it.
  EXPECT_EQ(hub_restaurant(), "");

  // The hub gets the text without its surrounding spaces. The store keeps them, as the read
  // further down shows. The number still under restaurant.id does not stand in the way.
  EXPECT_TRUE(call_json("store_set", json{{"key", "auth.restaurant_id"}, {"value", " auth-r "}}).resolved());
  EXPECT_EQ(hub_restaurant(), "auth-r");
  EXPECT_TRUE(call_json("store_set", json{{"key", "restaurant.id"}, {"value", "web-r"}}).resolved());
  EXPECT_EQ(hub_restaurant(), "web-r");

  // A refused key leaves the hub alone.
  EXPECT_FALSE(call_json("store_set", json{{"key", "restaurant_id"}, {"value", "other"}}).resolved());
  EXPECT_EQ(hub_restaurant(), "web-r");

  // Deleting restaurant.id brings the hub back to the value under auth.restaurant_id, and deleting
  // that one too leaves it with none.
  EXPECT_TRUE(call("store_delete", R"({"key":"restaurant.id"})").resolved());
  EXPECT_EQ(hub_restaurant(), "auth-r");
  EXPECT_EQ(call("store_get", R"({"key":"auth.restaurant_id"})").body, " auth-r ");
  EXPECT_TRUE(call("store_delete", R"({"key":"auth.restaurant_id"})").resolved());
  EXPECT_EQ(hub_restaurant(), "");
}

// A second call must answer the same token, since devices paired with the first one would
// otherwise be cut off.
TEST_F(Bodies, ThePairingTokenIsMadeOnceAndKept) {
  const Answer first = call("mesh_get_pairing_token");
  ASSERT_TRUE(first.resolved()) << first;
  const std::string token = first.body.at("token");
  // 64 lowercase hex digits stand for 32 bytes. regex_match covers the whole text, so a longer
  // token would fail as well.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  EXPECT_EQ(call("mesh_get_pairing_token").body, first.body);
  // The answer holds the token and no other field.
  EXPECT_EQ(first.body.size(), 1u);
}

// The level is copied as the page wrote it, without changing its case or checking it against a
// list: WARN and warn appear as two different levels.
TEST_F(Bodies, PageLogLinesKeepTheirLevelAndCarryTheRendererTag) {
  EXPECT_EQ(call("app_log", R"({"level":"WARN","message":"printer queue stuck"})").body, true);
  EXPECT_EQ(call("app_log", R"({"level":"warn","message":"lower case"})").body, true);
  const std::string logged = logged_text();
  EXPECT_TRUE(std::regex_search(logged, std::regex(R"(\] \[WARN\] \[Renderer\] printer queue stuck\n)"))) << logged;
  EXPECT_TRUE(std::regex_search(logged, std::regex(R"(\] \[warn\] \[Renderer\] lower case\n)"))) << logged;

  // A logger that can no longer be used gives the answer false instead of a rejected call, so a
  // page that logs does not have to handle an error.
  state_->logger->poison_for_test();
  EXPECT_EQ(call("app_log", R"({"level":"INFO","message":"x"})").body, false);
}

TEST_F(Bodies, VersionPathAndFlushAnswers) {
  EXPECT_EQ(call("app_get_version").body, "2.0.2");
  EXPECT_EQ(call("db_get_user_data_path").body, state_->data_dir.string());
  // The flush answer resolves to null even though no close is waiting for it.
  EXPECT_EQ(call("app_send_sync_queue_flushed").body, nullptr);
  // Stopping is a success although this test started no server, so the page may call it without
  // asking first. Comparing the dumped text also fixes the exact form of the answer.
  EXPECT_EQ(call("mesh_stop_server").body.dump(), R"({"success":true})");
}

// The scheme is checked as well as the host: the same host is refused over http and accepted over
// https. A refused link must not reach the launcher, which is why its list of starts is still
// empty afterwards.
TEST_F(Bodies, ExternalLinksAreCheckedThenOpenedByArgumentVector) {
  const Answer plain_http = call("app_open_external", R"({"url":"http://wa.me/911234567890"})");
  EXPECT_EQ(plain_http.outcome, InvokeOutcome::Rejected);
  EXPECT_EQ(plain_http.error(), "Blocked: Invalid URL scheme");
  EXPECT_EQ(call("app_open_external", R"({"url":"https://evil.example/x"})").error(),
            "Blocked: Domain not whitelisted");
  EXPECT_TRUE(launcher_->starts().empty());

  // Shell syntax in the link stays inside the one argument.
  const std::string link = "https://wa.me/911234567890?text=Bill;rm -rf ~ $(id)";
  // The link holds a semicolon, spaces and a command substitution. Handed over as one argument
  // without a shell, it arrives unchanged and none of it is run.
  EXPECT_EQ(call_json("app_open_external", json{{"url", link}}).body, true);
  ASSERT_EQ(launcher_->starts().size(), 1u);
  EXPECT_EQ(launcher_->starts()[0].program, "xdg-open");
  EXPECT_EQ(launcher_->starts()[0].arguments, std::vector<std::string>{link});

  // A program that cannot be started gives false, not a rejection. Rejection is kept for links
  // that are refused, so the page can tell the two apart. The tel link passes the scheme check.
  launcher_->fail_with("No such file or directory");
  EXPECT_EQ(call("app_open_external", R"({"url":"tel:+911234567890"})").body, false);
  EXPECT_EQ(call("app_open_bluetooth_settings").body, false);
}

// The launcher accepts the first start, so exactly one program is recorded and no further
// candidate is tried.
TEST_F(Bodies, BluetoothSettingsOpenWithTheFirstProgramThatStarts) {
  EXPECT_EQ(call("app_open_bluetooth_settings").body, true);
  ASSERT_EQ(launcher_->starts().size(), 1u);
  EXPECT_EQ(launcher_->starts()[0].program, "gnome-control-center");
}

TEST_F(Bodies, TheBackupsFolderIsCreatedAndAnsweredEvenWithoutAFileManager) {
  const std::filesystem::path folder = state_->data_dir / "backups";
  // The folder is removed first, so finding it afterwards shows that the command made it.
  std::filesystem::remove_all(folder);
  launcher_->fail_with("No such file or directory");
  const Answer answer = call("db_open_backups_folder");
  ASSERT_TRUE(answer.resolved()) << answer;
  EXPECT_EQ(answer.body, (json{{"success", true}, {"path", folder.string()}}));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The failed start is recorded too. The command did try the file manager, but its answer depends
  // on the folder and not on that attempt.
  ASSERT_EQ(launcher_->starts().size(), 1u);
  EXPECT_EQ(launcher_->starts()[0].arguments, std::vector<std::string>{folder.string()});

  // A data folder whose parent is a file: the folder cannot be made, and the system says why.
  std::ofstream(folder_.path() / "plain-file") << "x";
  // Part of the path is a plain file, so creating the folder fails with the not-a-directory error.
  // The expected text is taken from the standard library, because its wording depends on the
  // system.
  state_->data_dir = folder_.path() / "plain-file" / "data";
  const Answer refused = call("db_open_backups_folder");
  EXPECT_EQ(refused.outcome, InvokeOutcome::Rejected);
  EXPECT_EQ(refused.error(), std::make_error_code(std::errc::not_a_directory).message());
}

// A fresh data folder counts as a first launch with no crashes, and marking it stable changes the
// state at once.
TEST_F(Bodies, WatchdogCommandsAnswerPlainValues) {
  EXPECT_EQ(call("watchdog_get_state").body, "FIRST_LAUNCH");
  EXPECT_EQ(call("watchdog_get_crash_count").body, 0);
  EXPECT_EQ(call("watchdog_mark_stable").body, true);
  EXPECT_EQ(call("watchdog_get_state").body, "STABLE");
  // Once the watchdog cannot be used, marking answers false instead of rejecting or throwing.
  state_->watchdog->poison_for_test();
  EXPECT_EQ(call("watchdog_mark_stable").body, false);
}

TEST_F(Bodies, DatabaseCommandsAnswerValuesAndRejectWithTheEnginesText) {
  // Insert and update answer the row itself, count answers a number and batch answers true. The
  // calls build on each other: c1 is inserted, then renamed, and c2 comes in through the batch, so
  // the query finds two rows.
  const Answer inserted =
      call_json("db_insert", json{{"table", "categories"}, {"data", {{"id", "c1"}, {"name", "Starters"}}}});
  ASSERT_TRUE(inserted.resolved()) << inserted;
  EXPECT_EQ(inserted.body.at("id"), "c1");
  EXPECT_EQ(call("db_count", R"({"table":"categories"})").body, 1);
  EXPECT_EQ(call_json("db_update", json{{"table", "categories"}, {"id", "c1"}, {"data", {{"name", "Soups"}}}})
                .body.at("name"),
            "Soups");
  EXPECT_EQ(call_json("db_batch", json{{"operations",
                                        {{{"type", "insert"},
                                          {"table", "categories"},
                                          {"id", "c2"},
                                          {"data", {{"id", "c2"}, {"name", "Mains"}}}}}}})
                .body,
            true);
  EXPECT_EQ(call("db_query", R"({"table":"categories","options":{"orderBy":{"field":"id"}}})").body.size(), 2u);

  // The wording belongs to the engine, so the test asks only that there is some text.
  const Answer unknown_table = call("db_query", R"({"table":"nope"})");
  EXPECT_EQ(unknown_table.outcome, InvokeOutcome::Rejected);
  EXPECT_FALSE(unknown_table.error().empty());
  EXPECT_TRUE(call("db_get_clearance_nonce").body.is_string());
  // The integrity check and the backup answer objects with a flag, unlike the plain values above.
  EXPECT_EQ(call("db_check_integrity").body.at("ok"), true);

  const Answer backup = call("db_create_backup");
  EXPECT_EQ(backup.body.at("success"), true) << backup;
}

// Cancelling is an ordinary outcome and resolves with canceled set, so the page can stay quiet
// about it. A dialog that fails rejects the call with the dialog's own text.
TEST_F(Bodies, ExportAndRestoreAnswerTheDialogsOutcome) {
  dialog_->answer_cancel();
  EXPECT_EQ(call("db_export_backup").body, (json{{"success", false}, {"canceled", true}}));
  dialog_->answer_failure("dialog crashed");
  const Answer failed = call("db_restore_backup");
  EXPECT_EQ(failed.outcome, InvokeOutcome::Rejected);
  EXPECT_EQ(failed.error(), "dialog crashed");
}

TEST_F(Bodies, RestoringTheCopyARollbackKeptEndsItsNotice) {
  // Two backups of this database: one stands for the copy the last crash-loop rollback kept.
  const std::filesystem::path kept = folder_.path() / "kept_by_rollback.sqlite";
  const std::filesystem::path other = folder_.path() / "other_backup.sqlite";
  // Both files come from real exports, so they can be restored below and differ only in their
  // path.
  for (const auto& target : {kept, other}) {
    dialog_->answer_path(target);
    ASSERT_EQ(call("db_export_backup").body.at("success"), true);
  }
  const std::string key(kRollbackKeptCopyKey);
  ASSERT_TRUE(state_->store->set(key, kept.string()));

  // Another file restored, or a restore that fails, leaves the notice's record alone.
  dialog_->answer_path(other);
  EXPECT_EQ(call("db_restore_backup").body.at("success"), true);
  dialog_->answer_path(folder_.path() / "missing.sqlite");
  // A missing file resolves with success false rather than rejecting the call.
  EXPECT_EQ(call("db_restore_backup").body.at("success"), false);
  EXPECT_EQ(state_->store->get_string(key), kept.string());

  // The kept copy itself, named by another spelling of its path, ends it.
  dialog_->answer_path(folder_.path() / "." / kept.filename());
  EXPECT_EQ(call("db_restore_backup").body.at("success"), true);
  EXPECT_EQ(state_->store->get_string(key), std::nullopt);
}

// With no installer cached the command must stop before it shuts anything down. The last check
// shows that the database still answers, so the page can go on working.
TEST_F(Bodies, QuitAndInstallWithoutAnInstallerChangesNothing) {
  EXPECT_EQ(call("updater_quit_and_install").body.dump(), R"({"success":false})");
  EXPECT_TRUE(exit_codes_.empty());
  EXPECT_TRUE(launcher_->starts().empty());
  EXPECT_TRUE(call("db_count", R"({"table":"categories"})").resolved());
}

TEST_F(Bodies, QuitAndInstallHandsOverToTheInstallerAndEnds) {
  const std::filesystem::path installer = folder_.path() / "Tamrix-Update-Setup.exe";
  // The contents do not matter, because launcher_ records the start and runs nothing.
  std::ofstream(installer) << "installer";
  *state_->updater->cached_installer.lock() = installer;

  EXPECT_EQ(call("updater_quit_and_install").body.dump(), R"({"success":true})");
  ASSERT_EQ(launcher_->starts().size(), 1u);
  EXPECT_EQ(launcher_->starts()[0].program, installer.string());
  EXPECT_EQ(launcher_->starts()[0].arguments, std::vector<std::string>{"/S"});
  // The fixture collects the exit code, so the test goes on and can look at the state left behind.
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_NE(logged_text().find("[INFO] [Updater] Executing silent installer handoff...\n"), std::string::npos);
  // The database is closed and the run marked as a clean exit by the time the call has answered.
  // Without the mark, the next start would count this planned end as a crash.
  EXPECT_EQ(call("db_count", R"({"table":"categories"})").error(), "Database not initialized");
  EXPECT_TRUE(state_->watchdog->record()->clean_exit);
}

TEST_F(Bodies, AnInstallerThatCannotStartIsReportedAndTheProgramStillEnds) {
  const std::filesystem::path installer = folder_.path() / "Setup.exe";
  std::ofstream(installer) << "installer";
  *state_->updater->cached_installer.lock() = installer;
  launcher_->fail_with("Permission denied");

  EXPECT_EQ(call("updater_quit_and_install").body.dump(), R"({"success":false})");
  // The exit is still asked for, with code 0, although the installer did not start. Only the
  // answer and the log tell this case from a successful hand-off.
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  const std::string logged = logged_text();
  EXPECT_NE(logged.find("[ERROR] [Updater] Failed to start the update installer"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Permission denied"), std::string::npos);
}

TEST_F(Bodies, RequestsOutsideTheAllowListAreRefusedBeforeSending) {
  const Answer refused = call("net_request", R"({"params":{"url":"https://example.com/x"}})");
  EXPECT_EQ(refused.outcome, InvokeOutcome::Rejected);
  // Searching backwards from position 0 can match only at the start, so this checks that the text
  // begins with the prefix.
  EXPECT_EQ(refused.error().rfind("Blocked: ", 0), 0u) << refused;
}

}  // namespace
}  // namespace tamrix::app::testing
