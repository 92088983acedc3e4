// Events for the page: the host sends each one to every window. Background work never waits
// on the page or learns whether it listened, so emit reports nothing back.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tamrix::net {

struct EventEmitter {
  virtual ~EventEmitter() = default;
  // Implementations swallow their own send failures.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace tamrix::net
