// One running hub: the HTTP server bound to its port, the io thread that serves its connections
// and the small pool that runs pulls and pushes against the database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/expected.h"
#include "mesh/router.h"

namespace tamrix::mesh {

// Every device on the restaurant's network can reach the hub: a peer address holds at most this
// many connections, and slow or silent peers are cut off by the server's deadlines.
inline constexpr std::size_t kMaxConnectionsPerPeer = 8;

class HubServer {
 public:
  // Binds `host`:`port` (0 picks a free port), installs the routes and serves on a thread of
  // its own. Fails with "Failed to bind mesh server on port <port>: <system text>".
  static Expected<std::unique_ptr<HubServer>, std::string> start(MeshHubContext hub, const std::string& host,
                                                                 std::uint16_t port);

  struct Impl;
  explicit HubServer(std::unique_ptr<Impl> impl);
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;
  // Stops the server and waits until its open requests are done.
  ~HubServer();

  // Stops accepting connections at once; requests in progress finish on their own. Returns
  // without waiting for them.
  void signal_stop();
  bool finished() const;
  std::uint16_t port() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamrix::mesh
