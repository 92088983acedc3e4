// The command table: exact names, which commands run as tasks and which take the state, the
// shell's texts, argument decoding before any body runs, and the order calls are answered in.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/tests/router_test_support.h"
#include "printer/tests/fake_spooler.h"

namespace tamrix::app::testing {
namespace {

// Written out by hand rather than taken from the table, so a command that moves between task and
// synchronous handling fails the test until this list is changed too.
const std::set<std::string_view> kTaskCommands{
    "db_export_backup",          "db_restore_backup",        "printer_print", "printer_test", "printer_ping",
    "printer_get_printers",      "printer_get_serial_ports", "net_request",   "bot_request",  "mesh_start_server",
    "mesh_rotate_pairing_token", "updater_check_for_updates"};

// The commands that need no application state.
const std::set<std::string_view> kStateless{"printer_disconnect",          "printer_get_printers",
                                            "printer_get_serial_ports",    "net_get_local_subnet",
                                            "app_open_bluetooth_settings", "app_open_external"};

TEST(CommandTable, HoldsTheFortyTwoNamesWithTheirTwelveTasks) {
  const auto names = command_names();
  ASSERT_EQ(names.size(), 42u);
  // The set drops duplicates, so equal counts show that no name is listed twice.
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), 42u);
  std::set<std::string_view> tasks;
  for (std::string_view name : names) {
    EXPECT_GE(name.size(), 7u) << name;
    EXPECT_LE(name.size(), 27u) << name;
    // No command has one of these lengths. The near misses below include a name of each of them,
    // and a new command of such a length makes this check fail.
    for (std::size_t unused : {10u, 19u, 23u, 26u}) EXPECT_NE(name.size(), unused) << name;
    if (is_task_command(name)) tasks.insert(name);
  }
  EXPECT_EQ(tasks, kTaskCommands);
}

// The table test below really runs the commands that need no state, so the spooler is replaced by
// a fake and no real print service is asked.
class RouterTable : public RouterFixture {
 protected:
  RouterTable() {
    spooler_ = std::make_shared<tamrix::testing::FakeSpooler>();
    context_.app.spooler = spooler_;
  }
  std::shared_ptr<tamrix::testing::FakeSpooler> spooler_;
  tamrix::testing::ScopedEnv subnet_{"TAMRIX_LOCAL_SUBNET", "127.0.0"};
};

TEST_F(RouterTable, EveryNameDispatchesExactlyAndStateCommandsWaitForTheState) {
  // The copy gets an empty registry, as it is before setup has finished, while the fixture's own
  // context keeps its state.
  InvokeContext before_setup = context_;
  before_setup.states = std::make_shared<StateRegistry>();
  for (std::string_view name : command_names()) {
    SCOPED_TRACE(std::string(name));
    PendingCall pending;
    // An empty object lacks arguments that many commands need, such as the table of db_query.
    // Those commands must still answer MissingState, so the state is looked up before the
    // arguments are decoded. The return value is true, because the name was found even though the
    // body could not run.
    EXPECT_TRUE(handle_invoke(before_setup, name, "{}", pending.responder()));
    const Answer answer = pending.wait();
    // A command without state may still fail for another reason, such as app_open_external without
    // its url. So only the two outcomes about dispatch are ruled out here.
    if (kStateless.contains(name)) {
      EXPECT_NE(answer.outcome, InvokeOutcome::MissingState) << answer;
      EXPECT_NE(answer.outcome, InvokeOutcome::NotFound) << answer;
    } else {
      EXPECT_EQ(answer.outcome, InvokeOutcome::MissingState) << answer;
      EXPECT_EQ(answer.error(), missing_state_text(name));
      EXPECT_NE(answer.error().find(std::string(name)), std::string::npos);
    }
  }
  EXPECT_TRUE(launcher_->starts().size() >= 1u);  // the Bluetooth settings ran without state
}

