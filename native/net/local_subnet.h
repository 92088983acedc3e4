// The first three octets of this terminal's IPv4 address, so the page can look for the LAN
// hub on its own subnet.
#pragma once

#include <cstdint>
#include <string>

namespace tamrix::net {

// Answered whenever the subnet cannot be found.
inline constexpr const char* kFallbackSubnet = "192.168.1";

// TAMRIX_LOCAL_SUBNET when set (tests use it so discovery never scans a real network),
// else the probe against a public resolver. Never fails.
std::string net_get_local_subnet();

// The probe: "connects" a UDP socket to `resolver_ipv4`:80 (which sends nothing, it only
// picks the outgoing route) and reads the local address the system chose.
std::string probe_local_subnet(const char* resolver_ipv4);

// "a.b.c" for a host-order IPv4 address outside 127/8; the fallback otherwise.
std::string subnet_of(std::uint32_t ipv4_host_order);

}  // namespace tamrix::net
