#include "mesh/hub_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace tamrix::mesh {

namespace {

// Address reuse only: with port reuse a second server could share a port that is taken.
void reuse_address_only(socket_t sock) {
  int yes = 1;
  (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace

HubServer::HubServer(PrivateTag) {}

HubServer::~HubServer() {
  signal_stop();
  if (thread_.joinable()) thread_.join();
}

void HubServer::signal_stop() { server_.stop(); }

Expected<std::unique_ptr<HubServer>, std::string> HubServer::start(MeshHubContext hub, const std::string& host,
                                                                   std::uint16_t port) {
  auto hub_server = std::make_unique<HubServer>(PrivateTag{});
  httplib::Server& server = hub_server->server_;
  server.set_socket_options(reuse_address_only);
  server.set_keep_alive_timeout(2);
  build_mesh_router(server, std::move(hub));

  errno = 0;
  const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    const int error = errno;
    const std::string reason = error != 0 ? std::system_category().message(error) : "address could not be bound";
    return fail("Failed to bind mesh server on port " + std::to_string(port) + ": " + reason);
  }
  hub_server->port_ = static_cast<std::uint16_t>(bound);

  HubServer* self = hub_server.get();
  hub_server->thread_ = std::thread([self] {
    (void)self->server_.listen_after_bind();
    self->finished_.store(true);
  });
  // A stop sent before the server runs would be lost, so the caller gets it only once it runs.
  while (!server.is_running() && !hub_server->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return hub_server;
}

}  // namespace tamrix::mesh
