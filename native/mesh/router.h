// The hub's routes on the HTTP server layer: ping, pull and push, the OPTIONS answers and the
// bare 403/404/405 answers. A push is judged from its header first: a missing token is answered
// 401 and an oversized body 413 before a byte of the body is read.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/poison_mutex.h"
#include "core/database.h"
#include "net/event_emitter.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace tamrix::net {
class HttpHandler;
}

namespace tamrix::mesh {

// What the request handlers share with the hub state: read afresh by every request, so a new
// token or restaurant applies from the next request on.
struct MeshHubContext {
  std::shared_ptr<core::Database> database;
  std::shared_ptr<PoisonMutex<std::string>> pairing_token;
  std::shared_ptr<PoisonMutex<std::string>> active_restaurant_id;
  // The page's events (none in tests): the hub tells its own page about lines a settle left off.
  std::shared_ptr<net::EventEmitter> events;
};

// Push bodies held in memory at once (each up to the body limit), and how long a further push
// waits for one of them before it is answered 503.
inline constexpr int kMaxConcurrentPushes = 2;
inline constexpr std::chrono::seconds kPushSlotWait{5};
// The whole of a push body must arrive within this (a full 20 MiB body takes about a second on
// the LAN), so a peer dripping its pushes frees its slots instead of holding both for minutes.
inline constexpr std::chrono::seconds kPushBodyTime{20};

// The hub's handler. Header checks run on the server's io thread; pulls and pushes (database
// work) run on `work`, which must outlive the server.
std::shared_ptr<net::HttpHandler> build_mesh_router(MeshHubContext hub, boost::asio::io_context& io,
                                                    boost::asio::thread_pool& work);

}  // namespace tamrix::mesh
