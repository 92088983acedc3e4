// What the hub's commands need of the program's key-value store, which lives above the hub:
// the pairing secret and the stored texts naming the restaurant it serves. The program's store
// implements it, so the hub never reaches into the program.
#pragma once

#include <optional>
#include <string>

#include "base/expected.h"

namespace tamrix::mesh {

class HubStore {
 public:
  virtual ~HubStore() = default;

  // The stored pairing secret, made and stored first when there is none usable. Callers racing
  // on first use all get the same secret. Fails with the store's text.
  virtual Expected<std::string, std::string> pairing_secret() = 0;
  // Always makes, stores and answers a new pairing secret. Fails with the store's text.
  virtual Expected<std::string, std::string> new_pairing_secret() = 0;
  // The value under `key` when it is a text; none for an absent key, another type or any error.
  virtual std::optional<std::string> get_string(const std::string& key) = 0;
};

}  // namespace tamrix::mesh
