// Key-value store commands. The page may only touch its allow-listed keys, and the LAN hub's
// active restaurant follows "restaurant.id", else "auth.restaurant_id".
#include "app/src/command_support.h"
#include "mesh/server_state.h"

namespace tamrix::app::commands {

namespace {

bool is_restaurant_key(std::string_view key) { return key == "auth.restaurant_id" || key == "restaurant.id"; }

std::string unauthorized(const std::string& key) { return "Unauthorized store key: " + key; }

}  // namespace

void store_get(const Call& call) {
  auto key = call.args.text("key");
  if (!key) return call.reject_argument(key.error());
  auto value = get_allowed_store_value(*call.state->store, *key);
  if (!value) return call.respond.reject(value.error().shown());
  call.respond.resolve(value->value_or(nlohmann::json(nullptr)));
}

void store_set(const Call& call) {
  auto key = call.args.text("key");
  if (!key) return call.reject_argument(key.error());
  auto value = call.args.value("value");
  if (!value) return call.reject_argument(value.error());
  if (!is_allowed_store_key(*key)) return call.respond.reject(unauthorized(*key));

  // The hub's copy is taken before the store owns the value; the store's lock is released
  // before the hub's is taken.
  const std::string hub_id = value->is_string() ? value->get<std::string>() : std::string();
  if (auto stored = call.state->store->set(*key, std::move(*value)); !stored) {
    return call.respond.reject(stored.error().shown());
  }
  if (is_restaurant_key(*key)) mesh::hub_restaurant_id(*call.state->mesh_state, hub_id);
  call.respond.resolve(nlohmann::json(true));
}

void store_delete(const Call& call) {
  auto key = call.args.text("key");
  if (!key) return call.reject_argument(key.error());
  if (!is_allowed_store_key(*key)) return call.respond.reject(unauthorized(*key));

  SecureStore& store = *call.state->store;
  if (auto removed = store.remove(*key); !removed) return call.respond.reject(removed.error().shown());
  if (is_restaurant_key(*key)) {
    // The other key is kept: the hub follows whichever of the two still holds a text.
    std::optional<std::string> remaining = store.get_string("restaurant.id");
    if (!remaining) remaining = store.get_string("auth.restaurant_id");
    mesh::hub_restaurant_id(*call.state->mesh_state, remaining.value_or(std::string()));
  }
  call.respond.resolve(nlohmann::json(true));
}

}  // namespace tamrix::app::commands
