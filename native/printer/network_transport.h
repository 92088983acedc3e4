// Raw TCP printing (port 9100 by default): one connection per job, the job sent whole, nothing
// read back. The ping only opens and closes a connection. Failures are plain texts; the dispatch
// words them for the cashier with classify_print_error.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tamrix::printer {

inline constexpr std::uint16_t kDefaultPrinterPort = 9100;
inline constexpr std::chrono::milliseconds kPrintConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kPrintSendTimeout{5000};
inline constexpr std::chrono::milliseconds kPingConnectTimeout{1500};

struct NetworkAddress {
  std::string host;
  std::uint16_t port = kDefaultPrinterPort;
};

struct ResolvedAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// "host" or "host:port", split at the last colon; a port that is not a number of 0 to 65535
// means 9100.
Expected<NetworkAddress, std::string> parse_network_address(std::string_view address);

// The first socket address the host and port resolve to.
Expected<ResolvedAddress, std::string> resolve_network_address(const std::string& host, std::uint16_t port);

// Sends the whole job over a fresh connection. The time-outs are parameters so tests need not
// wait the full five seconds.
Expected<void, std::string> print_network(std::string_view address, std::span<const std::uint8_t> job,
                                          std::chrono::milliseconds connect_timeout = kPrintConnectTimeout,
                                          std::chrono::milliseconds send_timeout = kPrintSendTimeout);

// Opens a connection and closes it at once; nothing is sent.
Expected<void, std::string> ping_network(std::string_view address,
                                         std::chrono::milliseconds connect_timeout = kPingConnectTimeout);

}  // namespace tamrix::printer
