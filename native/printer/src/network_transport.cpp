#include "printer/network_transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/unicode_text.h"

namespace tamrix::printer {

namespace {

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// strerror_r comes in a GNU and an XSI form; either way we want the text.
[[maybe_unused]] const char* strerror_text(int result, const char* buffer) { return result == 0 ? buffer : "Unknown error"; }
[[maybe_unused]] const char* strerror_text(const char* result, const char*) { return result; }

// The OS description with its code, e.g. "Connection refused (os error 111)".
std::string os_error_message(int code) {
  char buffer[256] = {};
  const char* text = strerror_text(::strerror_r(code, buffer, sizeof buffer), buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string lookup_error_message(int code) {
  if (code == EAI_SYSTEM) return os_error_message(errno);
  return std::string(::gai_strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Unsigned 16-bit decimal with an optional leading "+", nothing else.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

struct AddrinfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// A blocking, connected socket, or the message for why there is none.
Expected<Socket, std::string> connect_with_timeout(const ResolvedAddress& target, std::chrono::milliseconds timeout) {
  Socket socket(::socket(target.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return fail(os_error_message(errno));

  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target.storage), target.length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail(os_error_message(errno));

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(std::string("connection timed out"));
      pollfd waiting{socket.get(), POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_message(errno));
      }
      if (ready == 0) return fail(std::string("connection timed out"));
      break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return fail(os_error_message(errno));
    if (error != 0) return fail(os_error_message(error));
  }
  if (!set_blocking(socket.get(), true)) return fail(os_error_message(errno));
  return socket;
}

Expected<ResolvedAddress, std::string> parse_and_resolve(std::string_view address) {
  auto parsed = parse_network_address(address);
  if (!parsed) return fail(parsed.error());
  return resolve_network_address(parsed->host, parsed->port);
}

// Every byte, or the reason the peer did not take them. MSG_NOSIGNAL: a printer that drops the
// connection must not raise SIGPIPE and end the whole program.
Expected<void, std::string> send_all(int fd, std::span<const std::uint8_t> job) {
  while (!job.empty()) {
    const std::size_t chunk = std::min<std::size_t>(job.size(), INT_MAX);
    const ssize_t sent = ::send(fd, job.data(), chunk, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_message(errno));
    }
    if (sent == 0) return fail(std::string("failed to write whole buffer"));
    job = job.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

// How long a printer may take to close its side after the job; one that keeps the connection
// open that long without resetting it has taken the job.
constexpr std::chrono::milliseconds kCloseWait{3000};

// After the last byte: our side is shut, then the printer's answer is read until it closes.
// Bytes handed to the socket are not bytes printed: a printer that resets the connection (a full
// buffer, a paper jam, a reboot) dropped what it had not printed, so a reset fails the job.
Expected<void, std::string> await_clean_close(int fd, std::chrono::milliseconds wait) {
  if (::shutdown(fd, SHUT_WR) != 0) return fail(os_error_message(errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::array<std::uint8_t, 256> discard{};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_message(errno));
    }
    if (ready == 0) return {};
    const ssize_t got = ::recv(fd, discard.data(), discard.size(), MSG_DONTWAIT);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(os_error_message(errno));
    }
  }
}

}  // namespace

Expected<NetworkAddress, std::string> parse_network_address(std::string_view address) {
  const std::string_view trimmed = trim_unicode_whitespace(address);
  if (trimmed.empty()) return fail(std::string("Network printer address is empty"));

  const auto colon = trimmed.rfind(':');
  if (colon == std::string_view::npos) return NetworkAddress{std::string(trimmed), kDefaultPrinterPort};

  const std::string_view host = trim_unicode_whitespace(trimmed.substr(0, colon));
  if (host.empty()) return fail("Invalid network printer address '" + std::string(address) + "'");
  const auto port = parse_port(trim_unicode_whitespace(trimmed.substr(colon + 1)));
  return NetworkAddress{std::string(host), port.value_or(kDefaultPrinterPort)};
}

Expected<ResolvedAddress, std::string> resolve_network_address(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port_text = std::to_string(port);
  const int code = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found);
  const std::unique_ptr<addrinfo, AddrinfoFree> list(found);
  if (code != 0) {
    return fail("Failed to resolve network printer '" + host + ":" + port_text + "': " + lookup_error_message(code));
  }
  if (list == nullptr || list->ai_addrlen > sizeof(sockaddr_storage)) {
    return fail("Host unreachable: " + host + ":" + port_text);
  }
  ResolvedAddress resolved;
  std::memcpy(&resolved.storage, list->ai_addr, list->ai_addrlen);
  resolved.length = list->ai_addrlen;
  return resolved;
}

Expected<void, std::string> print_network(std::string_view address, std::span<const std::uint8_t> job,
                                          std::chrono::milliseconds connect_timeout,
                                          std::chrono::milliseconds send_timeout) {
  auto target = parse_and_resolve(address);
  if (!target) return fail(target.error());
  auto socket = connect_with_timeout(*target, connect_timeout);
  if (!socket) return fail(socket.error());

  // Best effort: the job still goes out without them.
  const int on = 1;
  ::setsockopt(socket->get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(send_timeout).count();
  timeval send_limit{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
  ::setsockopt(socket->get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);

  auto sent = send_all(socket->get(), job);
  if (!sent) return sent;
  return await_clean_close(socket->get(), std::min(send_timeout, kCloseWait));
}

Expected<void, std::string> ping_network(std::string_view address, std::chrono::milliseconds connect_timeout) {
  auto target = parse_and_resolve(address);
  if (!target) return fail(target.error());
  auto socket = connect_with_timeout(*target, connect_timeout);
  if (!socket) return fail(socket.error());
  return {};
}

}  // namespace tamrix::printer
