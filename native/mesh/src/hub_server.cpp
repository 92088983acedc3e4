#include "mesh/hub_server.h"

#include <chrono>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "net/http_server.h"

namespace tamrix::mesh {

namespace asio = boost::asio;

namespace {

// How long a stopped hub waits for its last answers to go out before it lets them drop.
constexpr std::chrono::seconds kStopWait{10};
// Pulls and pushes run here, off the io thread; pushes wait on the database lock.
constexpr std::size_t kWorkThreads = 4;

net::HttpLimits hub_limits() {
  net::HttpLimits limits;
  limits.max_connections_per_peer = kMaxConnectionsPerPeer;
  limits.max_body_time = kPushBodyTime;
  return limits;
}

}  // namespace

struct HubServer::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  asio::thread_pool work{kWorkThreads};
  std::unique_ptr<net::HttpServer> server;
  std::thread thread;
};

HubServer::HubServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HubServer::~HubServer() {
  Impl& impl = *impl_;
  signal_stop();
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (!impl.server->finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  impl.work.join();  // pulls and pushes still running hand their answers to the io thread
  impl.keep_running.reset();
  impl.io.stop();
  if (impl.thread.joinable()) impl.thread.join();
  impl.server.reset();
}

void HubServer::signal_stop() { impl_->server->stop(); }

bool HubServer::finished() const { return impl_->server->finished(); }

std::uint16_t HubServer::port() const { return impl_->server->port(); }

Expected<std::unique_ptr<HubServer>, std::string> HubServer::start(MeshHubContext hub, const std::string& host,
                                                                   std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  auto router = build_mesh_router(std::move(hub), impl->io, impl->work);
  auto server = net::HttpServer::bind(impl->io, host, port, hub_limits(), std::move(router));
  if (!server) return fail("Failed to bind mesh server on port " + std::to_string(port) + ": " + server.error());
  impl->server = std::move(*server);
  impl->server->start();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io.run(); });
  return std::make_unique<HubServer>(std::move(impl));
}

}  // namespace tamrix::mesh
