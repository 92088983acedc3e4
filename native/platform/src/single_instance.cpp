/*
 * Lets one running copy per name hold a Unix socket and receive short messages from copies started
 * later. A guard from claim() keeps the bound socket, and its thread accepts connections, drops
 * peers of another user, reads one line and passes it to the handler. send_to_running_instance()
 * is the other end and must be given the same name, which single_instance_name() derives from the
 * user and the data folder. The handler is shared between threads under a mutex, and a pipe tells
 * the thread to stop.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace tamrix::platform {
namespace {

// Longest message a later copy may send; anything longer is cut.
constexpr std::size_t kMaxMessage = 64;
// Applies to each wait for data, not to a message as a whole.
constexpr int kReadTimeoutMs = 1000;

// Each byte gives two digits, high half first: 0xa7 becomes "a7". SHA-256 has 32 bytes, so the
// result has 64 characters.
std::string hex_sha256(const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

// An abstract name: a leading zero byte, then the name, without a terminator.
socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // One byte of sun_path is taken by the leading zero, so a longer name is cut to what is left.
  // Both ends build the address here and would cut it alike.
  const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  // The exact length matters: in an abstract address every counted byte belongs to the name, so
  // passing sizeof(address) would bind a different, zero-padded name.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Only processes of the same user may ask us anything; the abstract namespace has no file
// permissions of its own.
bool same_user(int fd) {
  // The kernel records these credentials for the connection, so the peer cannot state a user id of
  // its own.
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Returns the text before the first newline. A timeout, an error or a closed connection ends the
// reading too, and whatever came by then is still returned, possibly nothing.
std::string read_message(int fd) {
  std::string message;
  char buffer[kMaxMessage];
  while (message.size() < kMaxMessage) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, kReadTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Asking only for the room that is left keeps the message within kMaxMessage and the read
    // within the buffer.
    const ssize_t got = ::read(fd, buffer, kMaxMessage - message.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
    if (message.find('\n') != std::string::npos) break;
  }
  if (const auto end = message.find('\n'); end != std::string::npos) message.resize(end);
  return message;
}

}  // namespace

std::string single_instance_name(uid_t user, const std::filesystem::path& data_dir) {
  std::error_code error;
  // Different spellings of one folder, such as through a symlink or "..", must give the same name,
  // or two copies could run on the same data.
  std::filesystem::path absolute = std::filesystem::weakly_canonical(data_dir, error);
  if (error) absolute = std::filesystem::absolute(data_dir, error).lexically_normal();
  return "tamrix-pos-" + std::to_string(user) + "-" + hex_sha256(absolute.string()).substr(0, 32);
}

// An empty optional means one thing only: another socket holds the name. Other failures still give
// a guard, but one without a listener, which neither holds the name nor receives messages. The
// kernel frees an abstract name when its socket closes, so a crashed copy leaves nothing behind to
// clean up.
std::optional<std::unique_ptr<SingleInstanceGuard>> SingleInstanceGuard::claim(const std::string& name) {
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return std::make_unique<SingleInstanceGuard>(PrivateTag{}, UniqueFd());
  sockaddr_un address{};
  const socklen_t length = abstract_address(name, address);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno == EADDRINUSE) return std::nullopt;
    return std::make_unique<SingleInstanceGuard>(PrivateTag{}, UniqueFd());
  }
  if (::listen(listener.get(), 8) != 0) {
    return std::make_unique<SingleInstanceGuard>(PrivateTag{}, UniqueFd());
  }
  return std::make_unique<SingleInstanceGuard>(PrivateTag{}, std::move(listener));
}

// The thread starts last because serve() uses the listener and the read end of the pipe at once.
// If the pipe cannot be made, the listener stays open and the name stays held.
SingleInstanceGuard::SingleInstanceGuard(PrivateTag, UniqueFd listener) : listener_(std::move(listener)) {
  if (!listener_.valid()) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // no way to stop a thread: serve nothing
  stop_read_ = UniqueFd(fds[0]);
  stop_write_ = UniqueFd(fds[1]);
  thread_ = std::thread([this] { serve(); });
}

// The byte in the pipe wakes the poll that has no timeout, and the join keeps the descriptors and
// the handler alive until serve() has returned. The guard must not be destroyed from inside the
// handler, as the thread would then join itself.
SingleInstanceGuard::~SingleInstanceGuard() {
  if (thread_.joinable()) {
    const char stop = 0;
    (void)write_all(stop_write_.get(), &stop, 1);
    thread_.join();
  }
}

void SingleInstanceGuard::set_message_handler(MessageHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Runs on the serving thread. The handler is copied under the lock but called outside it, so it
// may call set_message_handler() without a deadlock. A replaced handler can therefore still be
// finishing its call. Without a handler the message is dropped.
void SingleInstanceGuard::deliver(const std::string& message) {
  MessageHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler(message);
}

void SingleInstanceGuard::serve() {
  for (;;) {
    std::array<pollfd, 2> waiting{{{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}}};
    if (::poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked before the listener, so waiting connections do not delay the shutdown.
    if (waiting[1].revents != 0) return;
    if ((waiting[0].revents & POLLIN) == 0) continue;
    UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid() || !same_user(peer.get())) continue;
    const std::string message = read_message(peer.get());
    // Closes the connection first, so a slow handler does not keep the sender's socket open.
    peer.reset();
    if (!message.empty()) deliver(message);
  }
}

// True means that the whole line was handed to the socket, not that the other copy has read or
// handled it. False also covers the case where nobody listens on the name.
bool send_to_running_instance(const std::string& name, const std::string& message) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_un address{};
  const socklen_t length = abstract_address(name, address);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return false;
  const std::string line = message + "\n";
  // MSG_NOSIGNAL: a copy that is just ending must not take this one down with SIGPIPE.
  std::size_t sent = 0;
  // send() may take only part of the line, so the loop goes on from the first unsent byte.
  while (sent < line.size()) {
    const ssize_t wrote = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace tamrix::platform
