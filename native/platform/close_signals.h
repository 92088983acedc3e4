// SIGTERM and SIGINT as close requests: while a watcher lives, each of these signals calls its
// callback on the watcher's own thread (never inside the signal handler), so the close runs the
// same sequence as the window's close button.
#pragma once

#include <functional>
#include <signal.h>

#include <thread>

#include "base/unique_fd.h"

namespace tamrix::platform {

class CloseSignalWatcher {
 public:
  // Installs the handlers; only one watcher may live at a time. `on_signal` must not throw.
  explicit CloseSignalWatcher(std::function<void()> on_signal);
  // Puts the previous handlers back and stops the thread.
  ~CloseSignalWatcher();
  CloseSignalWatcher(const CloseSignalWatcher&) = delete;
  CloseSignalWatcher& operator=(const CloseSignalWatcher&) = delete;

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
  struct sigaction previous_term_ {};
  struct sigaction previous_int_ {};
  std::thread thread_;
};

}  // namespace tamrix::platform
