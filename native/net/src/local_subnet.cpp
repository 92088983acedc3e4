/*
 * Finds the first three octets of this machine's IPv4 address, as text. A non-empty environment
 * setting is returned as it stands; otherwise a UDP socket is connected towards a resolver and
 * asked which local address the route gave it. Failures on that path end in kFallbackSubnet, so
 * callers get a string and not an error.
 */
#include "net/local_subnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace tamrix::net {
namespace {

// The public resolver whose route stands for "the internet".
constexpr const char* kPublicResolver = "1.1.1.1";

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string subnet_of(std::uint32_t ipv4) {
  if ((ipv4 >> 24) == 127) return kFallbackSubnet;
  return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF);
}

std::string probe_local_subnet(const char* resolver_ipv4) {
  const Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return kFallbackSubnet;

  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return kFallbackSubnet;

  sockaddr_in resolver{};
  resolver.sin_family = AF_INET;
  resolver.sin_port = htons(80);
  if (::inet_pton(AF_INET, resolver_ipv4, &resolver.sin_addr) != 1) return kFallbackSubnet;
  // Connecting a UDP socket sends no datagram; it makes the kernel choose a route and a source
  // address, which getsockname then reads.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&resolver), sizeof resolver) != 0) {
    return kFallbackSubnet;
  }

  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.ss_family != AF_INET) {
    return kFallbackSubnet;
  }
  return subnet_of(ntohl(reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr));
}

std::string net_get_local_subnet() {
  if (const char* configured = std::getenv("TAMRIX_LOCAL_SUBNET"); configured != nullptr && *configured != '\0') {
    return configured;
  }
  return probe_local_subnet(kPublicResolver);
}

}  // namespace tamrix::net
