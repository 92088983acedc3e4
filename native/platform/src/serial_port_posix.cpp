// Opening and writing a serial port with termios. Exclusive use takes both TIOCEXCL (keeps
// other programs out) and an flock (keeps out other opens by this program, even as root).
// Every wait is bounded: output is written non-blocking with poll, never with tcdrain.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/serial_port.h"
#include "serial_internal.h"

namespace tamrix::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDrainPollInterval{10};
// Some tty drivers (the pseudo-terminal among them) free room without waking a poller, so a
// blocked write looks again at least this often.
constexpr int kWritePollSliceMs = 20;

std::atomic<std::uint64_t> g_open_count{0};

SerialFailure open_failure(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case ELOOP:
      return {SerialFailureKind::PortMissing, error};
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return {SerialFailureKind::AccessDenied, error};
    case ETIMEDOUT:
      return {SerialFailureKind::TimedOut, error};
    default:
      return {SerialFailureKind::Other, error};
  }
}

SerialFailure write_failure(int error) {
  switch (error) {
    case EIO:
    case ENXIO:
    case ENODEV:
      return {SerialFailureKind::DeviceNotFunctioning, error};
    case ETIMEDOUT:
      return {SerialFailureKind::TimedOut, error};
    default:
      return {SerialFailureKind::Other, error};
  }
}

std::optional<speed_t> standard_speed(std::uint32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return std::nullopt;
  }
}

// Raw 8N1 output at `baud`, modem lines ignored, no software or hardware flow control.
void apply_line_settings(int fd, std::uint32_t baud) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return;  // not a tty the driver describes: use it as it is
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  const auto speed = standard_speed(baud);
  ::cfsetispeed(&settings, speed.value_or(B9600));
  ::cfsetospeed(&settings, speed.value_or(B9600));
  ::tcsetattr(fd, TCSANOW, &settings);
  if (!speed) serial_detail::set_custom_baud(fd, baud);

  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &lines);
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

SerialHandle& SerialHandle::operator=(SerialHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

void SerialHandle::close() {
  if (!fd_.valid()) return;
  ::ioctl(fd_.get(), TIOCNXCL);
  // Close waits for queued output to leave; drop what the device never took so it cannot hang.
  ::tcflush(fd_.get(), TCOFLUSH);
  fd_.reset();
}

Expected<std::size_t, SerialFailure> SerialHandle::write_until(std::span<const std::uint8_t> bytes,
                                                               Clock::time_point deadline) {
  std::size_t written = 0;
  bool hung_up = false;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(write_failure(errno));
    // A device that reported a hang-up and still takes nothing is gone.
    if (hung_up) return fail(SerialFailure{SerialFailureKind::DeviceNotFunctioning, EIO});

    const int wait = milliseconds_until(deadline);
    if (wait <= 0) break;
    pollfd ready{fd_.get(), POLLOUT, 0};
    const int polled = ::poll(&ready, 1, std::min(wait, kWritePollSliceMs));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return fail(write_failure(errno));
    if (polled == 0) continue;
    hung_up = (ready.revents & POLLOUT) == 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return written;
}

void SerialHandle::drain_until(Clock::time_point deadline) {
  while (true) {
    int queued = 0;
    if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    const auto now = Clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(kDrainPollInterval, deadline - now));
  }
}

Expected<SerialHandle, SerialFailure> open_serial_device(std::string_view port, std::uint32_t baud) {
  const auto path = serial_detail::resolve_serial_device(port);
  if (!path) return fail(SerialFailure{SerialFailureKind::PortMissing, ENOENT});

  // Non-blocking: opening must not wait for a carrier, and writes are bounded by poll.
  UniqueFd fd(::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(open_failure(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISCHR(info.st_mode)) return fail(SerialFailure{SerialFailureKind::PortMissing, ENODEV});
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail(open_failure(errno));
  ::ioctl(fd.get(), TIOCEXCL);

  apply_line_settings(fd.get(), baud);
  g_open_count.fetch_add(1, std::memory_order_relaxed);
  return SerialHandle(std::move(fd));
}

std::uint64_t serial_open_count() { return g_open_count.load(std::memory_order_relaxed); }

}  // namespace tamrix::platform
