// The hub as a running thing: its state for the life of the process, starting and stopping the
// server, and the pairing token and active restaurant id that every request is judged against.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/poison_mutex.h"
#include "core/database.h"
#include "mesh/hub_server.h"
#include "net/event_emitter.h"

namespace tamrix::mesh {

inline constexpr std::uint16_t kDefaultMeshPort = 8090;
inline constexpr const char* kMeshBindHost = "0.0.0.0";  // every IPv4 interface

inline constexpr const char* kNoPairingSecretText = "Refusing to start mesh server: no pairing secret provided";
inline constexpr const char* kMeshStatePoisonedText = "Mesh server state mutex poisoned";

// The server that runs, and the stopped ones still finishing their open requests.
struct RunningHubSlot {
  struct Record {
    std::string host;
    std::uint16_t port = 0;
    std::unique_ptr<HubServer> server;  // dropping it stops the server
  };
  std::optional<Record> current;
  std::vector<std::unique_ptr<HubServer>> stopping;
};

// One per process, shared with the application state. The token and restaurant cells are shared
// with the running server's handlers. The three locks are never held together.
class MeshServerState {
 public:
  explicit MeshServerState(std::shared_ptr<core::Database> db);
  MeshServerState(const MeshServerState&) = delete;
  MeshServerState& operator=(const MeshServerState&) = delete;
  // Stops the hub and waits for every server to finish its open requests.
  ~MeshServerState();

  std::shared_ptr<core::Database> database;
  std::shared_ptr<PoisonMutex<std::string>> pairing_token;         // kept trimmed; empty: none
  std::shared_ptr<PoisonMutex<std::string>> active_restaurant_id;  // kept trimmed; empty: none
  // Where the hub's events for its own page go; none: nobody is told.
  std::shared_ptr<net::EventEmitter> events;
  PoisonMutex<RunningHubSlot> running_hub;
  // Held by the start, stop and token-rotation commands for their whole run, so a rotation's new
  // secret, the stored one and the token of the hub that listens always agree.
  std::mutex lifecycle;

  // Where the hub listens, and the port used when none is asked for and after a token rotation.
  // Tests narrow these to loopback and a free port.
  std::string bind_host = kMeshBindHost;
  std::uint16_t default_port = kDefaultMeshPort;
};

std::shared_ptr<MeshServerState> init_mesh_state(std::shared_ptr<core::Database> db);

// Sets the token (a blank secret keeps the current one) and the restaurant (none or blank keeps
// the current one), then starts a server unless one runs already; a running server keeps its
// port and serves the new token and restaurant from its next request on.
Expected<void, std::string> start_mesh_server(MeshServerState& state, std::string_view secret,
                                              const std::optional<std::string>& restaurant_id, std::uint16_t port);

// Stops the running server (without waiting for its open requests) and empties the token.
// Never fails: a poisoned lock skips its step.
void stop_mesh_server(MeshServerState& state);

// Sets the active restaurant id, trimmed; a blank text clears it.
void hub_restaurant_id(MeshServerState& state, std::string_view restaurant_id);

// The port the running server listens on; none while stopped.
std::optional<std::uint16_t> mesh_server_port(MeshServerState& state);

}  // namespace tamrix::mesh
