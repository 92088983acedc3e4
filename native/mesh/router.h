// The hub's routes on the HTTP server: ping, pull and push, the OPTIONS answers and the bare
// 403/404/405 answers, with the token checked before a push body is read.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <httplib.h>

#include "core/database.h"
#include "core/poison_mutex.h"

namespace tamrix::mesh {

// What the request handlers share with the hub state: read afresh by every request, so a new
// token or restaurant applies from the next request on.
struct MeshHubContext {
  std::shared_ptr<core::Database> database;
  std::shared_ptr<PoisonMutex<std::string>> pairing_token;
  std::shared_ptr<PoisonMutex<std::string>> active_restaurant_id;
};

// Push bodies held in memory at once (each up to the body limit), and how long a further push
// waits for one of them before it is answered 503.
inline constexpr int kMaxConcurrentPushes = 2;
inline constexpr std::chrono::seconds kPushSlotWait{5};

// Installs the routes, the body limit and the exception answer on `server`.
void build_mesh_router(httplib::Server& server, MeshHubContext hub);

}  // namespace tamrix::mesh
