// The error value of the database engine and of the backup code that uses its connection.
#pragma once

#include <string>

#include "base/expected.h"

struct sqlite3;

namespace tamrix::core {

struct DatabaseError {
  enum class Kind { Validation, Unauthorized, Sqlite, Serialization, Io, Busy };

  Kind kind = Kind::Validation;
  std::string message;  // the bare text; shown() adds the kind's prefix

  static DatabaseError validation(std::string message) { return {Kind::Validation, std::move(message)}; }
  static DatabaseError unauthorized(std::string message) { return {Kind::Unauthorized, std::move(message)}; }
  static DatabaseError sqlite(std::string message) { return {Kind::Sqlite, std::move(message)}; }
  static DatabaseError serialization(std::string message) { return {Kind::Serialization, std::move(message)}; }
  static DatabaseError io(std::string message) { return {Kind::Io, std::move(message)}; }
  // Another caller's transaction held the connection past the wait.
  static DatabaseError busy(std::string message) { return {Kind::Busy, std::move(message)}; }

  // SQLite's message for the connection's last failure, else the result code's description.
  static DatabaseError from_sqlite(sqlite3* db, int result_code);
  static DatabaseError from_sqlite_code(int result_code);

  // The text the page sees: "Database error: ...", "Serialization error: ...", "I/O error: ...",
  // or the message unchanged for Validation, Unauthorized and Busy.
  std::string shown() const;
};

template <class T>
using DbResult = Expected<T, DatabaseError>;
using DbStatus = Expected<void, DatabaseError>;

// Fixed messages shared by several operations.
inline constexpr const char* kMutexPoisoned = "Database mutex poisoned";
inline constexpr const char* kNotInitialized = "Database not initialized";

}  // namespace tamrix::core