TEST_F(RouterTable, NearMissesAreRefusedWithTheNotFoundTextNamingThem) {
  // Covers the ways a loose match could go wrong: case, spaces at either end, one letter more or
  // less, another separator, and a trailing zero byte. The explicit length 9 keeps that zero byte,
  // which a plain C string would lose. The runs of x have lengths that no command uses, and the
  // last entry is far longer than the longest name.
  std::vector<std::string> misses{"",
                                  "DB_QUERY",
                                  "db_query ",
                                  " db_query",
                                  "db_queryx",
                                  "db_quer",
                                  "Db_query",
                                  "db-query",
                                  "store_get\n",
                                  std::string("db_query\0", 9),
                                  std::string(10, 'x'),
                                  std::string(19, 'x'),
                                  std::string(23, 'x'),
                                  std::string(26, 'x'),
                                  std::string(200, 'd')};
  // Adds three variants of each real name. For app_log these are APP_LOG, app_log_ and app_lo. A
  // new command that equals such a variant of another would have to be left out here.
  for (std::string_view name : command_names()) {
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    misses.push_back(upper);
    misses.push_back(std::string(name) + "_");
    misses.push_back(std::string(name.substr(0, name.size() - 1)));
  }
  for (const std::string& name : misses) {
    SCOPED_TRACE(name);
    PendingCall pending;
    // The result false says that the name is unknown, yet the responder is still called, so the
    // page is not left waiting.
    EXPECT_FALSE(handle_invoke(context_, name, R"({"table":"categories"})", pending.responder()));
    const Answer answer = pending.wait();
    EXPECT_EQ(answer.outcome, InvokeOutcome::NotFound);
    // The refused name appears in the text unchanged, including spaces and control characters.
    EXPECT_EQ(answer.error(), command_not_found_text(name));
    EXPECT_NE(answer.error().find(name), std::string::npos);
  }
  EXPECT_TRUE(launcher_->starts().empty());
}

struct BadArguments {
  const char* command;
  const char* args;
  const char* key;     // the key the text names
  const char* reason;  // a part of the reader's reason
};

// 200 arrays inside each other, well past the 128 levels that the reader accepts.
const std::string kDeepValue = std::string(200, '[') + std::string(200, ']');
// The table below keeps a pointer into this string. It must be defined before the table, as
// objects in one file are set up in order, and must not change afterwards.
const std::string kDeepInsert = R"({"table":"categories","data":)" + kDeepValue + "}";

