/*
 * Answers the commands that start and stop the hub and that read or rotate its pairing secret,
 * with JSON for the caller. Start, stop and rotation hold the lifecycle lock from first to last,
 * so the secret taken from the store is still the current one when the server gets it.
 */
#include "mesh/commands.h"

namespace tamrix::mesh {

std::optional<std::string> stored_restaurant_id(HubStore& store) {
  if (auto id = store.get_string("restaurant.id")) return id;
  return store.get_string("auth.restaurant_id");
}

nlohmann::json mesh_start_server(MeshServerState& state, HubStore& store, std::optional<std::uint16_t> port) {
  const std::lock_guard serialised(state.lifecycle);
  auto secret = store.pairing_secret();
  if (!secret) return {{"success", false}, {"error", secret.error()}};
  auto started = start_mesh_server(state, *secret, stored_restaurant_id(store), port.value_or(state.default_port));
  if (!started) return {{"success", false}, {"error", started.error()}};
  return {{"success", true}, {"error", nullptr}};
}

nlohmann::json mesh_stop_server(MeshServerState& state) {
  const std::lock_guard serialised(state.lifecycle);
  stop_mesh_server(state);
  return {{"success", true}};
}

Expected<nlohmann::json, std::string> mesh_rotate_pairing_token(MeshServerState& state, HubStore& store) {
  const std::lock_guard serialised(state.lifecycle);
  // Made before anything is stopped: if this fails, the running server and its token stay as they
  // were.
  auto secret = store.new_pairing_secret();
  if (!secret) return fail(secret.error());
  // start_mesh_server leaves a running server on its port, so only a stop first lets the hub come
  // back on default_port.
  stop_mesh_server(state);
  // A failed restart is not reported: the answer carries the new token all the same.
  (void)start_mesh_server(state, *secret, stored_restaurant_id(store), state.default_port);
  return nlohmann::json{{"token", *secret}};
}

Expected<nlohmann::json, std::string> mesh_get_pairing_token(HubStore& store) {
  auto secret = store.pairing_secret();
  if (!secret) return fail(secret.error());
  return nlohmann::json{{"token", *secret}};
}

}  // namespace tamrix::mesh
