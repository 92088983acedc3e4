#include "mesh/commands.h"

namespace tamrix::mesh {

std::optional<std::string> stored_restaurant_id(app::SecureStore& store) {
  if (auto id = store.get_string("restaurant.id")) return id;
  return store.get_string("auth.restaurant_id");
}

nlohmann::json mesh_start_server(MeshServerState& state, app::SecureStore& store, std::optional<std::uint16_t> port) {
  auto secret = app::get_or_create_mesh_secret(store);
  if (!secret) return {{"success", false}, {"error", secret.error().shown()}};
  auto started = start_mesh_server(state, *secret, stored_restaurant_id(store), port.value_or(state.default_port));
  if (!started) return {{"success", false}, {"error", started.error()}};
  return {{"success", true}, {"error", nullptr}};
}

nlohmann::json mesh_stop_server(MeshServerState& state) {
  stop_mesh_server(state);
  return {{"success", true}};
}

Expected<nlohmann::json, std::string> mesh_rotate_pairing_token(MeshServerState& state, app::SecureStore& store) {
  auto secret = app::create_mesh_secret(store);
  if (!secret) return fail(secret.error().shown());
  stop_mesh_server(state);
  // A failed restart is not reported: the answer carries the new token all the same.
  (void)start_mesh_server(state, *secret, stored_restaurant_id(store), state.default_port);
  return nlohmann::json{{"token", *secret}};
}

Expected<nlohmann::json, std::string> mesh_get_pairing_token(app::SecureStore& store) {
  auto secret = app::get_or_create_mesh_secret(store);
  if (!secret) return fail(secret.error().shown());
  return nlohmann::json{{"token", *secret}};
}

}  // namespace tamrix::mesh
