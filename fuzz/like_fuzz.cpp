// A search box's LIKE is answered on our connections by our own matcher; SQLite's LIKE on a plain
// connection is the reference. Any pattern, text and escape character must get the same answer
// (match, no match, NULL or the same error) from both.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/sqlite_handle.h"

namespace {

using tamrix::core::Connection;

// Aborting is what makes libFuzzer report the current input as a finding.
[[noreturn]] void fault(const std::string& detail) {
  std::fprintf(stderr, "like_fuzz: %s\n", detail.c_str());
  std::abort();
}

// Opened through open_connection, which is what brings in our matcher. The static keeps one
// connection for all inputs.
Connection& checked() {
  static Connection connection = [] {
    auto opened = tamrix::core::open_connection(":memory:");
    if (!opened) fault("cannot open the checked connection: " + opened.error().shown());
    return std::move(*opened);
  }();
  return connection;
}

// Opened directly with SQLite and not through open_connection, so LIKE stays the built-in one.
// Otherwise the matcher would be compared with itself.
Connection& plain() {
  static Connection connection = [] {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fault("cannot open SQLite");
    return Connection(raw);
  }();
  return connection;
}

// Turns every outcome into text so that two connections can be compared with one string test. A
// null `escape` leaves the ESCAPE clause out, while an empty string keeps it. Texts are bound with
// their length, so quotes and zero bytes arrive unchanged.
std::string answer(sqlite3* db, const std::string& text, const std::string& pattern, const std::string* escape) {
  sqlite3_stmt* raw = nullptr;
  const char* sql = escape ? "SELECT ?1 LIKE ?2 ESCAPE ?3" : "SELECT ?1 LIKE ?2";
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) fault(sqlite3_errmsg(db));
  tamrix::core::Statement stmt(raw);
  sqlite3_bind_text(raw, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(raw, 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  if (escape) sqlite3_bind_text(raw, 3, escape->data(), static_cast<int>(escape->size()), SQLITE_TRANSIENT);
  // This SELECT yields one row unless evaluation fails, as with an escape longer than one
  // character. That error is an answer to compare, not a fault.
  if (sqlite3_step(raw) != SQLITE_ROW) return std::string("error: ") + sqlite3_errmsg(db);
  if (sqlite3_column_type(raw, 0) == SQLITE_NULL) return "NULL";
  return std::to_string(sqlite3_column_int(raw, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool with_escape = input.ConsumeBool();
  // Up to three bytes, which covers an empty escape, a single character and one that is too long.
  const std::string escape = input.ConsumeRandomLengthString(3);
  const std::string pattern = input.ConsumeRandomLengthString(40);
  const std::string text = input.ConsumeRemainingBytesAsString();
  // The escape is drawn from the input even when it goes unused.
  const std::string* given = with_escape ? &escape : nullptr;
  const std::string ours = answer(checked().get(), text, pattern, given);
  const std::string theirs = answer(plain().get(), text, pattern, given);
  if (ours != theirs) {
    fault("'" + text + "' LIKE '" + pattern + "'" + (given ? " ESCAPE '" + escape + "'" : "") + ": " + ours +
          " here, " + theirs + " from SQLite");
  }
  return 0;
}
