// The program's entry: one copy per user and data folder, the web-view environment, the
// application context (built on its own thread with a large stack), the main window (a desktop
// window when there is a display, else a headless stand-in), the setup, the loopback host, and
// then the window's event loop until the close sequence destroys the window.
#include <sys/types.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_context.h"
#include "app/command_router.h"
#include "app/event_streams.h"
#include "app/launch_settings.h"
#include "app/loopback_host.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "platform/close_signals.h"
#include "platform/desktop_window.h"
#include "platform/gtk_file_dialog.h"
#include "platform/headless_window.h"
#include "platform/preset_file_dialog.h"
#include "platform/single_instance.h"
#include "platform/sized_thread.h"

namespace {

using namespace tamrix;

constexpr const char* kWebViewVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
// The low-resource profile for the web view; a value already set, even an empty one, wins.
constexpr const char* kWebViewArguments =
    "--disable-gpu --disable-gpu-compositing --renderer-process-limit=1 "
    "--js-flags=\"--max-old-space-size=96 --optimize-for-size\" --disable-background-networking "
    "--disable-component-update --disable-domain-reliability --disable-breakpad --disable-sync --no-pings "
    "--disable-extensions --disable-plugins "
    "--disable-features=msWebOOUI,msPdfOOUI,Vulkan,UseSkiaGraphite,MediaRouter,CalculateNativeWinOcclusion,"
    "AutofillServerCommunication,CertificateTransparencyComponentUpdater,Translate";

constexpr int kContextFailureStatus = 101;
constexpr int kStartFailureStatus = 1;
// Once the window is gone, the close sequence has saved everything; a request or task that
// still runs after this long is not waited for.
constexpr std::chrono::seconds kTeardownLimit{5};

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (flag == argv[i]) return true;
  }
  return false;
}

// Ends the process with status 0 if the teardown after the close has not finished in time.
class TeardownDeadline {
 public:
  TeardownDeadline()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          if (!done_signal_.wait_for(lock, kTeardownLimit, [this] { return done_; })) {
            std::fflush(nullptr);
            std::_Exit(0);
          }
        }) {}
  ~TeardownDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_signal_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_signal_;
  bool done_ = false;
  std::thread thread_;
};

// The main window, whichever kind this run has.
struct MainWindow {
  std::shared_ptr<platform::DesktopWindow> desktop;
  std::shared_ptr<platform::HeadlessWindow> headless;

  std::shared_ptr<platform::Window> window() const {
    if (desktop) return desktop;
    return headless;
  }
  void post_close_request() const {
    if (desktop) desktop->post_close_request();
    if (headless) headless->post_close_request();
  }
  void run() const {
    if (desktop) desktop->run();
    if (headless) headless->run();
  }
};

MainWindow open_main_window(const app::AppContext& context, const std::filesystem::path& data_dir, bool headless) {
  MainWindow main;
  if (!headless && platform::DesktopWindow::open_display()) {
    main.desktop = platform::DesktopWindow::create({context.window.title, context.window.default_size,
                                                    context.window.minimum_size, data_dir / "webview"});
  } else {
    main.headless = std::make_shared<platform::HeadlessWindow>(std::nullopt, context.window.default_size);
  }
  return main;
}

