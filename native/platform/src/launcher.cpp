#include "platform/launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace tamrix::platform {
namespace {

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A new session: the program outlives this one and is not hit by signals sent to our group.
  // Its standard input is /dev/null so it never reads the terminal we were started from, and it
  // inherits nothing beyond the three standard streams: no client connections, no database files.
  int prepare() {
    if (!attributes_ok_ || !actions_ok_) return ENOMEM;
    if (int error = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK)) return error;
    sigset_t none;
    sigemptyset(&none);
    if (int error = ::posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    if (int error = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return error;
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributes_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

Expected<void, std::string> PosixLauncher::start(const std::string& program,
                                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int error = setup.prepare()) return fail(std::string(std::strerror(error)));
  pid_t child = 0;
  // glibc reports a failed exec (say, a missing program) as the spawn's own error.
  if (int error = ::posix_spawnp(&child, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ)) {
    return fail(std::string(std::strerror(error)));
  }
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::shared_ptr<Launcher> system_launcher() {
  static const std::shared_ptr<Launcher> launcher = std::make_shared<PosixLauncher>();
  return launcher;
}

void RecordingLauncher::fail_with(std::string error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

Expected<void, std::string> RecordingLauncher::start(const std::string& program,
                                                     const std::vector<std::string>& arguments) {
  std::lock_guard lock(mutex_);
  starts_.push_back(Start{program, arguments});
  if (!failure_.empty()) return fail(failure_);
  return {};
}

std::vector<RecordingLauncher::Start> RecordingLauncher::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

}  // namespace tamrix::platform
