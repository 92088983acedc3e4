// The bodies of the hub's commands, answering the JSON the page receives. The command router
// decodes the arguments and turns an error text into a rejection of the page's call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "mesh/hub_store.h"
#include "mesh/server_state.h"

namespace tamrix::mesh {

// The restaurant the hub serves according to the store: "restaurant.id" when it holds a text
// (an empty one included), else "auth.restaurant_id" when that does, else none.
std::optional<std::string> stored_restaurant_id(HubStore& store);

// Starts the hub on `port` (the state's default port when none) with the stored pairing secret,
// made and stored first when there is none usable. {success, error}.
nlohmann::json mesh_start_server(MeshServerState& state, HubStore& store, std::optional<std::uint16_t> port);

// Stops the hub; always {"success": true}.
nlohmann::json mesh_stop_server(MeshServerState& state);

// Stores a new pairing secret and restarts the hub with it on the default port (whatever it ran
// on, and also when it did not run). {token}; the error is the store's text.
Expected<nlohmann::json, std::string> mesh_rotate_pairing_token(MeshServerState& state, HubStore& store);

// The stored pairing secret, made and stored first when there is none usable. {token}.
Expected<nlohmann::json, std::string> mesh_get_pairing_token(HubStore& store);

}  // namespace tamrix::mesh
