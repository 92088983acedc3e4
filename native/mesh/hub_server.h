// One running hub: the HTTP server bound to its port and the thread that serves it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "core/expected.h"
#include "mesh/router.h"

namespace tamrix::mesh {

class HubServer {
 public:
  // Binds `host`:`port` (0 picks a free port), installs the routes and serves on a thread of
  // its own. Fails with "Failed to bind mesh server on port <port>: <system text>".
  static Expected<std::unique_ptr<HubServer>, std::string> start(MeshHubContext hub, const std::string& host,
                                                                 std::uint16_t port);

  struct PrivateTag {};
  explicit HubServer(PrivateTag);
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;
  // Stops the server and waits until its open requests are done.
  ~HubServer();

  // Stops accepting connections at once; requests in progress finish on their own. Returns
  // without waiting for them.
  void signal_stop();
  bool finished() const { return finished_.load(); }
  std::uint16_t port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::uint16_t port_ = 0;
};

}  // namespace tamrix::mesh
