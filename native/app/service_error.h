// The error value of the key-value store, the boot watchdog, the URL checks and the outbound
// requests. Each kind reaches the user through shown().
#pragma once

#include <string>
#include <utility>

#include "base/expected.h"

namespace tamrix::app {

struct ServiceError {
  enum class Kind { Message, Lock, Io, Serialization, Http, Database };

  Kind kind = Kind::Message;
  std::string message;  // the bare text; shown() adds the kind's prefix

  static ServiceError plain(std::string text) { return {Kind::Message, std::move(text)}; }
  static ServiceError lock(std::string text) { return {Kind::Lock, std::move(text)}; }
  static ServiceError io(std::string cause) { return {Kind::Io, std::move(cause)}; }
  static ServiceError serialization(std::string cause) { return {Kind::Serialization, std::move(cause)}; }
  static ServiceError http(std::string cause) { return {Kind::Http, std::move(cause)}; }
  static ServiceError database(std::string cause) { return {Kind::Database, std::move(cause)}; }

  std::string shown() const {
    switch (kind) {
      case Kind::Message:
      case Kind::Lock:
        return message;
      case Kind::Io:
        return "I/O error: " + message;
      case Kind::Serialization:
        return "Serialization error: " + message;
      case Kind::Http:
        return "HTTP error: " + message;
      case Kind::Database:
        return "Database error: " + message;
    }
    return message;
  }
};

template <class T>
using ServiceResult = Expected<T, ServiceError>;
using ServiceStatus = Expected<void, ServiceError>;

}  // namespace tamrix::app
