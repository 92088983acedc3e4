/*
 * Turns SQLite failures into DatabaseError values and gives each kind its shown text, with
 * validation, unauthorized and busy messages left unprefixed.
 */
#include "core/database_error.h"

#include <sqlite3.h>

namespace tamrix::core {

// Call right after the failure: a later call on the same connection replaces SQLite's message.
DatabaseError DatabaseError::from_sqlite(sqlite3* db, int result_code) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  if (text == nullptr || *text == '\0') return from_sqlite_code(result_code);
  return sqlite(text);
}

DatabaseError DatabaseError::from_sqlite_code(int result_code) {
  return sqlite(sqlite3_errstr(result_code));
}

std::string DatabaseError::shown() const {
  switch (kind) {
    case Kind::Sqlite: return "Database error: " + message;
    case Kind::Serialization: return "Serialization error: " + message;
    case Kind::Io: return "I/O error: " + message;
    case Kind::Validation:
    case Kind::Unauthorized:
    case Kind::Busy: break;
  }
  return message;
}

}  // namespace tamrix::core
