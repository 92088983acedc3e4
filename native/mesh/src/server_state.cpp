#include "mesh/server_state.h"

#include <algorithm>
#include <utility>

#include "mesh/white_space.h"

namespace tamrix::mesh {

namespace {

// Drops the stopped servers that have finished; the others keep finishing their requests.
void prune_finished(RunningHubSlot& slot) {
  std::erase_if(slot.stopping, [](const std::unique_ptr<HubServer>& server) { return server->finished(); });
}

// Retires the recorded server: it stops accepting now and is waited for only once it finished.
void retire_current(RunningHubSlot& slot) {
  if (!slot.current) return;
  std::unique_ptr<HubServer> server = std::move(slot.current->server);
  slot.current.reset();
  server->signal_stop();
  slot.stopping.push_back(std::move(server));
}

}  // namespace

MeshServerState::MeshServerState(std::shared_ptr<core::Database> db)
    : database(std::move(db)),
      pairing_token(std::make_shared<PoisonMutex<std::string>>()),
      active_restaurant_id(std::make_shared<PoisonMutex<std::string>>()) {}

MeshServerState::~MeshServerState() { stop_mesh_server(*this); }

std::shared_ptr<MeshServerState> init_mesh_state(std::shared_ptr<core::Database> db) {
  return std::make_shared<MeshServerState>(std::move(db));
}

Expected<void, std::string> start_mesh_server(MeshServerState& state, std::string_view secret,
                                              const std::optional<std::string>& restaurant_id, std::uint16_t port) {
  const auto poisoned = [] { return fail(std::string(kMeshStatePoisonedText)); };

  if (std::string token = trim_white_space(secret); !token.empty()) {
    auto cell = state.pairing_token->lock();
    if (cell.poisoned()) return poisoned();
    *cell = std::move(token);
  }
  if (restaurant_id) {
    if (std::string id = trim_white_space(*restaurant_id); !id.empty()) {
      auto cell = state.active_restaurant_id->lock();
      if (cell.poisoned()) return poisoned();
      *cell = std::move(id);
    }
  }
  {
    auto slot = state.running_hub.lock();
    if (slot.poisoned()) return poisoned();
    if (slot->current) return {};  // keeps its port; serves the new token from the next request
  }
  {
    auto cell = state.pairing_token->lock();
    if (cell.poisoned()) return poisoned();
    if (cell->empty()) return fail(std::string(kNoPairingSecretText));
  }

  // Bound and started without any lock held.
  auto server = HubServer::start(MeshHubContext{state.database, state.pairing_token, state.active_restaurant_id, state.events},
                                 state.bind_host, port);
  if (!server) return fail(server.error());

  auto slot = state.running_hub.lock();
  if (slot.poisoned()) return poisoned();  // the new server is dropped, so it stops at once
  // A start that raced this one recorded its server meanwhile: only one stays.
  retire_current(*slot);
  prune_finished(*slot);
  const std::uint16_t bound_port = (*server)->port();
  slot->current = RunningHubSlot::Record{state.bind_host, bound_port, std::move(*server)};
  return {};
}

void stop_mesh_server(MeshServerState& state) {
  {
    auto slot = state.running_hub.lock();
    if (!slot.poisoned()) {
      retire_current(*slot);
      prune_finished(*slot);
    }
  }
  auto token = state.pairing_token->lock();
  if (!token.poisoned()) token->clear();
}

void hub_restaurant_id(MeshServerState& state, std::string_view restaurant_id) {
  auto cell = state.active_restaurant_id->lock();
  if (cell.poisoned()) return;
  *cell = trim_white_space(restaurant_id);
}

std::optional<std::uint16_t> mesh_server_port(MeshServerState& state) {
  auto slot = state.running_hub.lock();
  if (slot.poisoned() || !slot->current) return std::nullopt;
  return slot->current->port;
}

}  // namespace tamrix::mesh