// Each row pairs one bad payload with the argument to be blamed and part of the reason. If the
// payload as a whole cannot be read, the command's first argument is named: the deeply nested data
// of db_insert is reported under table. Otherwise it is the argument that failed. Duplicate
// fields, negative or fractional numbers and null for a required value are errors, not silently
// corrected.
const std::vector<BadArguments> kBadArguments{
    BadArguments{"db_query", R"({"table":5})", "table", "invalid type: integer `5`, expected a string"},
    BadArguments{"db_query", R"({})", "table", "missing field `table`"},
    BadArguments{"db_query", R"([1,2])", "table", "missing field `table`"},
    BadArguments{"db_query", R"({"table":"categories","options":5})", "options", "invalid type"},
    BadArguments{"db_query", R"({"table":)", "table", "parse error"},
    BadArguments{"db_count", R"({"table":null})", "table", "invalid type: null"},
    BadArguments{"db_insert", R"({"table":"categories"})", "data", "missing field `data`"},
    BadArguments{"db_insert", kDeepInsert.c_str(), "table", "nesting deeper than 128 levels"},
    BadArguments{"db_update", R"({"table":"categories","data":{"name":"x"}})", "id", "missing field `id`"},
    BadArguments{"db_delete", R"({"table":"categories","id":"c1","softDelete":"yes"})", "softDelete",
                 "expected a boolean"},
    BadArguments{"db_batch", R"({"operations":{}})", "operations", "invalid type: map"},
    BadArguments{"db_batch", R"({"operations":[{"type":"insert"}]})", "operations", "missing field `table`"},
    BadArguments{"db_execute_raw", R"({"sql":"DELETE FROM categories","params":{}})", "params", "expected a sequence"},
    BadArguments{"db_clear_all", R"({"clientHash":null})", "clientHash", "invalid type: null"},
    BadArguments{"store_get", R"({"key":["auth.x"]})", "key", "invalid type: sequence"},
    BadArguments{"store_set", R"({"key":"auth.x"})", "value", "missing field `value`"},
    BadArguments{"app_log", R"({"level":"INFO"})", "message", "missing field `message`"},
    BadArguments{"app_open_external", R"({"url":5})", "url", "expected a string"},
    BadArguments{"mesh_start_server", R"({"port":70000})", "port", "invalid value: integer `70000`, expected u16"},
    BadArguments{"mesh_start_server", R"({"port":-1})", "port", "invalid value: integer `-1`, expected u16"},
    BadArguments{"mesh_start_server", R"({"port":8090.5})", "port",
                 "invalid type: floating point `8090.5`, expected u16"},
    BadArguments{"mesh_start_server", R"({"port":"8090"})", "port", "invalid type: string"},
    // A body that is not an object never starts the hub.
    BadArguments{"mesh_start_server", R"([1,2,3])", "port", "invalid type: sequence, expected a map"},
    BadArguments{"mesh_start_server", R"("8090")", "port", "invalid type: string"},
    BadArguments{"mesh_start_server", R"(8090)", "port", "invalid type: integer `8090`, expected a map"},
    BadArguments{"printer_print", R"({"content":"x"})", "config", "missing field `config`"},
    BadArguments{"printer_print", R"({"config":{"type":"LAN","address":"127.0.0.1:9"},"content":5})", "content",
                 "expected a string"},
    BadArguments{"printer_print", R"({"config":{"type":"LAN","type":"USB","address":"x"},"content":"x"})", "config",
                 "duplicate field `type`"},
    BadArguments{"printer_print",
                 R"({"config":{"type":"LAN","address":"x"},"content":"x","options":{"kickCashDrawer":1}})", "options",
                 "expected a boolean"},
    BadArguments{"printer_test", R"({"config":{"type":"Wifi","address":"x"}})", "config", "unknown variant"},
    BadArguments{"printer_ping", R"({"config":{"type":"LAN"}})", "config", "missing field `address`"},
    BadArguments{"net_request", R"({"params":{"url":5}})", "params", "expected a string"},
    BadArguments{"net_request", R"({"params":{"url":"https://x.test","timeout":-1}})", "params", "expected u64"},
    BadArguments{"net_request", R"({"params":{"url":"https://x.test","timeout":1.5}})", "params", "floating point"},
    BadArguments{"net_request", R"({"params":{"url":"https://x.test","method":null}})", "params", "invalid type: null"},
    BadArguments{"net_request", R"({"params":{"url":"https://x.test","headers":{"a":1}}})", "params",
                 "invalid type: integer `1`"},
    BadArguments{"net_request", R"({"params":{"url":"https://x.test","url":"https://y.test"}})", "params",
                 "duplicate field `url`"},
    BadArguments{"bot_request", R"({"params":{"method":"GET"}})", "params", "missing field `path`"},
    BadArguments{"bot_request", R"({"params":{"path":null}})", "params", "invalid type: null"}};

// The rows share one state, so a body that ran by mistake would also disturb the checks of the
// rows after it.
TEST_F(RouterFixture, UndecodableArgumentsAreRefusedBeforeAnyBodyRuns) {
  for (const BadArguments& bad : kBadArguments) {
    SCOPED_TRACE(std::string(bad.command) + " " + bad.args);
    const Answer answer = call(bad.command, std::string_view(bad.args));
    EXPECT_EQ(answer.outcome, InvokeOutcome::InvalidArguments) << answer;
    const std::string text = answer.error();
    // The backquotes belong to the search, so a key or command that merely appears inside another
    // word does not count.
    EXPECT_NE(text.find("`" + std::string(bad.key) + "`"), std::string::npos) << text;
    EXPECT_NE(text.find("`" + std::string(bad.command) + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(bad.reason), std::string::npos) << text;

    // Nothing a body would have done happened.
    EXPECT_EQ(call("db_count", R"({"table":"categories"})").body, 0);
    EXPECT_TRUE(launcher_->starts().empty());
    EXPECT_EQ(mesh::mesh_server_port(*state_->mesh_state), std::nullopt);
    EXPECT_EQ(call("store_get", R"({"key":"auth.x"})").body, nullptr);
  }
}

// Leaving out an optional argument and sending null must give the same answer. The two rows
// inserted first make an equal answer mean more than two empty lists would.
TEST_F(RouterFixture, OptionalNullMeansAbsentAndExtraKeysAreIgnored) {
  ASSERT_TRUE(
      call_json("db_insert", json{{"table", "categories"}, {"data", {{"id", "c1"}, {"name", "Starters"}}}}).resolved());
  ASSERT_TRUE(
      call_json("db_insert", json{{"table", "categories"}, {"data", {{"id", "c2"}, {"name", "Mains"}}}}).resolved());

  const Answer plain = call_json("db_query", json{{"table", "categories"}});
  ASSERT_TRUE(plain.resolved()) << plain;
  EXPECT_EQ(plain.body.size(), 2u);
  EXPECT_EQ(call_json("db_query", json{{"table", "categories"}, {"options", nullptr}}).body, plain.body);
  // The key state is not an argument of the command, so a page that sends it cannot put anything
  // in place of the real state.
  EXPECT_EQ(call_json("db_query", json{{"table", "categories"}, {"options", nullptr}, {"foo", 1}, {"state", 5}}).body,
            plain.body);

  const Answer raw =
      call_json("db_execute_raw", json{{"sql", "SELECT COUNT(*) AS n FROM categories"}, {"params", nullptr}});
  ASSERT_TRUE(raw.resolved()) << raw;
  // The keys n and 2 come from the SQL alias and the two rows inserted above, with params null
  // standing for no parameters.
  EXPECT_EQ(raw.body, json::parse(R"([{"n":2}])"));

  // softDelete absent or null: a soft delete (the row stays, marked); false removes it.
  EXPECT_EQ(call_json("db_delete", json{{"table", "categories"}, {"id", "c1"}, {"softDelete", nullptr}}).body, true);
  EXPECT_EQ(call_json("db_delete", json{{"table", "categories"}, {"id", "c2"}, {"softDelete", false}}).body, true);
  const Answer left =
      call_json("db_execute_raw", json{{"sql", "SELECT id, deleted_at IS NOT NULL AS gone FROM categories"}});
  // c1 is still there with its deletion time set, and c2 is gone from the table.
  EXPECT_EQ(left.body, json::parse(R"([{"gone":1,"id":"c1"}])"));

  // A JSON-value argument takes null, which then reaches the body.
  const Answer null_data = call_json("db_insert", json{{"table", "categories"}, {"data", nullptr}});
  // Rejected instead of InvalidArguments shows that decoding let the null through and the body
  // refused it.
  EXPECT_EQ(null_data.outcome, InvokeOutcome::Rejected) << null_data;

  // An absent or null port is the default port (narrowed to a free loopback one here).
  for (const char* args : {"{}", R"({"port":null})"}) {
    const Answer started = call("mesh_start_server", std::string_view(args));
    EXPECT_EQ(started.body, json::parse(R"({"success":true})")) << args;
    EXPECT_TRUE(mesh::mesh_server_port(*state_->mesh_state).has_value());
    // Stopping here lets the next round begin without a running server, so its start is tested on
    // its own.
    EXPECT_EQ(call("mesh_stop_server").body.dump(), R"({"success":true})");
  }
}

// None of these commands reads an argument, so the payload is not parsed at all: broken JSON, an
// empty text and an array are equally harmless.
TEST_F(RouterFixture, CommandsWithoutArgumentsIgnoreAnUnreadablePayload) {
  EXPECT_EQ(call("app_get_version", "not json").body, "2.0.2");
  EXPECT_EQ(call("app_get_version", "").body, "2.0.2");
  EXPECT_EQ(call("watchdog_get_crash_count", "[1,2,3]").body, 0);
}

// A spooler whose connection waits until the test lets it through: a printer that takes as long
// as the test wants.
class GatedSpooler final : public platform::PrintSpooler {
 public:
  // The printer named in the test's config has to exist in the fake and be idle, so that the print
  // can succeed once the gate opens.
  GatedSpooler() {
    inner.script.destinations.push_back(
        platform::SpoolerDestination{"POS80", platform::SpoolerQueueState::Idle, true, false, ""});
  }
  // Announces that the print has arrived, notes its thread, and then blocks until open() is
  // called. This wait has no time limit, so a test that uses this spooler must open it, or the
  // print stays unfinished.
  Expected<std::unique_ptr<platform::SpoolerConnection>, platform::SpoolerError> connect() override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    thread_ = std::this_thread::get_id();
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return inner.connect();
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    // The 30 seconds keep a print that never reaches the spooler from hanging the test.
    changed_.wait_for(lock, 30s, [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // Both waits share one condition variable. The predicates sort out who was meant, so waking
    // everybody is harmless.
    changed_.notify_all();
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

  tamrix::testing::FakeSpooler inner;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  std::thread::id thread_;
};

// Holds a print open in the middle of its work and shows that other calls are still answered
// meanwhile.
TEST_F(RouterFixture, ASlowPrintRunsOffTheDispatcherWhileSynchronousCallsAnswerInOrder) {
  auto spooler = std::make_shared<GatedSpooler>();
  context_.app.spooler = spooler;

  auto print = start("printer_print", R"({"config":{"type":"USB","address":"POS80"},"content":"Bill 1"})");
  // Without this the checks below could run before the print has reached the spooler, and would
  // then prove nothing about a print in progress.
  spooler->wait_entered();
  EXPECT_NE(spooler->thread(), std::this_thread::get_id());
  EXPECT_FALSE(print->ready());

  // Synchronous calls are answered before handle_invoke returns, one after the other.
  std::vector<std::unique_ptr<PendingCall>> sync_calls;
  for (int i = 0; i < 5; ++i) {
    sync_calls.push_back(start("store_set", json{{"key", "auth.step"}, {"value", i}}.dump()));
    // ready() is asked without waiting, so the answer must have been given inside start(). Reading
    // back the same i shows that each set took effect before the following get.
    EXPECT_TRUE(sync_calls.back()->ready());
    auto read = start("store_get", R"({"key":"auth.step"})");
    ASSERT_TRUE(read->ready());
    EXPECT_EQ(read->wait().body, i);
  }
  auto query = start("db_query", R"({"table":"categories"})");
  ASSERT_TRUE(query->ready());
  EXPECT_TRUE(query->wait().resolved());
  // The print is still blocked after eleven synchronous calls, so none of them waited for it.
  EXPECT_FALSE(print->ready());

  // Opened only at the end, so that the same print can be seen to finish normally after being held
  // up.
  spooler->open();
  EXPECT_EQ(print->wait().body.dump(), R"({"success":true})");
}

// A spooler whose library call blows up: the print job ends without a result.
class ThrowingSpooler final : public platform::PrintSpooler {
 public:
  // Throws instead of returning a SpoolerError, which is the path for a job that breaks rather
  // than one that reports a failure.
  Expected<std::unique_ptr<platform::SpoolerConnection>, platform::SpoolerError> connect() override {
    throw std::runtime_error("spooler crashed");
  }
};

// printer_print normally answers a record with a success field. When its job throws, there is no
// record to give, so the call is rejected with the exception's text.
TEST_F(RouterFixture, AFailedBlockingJobRejectsEvenACommandThatAnswersRecords) {
  context_.app.spooler = std::make_shared<ThrowingSpooler>();
  const Answer answer = call("printer_print", R"({"config":{"type":"USB","address":"POS80"},"content":"Bill"})");
  EXPECT_EQ(answer.outcome, InvokeOutcome::Rejected);
  EXPECT_EQ(answer.error(), blocking_failure_text("spooler crashed"));
  EXPECT_EQ(logged_text().find("[Printer]"), std::string::npos);  // nothing is logged for it
}

// A call accepted for a runtime that will not run it must still get an answer, or the page would
// wait for ever.
TEST_F(RouterFixture, ATaskDroppedByAStoppedRuntimeIsStillAnswered) {
  auto stopped = std::make_unique<Runtime>(Runtime::Options{1, 1});
  stopped->shutdown();
  // A copy of the context takes the stopped runtime, so the fixture's own runtime stays in place.
  InvokeContext context = context_;
  context.app.runtime = stopped.get();
  PendingCall pending;
  // True means that the name was found and the call taken on, not that the task ran.
  EXPECT_TRUE(handle_invoke(context, "printer_get_serial_ports", "{}", pending.responder()));
  // Shutting down does not answer the call yet. The answer comes when the runtime is destroyed and
  // lets go of the task with its responder.
  EXPECT_FALSE(pending.ready());
  stopped.reset();  // the task is dropped unrun
  const Answer answer = pending.wait();
  EXPECT_EQ(answer.outcome, InvokeOutcome::Rejected);
  EXPECT_EQ(answer.error(), kTaskCancelledText);
}

}  // namespace
}  // namespace tamrix::app::testing
