// Starting other programs (the desktop's URL opener, the file manager, an update installer).
// Programs are started by argument vector, never through a shell, so no text that reaches a
// launch can change what runs. The started program is not waited for.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/expected.h"

namespace tamrix::platform {

// The desktop's opener for URLs and folders.
inline constexpr const char* kDesktopOpener = "xdg-open";

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts `program` (looked up in PATH when it has no '/') with `arguments`, detached from this
  // process. Fails with the system's description when it could not be started.
  virtual Expected<void, std::string> start(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

// The real launcher: posix_spawn in a new session, standard input from /dev/null; a small
// reaper thread collects the child's exit status so no zombie is left behind.
class PosixLauncher final : public Launcher {
 public:
  Expected<void, std::string> start(const std::string& program, const std::vector<std::string>& arguments) override;
};

// The process's launcher.
std::shared_ptr<Launcher> system_launcher();

// For tests: records every start and answers with the scripted outcome.
class RecordingLauncher final : public Launcher {
 public:
  struct Start {
    std::string program;
    std::vector<std::string> arguments;
  };

  // When set, every start fails with this text.
  void fail_with(std::string error);

  Expected<void, std::string> start(const std::string& program, const std::vector<std::string>& arguments) override;
  std::vector<Start> starts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Start> starts_;
  std::string failure_;
};

}  // namespace tamrix::platform
