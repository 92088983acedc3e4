// A network printer stand-in on 127.0.0.1: accepts one connection at a time and keeps the bytes
// of each job it received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace tamrix::testing {

class LoopbackPrinter {
 public:
  LoopbackPrinter() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPrinter() { ::close(fd_); }
  LoopbackPrinter(const LoopbackPrinter&) = delete;
  LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Accepts the next connection and reads it to its end.
  std::future<std::string> receive_one() {
    return std::async(std::launch::async, [fd = fd_] {
      const int peer = ::accept(fd, nullptr, nullptr);
      std::string received;
      char buffer[65536];
      for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
      ::close(peer);
      return received;
    });
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// The ESC/POS raster command a logo is printed with (GS v 0).
inline bool has_raster(const std::string& job) { return job.find("\x1dv0") != std::string::npos; }

// A port on loopback that nothing listens on.
inline std::string closed_loopback_address() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace tamrix::testing