// The common soft limit of 1,024 open files is far below what the system allows a process: a
// busy terminal (the page, the hub's peers, printers, the log, the database) gets the hard limit.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  constexpr rlim_t kEnough = 65'536;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kEnough : std::min(limit.rlim_max, kEnough);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int run(int argc, char** argv) {
  // A page or script that drops its connection must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  raise_open_file_limit();

  // One copy per user and data folder: a later copy asks the running one to come to the front
  // and ends without touching anything.
  const std::filesystem::path data_dir = app::resolve_data_dir();
  const std::string instance_name = platform::single_instance_name(::getuid(), data_dir);
  auto guard = platform::SingleInstanceGuard::claim(instance_name);
  if (!guard) {
    (void)platform::send_to_running_instance(instance_name, platform::kRaiseMessage);
    return 0;
  }

  if (std::getenv(kWebViewVariable) == nullptr && ::setenv(kWebViewVariable, kWebViewArguments, 0) != 0) {
    std::fprintf(stderr, "Cannot set %s to %s: %s\n", kWebViewVariable, kWebViewArguments, std::strerror(errno));
    return kContextFailureStatus;
  }

  std::optional<app::AppContext> context;
  std::string context_error;
  const auto built = platform::run_on_sized_thread(app::kContextThreadStack, "app-context", [&] {
    try {
      context = app::create_app_context(app::embedded_ui_files());
    } catch (const std::exception& error) {
      context_error = error.what();
    }
  });
  if (!built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return kContextFailureStatus;
  }
  if (!context) {
    std::fprintf(stderr, "The generated application context failed during its creation: %s\n", context_error.c_str());
    return kContextFailureStatus;
  }

  auto launch = app::launch_settings_from_environment();
  if (!launch) {
    std::fprintf(stderr, "Failed to start %s: %s\n", app::kProductName, launch.error().c_str());
    return kStartFailureStatus;
  }

  app::Runtime runtime;
  auto events = std::make_shared<app::EventStreams>();
  const MainWindow main_window = open_main_window(*context, data_dir, has_flag(argc, argv, "--headless"));

  app::InvokeContext invoke_context;
  invoke_context.app.runtime = &runtime;
  invoke_context.app.events = events;
  if (main_window.desktop) {
    invoke_context.app.file_dialog = std::make_shared<platform::GtkFileDialog>(main_window.desktop);
    app::describe_file_dialogs(*context, true);
  } else {
    auto preset = std::make_shared<platform::PresetFileDialog>(platform::PresetFileDialog::from_environment());
    app::describe_file_dialogs(*context, preset->has_answer());
    invoke_context.app.file_dialog = std::move(preset);
  }

  // The port is taken before the setup, so a busy port ends the start before anything is touched.
  app::HostOptions host_options;
  host_options.port = launch->port;
  host_options.token = launch->token;
  host_options.content = context->content;
  host_options.events = events;
  host_options.invoke = [&invoke_context](std::string_view command, std::string_view args,
                                          const app::Responder& respond) {
    (void)app::handle_invoke(invoke_context, command, args, respond);
  };
  host_options.request_close = [&main_window] { main_window.post_close_request(); };
  host_options.database = [states = invoke_context.states]() -> std::shared_ptr<core::Database> {
    const auto state = states->get();
    return state ? state->db : nullptr;
  };
  auto host = app::LoopbackHost::bind(std::move(host_options));
  if (!host) {
    std::fprintf(stderr, "Failed to start %s: %s\n", app::kProductName, host.error().c_str());
    return kStartFailureStatus;
  }

  app::AppShell shell{runtime, events, main_window.window()};
  auto state = app::setup_app(shell);
  if (!state) {
    std::fprintf(stderr, "Failed to setup app: %s\n", state.error().c_str());
    (void)main_window.window()->destroy();
    return kStartFailureStatus;
  }
  const std::shared_ptr<app::FileLogger> logger = (*state)->logger;
  (*state)->db->set_transaction_observers(
      [logger](const std::string& line) { logger->log("WARN", line); },
      [host = host->get()] { host->transaction_ended(); });
  invoke_context.states->set(*state);

  (*guard)->set_message_handler([logger, desktop = main_window.desktop](const std::string& message) {
    if (message != platform::kRaiseMessage) return;
    logger->log("INFO", "[Shell] Another start asked to bring the window to the front");
    if (desktop) desktop->raise();
  });

  (*host)->start();
  std::printf("%s at %s\n", app::kProductName, (*host)->launch_url().c_str());
  std::fflush(stdout);

  {
    platform::CloseSignalWatcher close_signals([&main_window] { main_window.post_close_request(); });
    if (main_window.desktop) {
      main_window.desktop->set_page_load_reporter([logger](const platform::PageLoadReport& report) {
        if (report.loaded) {
          logger->log("INFO", "[Window] Interface loaded");
        } else {
          logger->log("ERROR", "[Window] Interface failed to load: " + report.detail);
        }
      });
      main_window.desktop->show_page((*host)->launch_url(), (*host)->origin());
    }
    main_window.run();
  }

  TeardownDeadline deadline;
  // A relay request still waiting on a slow server would otherwise hold the exit.
  if ((*state)->http_client) (*state)->http_client->cancel_transfers();
  (*host)->stop();
  runtime.shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
