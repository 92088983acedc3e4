/*
 * Exercises address parsing, printing and pinging against real sockets on the loopback interface.
 * A Listener plays the printer: its receive_one() accepts and reads on a second thread while the
 * test thread sends, and the future yields the bytes once the connection closes. Other tests
 * provoke failures with a closed port, a full accept queue, a reset or a peer that does not read.
 * The raw error text is then checked directly or passed through classify_print_error() to get the
 * message shown to the user.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "printer/error_messages.h"
#include "printer/markup.h"
#include "printer/network_transport.h"
#include "printer/types.h"

namespace tamrix::printer {
namespace {

using namespace std::chrono_literals;

// Owns one socket descriptor and closes it on destruction. Declaring the moves removes the
// implicit copies, so two objects cannot end up closing the same descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // The source is left with -1, which its destructor skips.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // After the swap the old descriptor belongs to the other object and is closed when that one is
    // destroyed.
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A TCP listener on 127.0.0.1 with an ephemeral port.
struct Listener {
  Fd fd;
  std::uint16_t port = 0;

  explicit Listener(int backlog = 8) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Zeroed, so the port stays 0 and bind() lets the kernel choose a free one. Tests running side
    // by side therefore do not compete for a fixed port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    // getsockname() needs the buffer size on entry. It overwrites the address with the one really
    // bound, which is where the chosen port is read from.
    socklen_t size = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  // Accepts one connection and reads until the peer closes it.
  std::future<Bytes> receive_one() {
    // The task uses this listener, so the listener must outlive it. Declaring the future after the
    // listener ensures that, because a future from std::async waits for its task when destroyed.
    // Something must connect, or accept() and the wait for the result do not end.
    return std::async(std::launch::async, [this] {
      Fd peer(::accept(fd.get(), nullptr, nullptr));
      Bytes received;
      std::uint8_t buffer[65536];
      // A result of 0 means the peer closed and a negative one means an error; both end the loop
      // with what has arrived so far.
      for (ssize_t n; (n = ::read(peer.get(), buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
      return received;
    });
  }
};

// Starts a connection without waiting for it to be made.
Fd start_connecting(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const int result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  // A non-blocking connect normally reports EINPROGRESS while the handshake is under way;
  // immediate success is accepted too.
  EXPECT_TRUE(result == 0 || errno == EINPROGRESS);
  return fd;
}

// What the dispatch does with a transport answer.
PrintResult as_print_result(const Expected<void, std::string>& sent, std::string_view address) {
  // Success carries no further detail. A failure is worded from the raw error together with the
  // address.
  if (sent.ok()) return PrintResult{true, std::nullopt, std::nullopt};
  return PrintResult{false, classify_print_error(sent.error(), address), std::nullopt};
}

TEST(ParseNetworkAddress, SplitsHostAndPort) {
  struct Case {
    std::string address;
    std::string host;
    std::uint16_t port;
  };
  // The last colon separates the port, so "a:b:9101" gives host "a:b". A port that is missing, not
  // a number or out of range falls back to 9100, as with 65536, one above the 16-bit maximum.
  // "+80" and 0 are accepted as numbers, and blanks around both parts are dropped.
  const std::vector<Case> cases{
      {"192.168.1.50", "192.168.1.50", 9100},
      {"192.168.1.50:9101", "192.168.1.50", 9101},
      {"192.168.1.50:", "192.168.1.50", 9100},
      {"192.168.1.50:abc", "192.168.1.50", 9100},
      {"192.168.1.50:65536", "192.168.1.50", 9100},
      {"192.168.1.50:-1", "192.168.1.50", 9100},
      {"192.168.1.50:+80", "192.168.1.50", 80},
      {"192.168.1.50:0", "192.168.1.50", 0},
      {"  printer.local : 9101 \n", "printer.local", 9101},
      {"a:b:9101", "a:b", 9101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto parsed = parse_network_address(c.address);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
  }
}

TEST(ParseNetworkAddress, RefusesEmptyAddressAndEmptyHost) {
  auto blank = parse_network_address(" \t\n");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "Network printer address is empty");

  auto no_host = parse_network_address(":9100");
  ASSERT_FALSE(no_host.ok());
  EXPECT_EQ(no_host.error(), "Invalid network printer address ':9100'");

  // The host is blank after trimming, yet the message quotes the address untrimmed.
  auto blank_host = parse_network_address(" \t:9100");
  ASSERT_FALSE(blank_host.ok());
  EXPECT_EQ(blank_host.error(), "Invalid network printer address ' \t:9100'");
}

TEST(ResolveNetworkAddress, UsesIpAddressesDirectly) {
  auto resolved = resolve_network_address("127.0.0.1", 9101);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  // The family must be confirmed before the storage is read as an IPv4 address below.
  ASSERT_EQ(resolved->storage.ss_family, AF_INET);
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&resolved->storage);
  EXPECT_EQ(ntohs(ipv4->sin_port), 9101);
  EXPECT_EQ(ntohl(ipv4->sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(PrintNetwork, DeliversExactlyTheJobBytes) {
  Listener listener;
  auto received = listener.receive_one();
  const Bytes job = build_print_job("[CENTER][LARGE]Cafe\nPaneer Tikka   \xE2\x82\xB9" "240\n[BOLD]TOTAL", {},
                                    PrinterType::LAN, 80, true);

  const auto sent = print_network(listener.address(), job);
  EXPECT_EQ(to_json(as_print_result(sent, listener.address())).dump(), R"({"success":true})");
  // get() returns after the reader has seen the connection close, so print_network() has to close
  // it for this test to finish.
  EXPECT_EQ(received.get(), job);
}

TEST(PrintNetwork, DeliversAJobLargerThanTheSocketBuffers) {
  Listener listener;
  auto received = listener.receive_one();
  Bytes job(8 * 1024 * 1024);
  // The bytes differ within each run of 256, so lost or shifted data shows up; index 9 gives 279,
  // stored as 23.
  for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<std::uint8_t>(i * 31);
  ASSERT_TRUE(print_network(listener.address(), job).ok());
  EXPECT_EQ(received.get(), job);
}

TEST(PrintNetwork, ClosedPortIsClassifiedAsRefused) {
  std::string address;
  {
    // Leaving this scope closes the socket, so the port was valid a moment ago but has no listener
    // when the connection is tried.
    Listener closed;
    address = closed.address();
  }
  const auto sent = print_network(address, Bytes{0x1B, 0x40});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "Connection refused (os error 111)");
  EXPECT_EQ(to_json(as_print_result(sent, address)).dump(),
            R"({"success":false,"error":"Network printer at ')" + address +
                R"(' refused connection. Check the IP address and verify port 9100 is open."})");

  const auto pinged = ping_network(address);
  ASSERT_FALSE(pinged.ok());
  EXPECT_EQ(pinged.error(), "Connection refused (os error 111)");
}

// A listener that never accepts: once its accept queue (backlog 0: one connection) is full, the
// kernel drops further connection attempts, so they never complete.
struct FullListener {
  Listener listener{0};
  std::vector<Fd> queued;
  FullListener() {
    // One attempt more than the queue holds. The sockets are kept in the vector because closing
    // them could free the place, and they are non-blocking so that the unanswered attempt does not
    // stall this constructor.
    for (int i = 0; i < 2; ++i) queued.push_back(start_connecting(listener.port));
  }
};

TEST(PrintNetwork, UnansweredConnectTimesOut) {
  FullListener full;
  const auto started = std::chrono::steady_clock::now();
  const auto sent = print_network(full.listener.address(), Bytes{0x1B, 0x40}, 300ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "connection timed out");
  // The lower bound shows that the call really waited for its 300ms limit, with some slack for
  // timing; the upper one allows for a busy machine.
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(classify_print_error(sent.error(), full.listener.address()),
            "Printer on '" + full.listener.address() +
                "' is disconnected or turned OFF. Please turn ON your printer and check Bluetooth pairing.");
}

TEST(PingNetwork, UnansweredPingGivesUpAfterOneAndAHalfSeconds) {
  FullListener full;
  const auto started = std::chrono::steady_clock::now();
  const auto pinged = ping_network(full.listener.address());
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(pinged.ok());
  EXPECT_EQ(pinged.error(), "connection timed out");
  EXPECT_GE(waited, 1400ms);
  EXPECT_LT(waited, 3s);
}

TEST(PrintNetwork, PeerDroppingTheConnectionMidJobIsAnErrorNotACrash) {
  Listener listener;
  auto dropped = std::async(std::launch::async, [&listener] {
    Fd peer(::accept(listener.fd.get(), nullptr, nullptr));
    std::uint8_t buffer[4096];
    [[maybe_unused]] const ssize_t n = ::read(peer.get(), buffer, sizeof buffer);  // the job has started
    const linger reset{1, 0};  // close with a reset, as a printer switched off mid-job looks
    ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  });
  // Far more than loopback socket buffers hold, so the send is still under way when the peer goes.
  const Bytes job(64 * 1024 * 1024, 'x');
  // Writing to a reset connection raises SIGPIPE by default, which would end the test process, so
  // the sender has to turn this into an ordinary error.
  const auto sent = print_network(listener.address(), job);
  dropped.get();
  ASSERT_FALSE(sent.ok());
  const std::string message = classify_print_error(sent.error(), listener.address());
  // Which error the sender meets depends on timing. The reset text passes through the
  // classification unchanged, while the other outcome gets the message about a lost connection.
  EXPECT_TRUE(message == "Connection reset by peer (os error 104)" ||
              message == "Printer connection on '" + listener.address() +
                             "' was lost mid-print. Please check battery and reconnect.")
      << message;
}

TEST(PrintNetwork, PeerThatStopsReadingEndsTheJobAfterTheSendTimeout) {
  Listener listener;  // the connection completes in the kernel; nobody ever reads from it
  const Bytes job(64 * 1024 * 1024, 'x');
  const auto started = std::chrono::steady_clock::now();
  // The short limit is the fourth argument, for sending; the third, for connecting, keeps its
  // usual value. Once the socket buffers are full the send makes no progress, and error 11 is how
  // Linux reports the expired wait.
  const auto sent = print_network(listener.address(), job, kPrintConnectTimeout, 300ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "Resource temporarily unavailable (os error 11)");
  EXPECT_LT(waited, 3s);
}

TEST(PingNetwork, ConnectsAndSendsNothing) {
  Listener listener;
  auto received = listener.receive_one();
  const auto pinged = ping_network(listener.address());
  ASSERT_TRUE(pinged.ok()) << pinged.error();
  // An empty result shows both that the ping sent no data and that it closed its connection, since
  // get() waits for the close.
  EXPECT_TRUE(received.get().empty());
  EXPECT_EQ(to_json(PingResult{true, std::nullopt, std::nullopt}).dump(), R"({"success":true})");
}

TEST(PrintNetwork, AddressErrorsComeBeforeAnyConnection) {
  auto empty = print_network("   ", Bytes{0x0A});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Network printer address is empty");
  auto no_host = ping_network(":9100");
  ASSERT_FALSE(no_host.ok());
  EXPECT_EQ(no_host.error(), "Invalid network printer address ':9100'");
}

}  // namespace
}  // namespace tamrix::printer
