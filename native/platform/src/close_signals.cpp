#include "platform/close_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace tamrix::platform {
namespace {

// The handler may only write a byte; it finds the pipe here.
std::atomic<int> g_signal_pipe{-1};
constexpr char kStopByte = 0;

extern "C" void forward_close_signal(int signal_number) {
  const int saved_errno = errno;
  const int fd = g_signal_pipe.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(signal_number);
    (void)!::write(fd, &byte, 1);  // a full pipe already holds a pending close request
  }
  errno = saved_errno;
}

}  // namespace

CloseSignalWatcher::CloseSignalWatcher(std::function<void()> on_signal) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "close signal pipe");
  }
  read_end_ = UniqueFd(fds[0]);
  write_end_ = UniqueFd(fds[1]);
  int expected = -1;
  if (!g_signal_pipe.compare_exchange_strong(expected, write_end_.get())) {
    throw std::logic_error("only one close signal watcher may run at a time");
  }

  struct sigaction action {};
  action.sa_handler = forward_close_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &previous_term_);
  ::sigaction(SIGINT, &action, &previous_int_);

  thread_ = std::thread([fd = read_end_.get(), callback = std::move(on_signal)] {
    for (;;) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      char byte = kStopByte;
      const ssize_t got = ::read(fd, &byte, 1);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0 || byte == kStopByte) return;
      callback();
    }
  });
}

CloseSignalWatcher::~CloseSignalWatcher() {
  ::sigaction(SIGTERM, &previous_term_, nullptr);
  ::sigaction(SIGINT, &previous_int_, nullptr);
  g_signal_pipe.store(-1);
  const char stop = kStopByte;
  // The pipe is non-blocking; if it is full the thread is awake and reaches the stop byte
  // once it has room, so keep offering it.
  while (::write(write_end_.get(), &stop, 1) < 0 && (errno == EAGAIN || errno == EINTR)) {
    ::usleep(1000);
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace tamrix::platform
