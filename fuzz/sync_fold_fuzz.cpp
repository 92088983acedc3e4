// Pending sync rows with arbitrary operations and payloads (among them payloads nested far past
// any parser's comfort) go through the migrations that merge each entity's pending rows, as
// every start and every restore runs them. Beyond not crashing: no entity loses its last
// pending row, none gains rows, and a second run changes nothing.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "core/migrations.h"
#include "core/schema.h"
#include "core/sqlite_handle.h"

namespace {

using tamrix::core::Connection;
using tamrix::core::SqlValue;

// Aborts rather than returning an error, because the fuzzer keeps an input only when the process
// dies on it.
[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "sync_fold_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

// One in-memory database serves every input of the process: the schema and the first migration run
// are paid for once, on the first call. Rows therefore outlive an input unless the caller clears
// them.
Connection& scratch() {
  static Connection connection = [] {
    auto opened = tamrix::core::open_connection(":memory:");
    if (!opened) fault("cannot open the scratch database", opened.error().shown());
    if (auto done = tamrix::core::exec_batch(opened->get(), tamrix::core::SCHEMA_V12); !done) {
      fault("cannot create the schema", done.error().shown());
    }
    (void)tamrix::core::run_migrations(opened->get());
    // `*opened` is an lvalue inside the result object, so the move is needed to hand ownership of
    // the connection to the static.
    return std::move(*opened);
  }();
  return connection;
}

std::string payload(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {  // nested arrays or objects, around the limit, now and then far past it
      // About one input in eight goes deep. When the bytes run out, each range yields its minimum,
      // so an exhausted input gets depth 1000.
      const size_t depth = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegralInRange<size_t>(1000, 150000)
                                                                : in.ConsumeIntegralInRange<size_t>(1, 200);
      const bool objects = in.ConsumeBool();
      std::string text;
      // An object level costs six bytes, five to open and one to close, so depth 150000 needs
      // about 900 kB. Array levels take only two.
      text.reserve(depth * 6);
      for (size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
      // The innermost value keeps the objects well formed: depth 2 gives {"a":{"a":1}}.
      text += "1";
      for (size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
      return text;
    }
    // The random text is not escaped, so a quote or brace in it can break the JSON; such payloads
    // are wanted too.
    case 1: return "{\"" + in.ConsumeRandomLengthString(8) + "\":" + in.ConsumeRandomLengthString(32) + "}";
    case 2: return "{\"status\":\"" + in.ConsumeRandomLengthString(8) + "\",\"n\":" +
                   std::to_string(in.ConsumeIntegral<int>()) + "}";
    default: return in.ConsumeRandomLengthString(256);
  }
}

// Pending rows per (entity type, entity id), and every row as text, in rowid order.
struct Queue {
  std::map<std::string, int> pending;
  std::string rows;
};

Queue read_queue(sqlite3* db) {
  Queue queue;
  auto stmt = tamrix::core::prepare(
      db, "SELECT entity_type || '/' || entity_id, synced, operation, payload FROM sync_queue ORDER BY rowid");
  if (!stmt) fault("cannot read the queue", stmt.error().shown());
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
    // SQL NULL comes back as a null pointer, which std::string must not be built from, hence the
    // marker text.
    const auto text = [&](int column) {
      const unsigned char* value = sqlite3_column_text(stmt->get(), column);
      return value == nullptr ? std::string("<null>") : std::string(reinterpret_cast<const char*>(value));
    };
    // Synced rows are left out of the counts but still go into the text below.
    if (sqlite3_column_int(stmt->get(), 1) == 0) ++queue.pending[text(0)];
    queue.rows += text(0) + "|" + text(2) + "|" + text(3) + "\n";
  }
  return queue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // The connection is shared between inputs, so the queue is emptied before new rows go in.
  sqlite3* db = scratch().get();
  (void)tamrix::core::exec_batch(db, "DELETE FROM sync_queue");
  FuzzedDataProvider in(data, size);
  static const char* kTypes[] = {"orders", "order_items", "customers"};
  static const char* kOperations[] = {"CREATE", "UPDATE", "DELETE", "UPSERT"};
  // Three types and two ids make six possible entities, so up to six rows often collide on one and
  // give the merge work.
  const int rows = in.ConsumeIntegralInRange(1, 6);
  for (int i = 0; i < rows; ++i) {
    auto stmt = tamrix::core::prepare(db,
                                      "INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, "
                                      "created_at, synced) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) fault("cannot prepare the insert", stmt.error().shown());
    // Braced initialisers are evaluated left to right, so the input bytes are spent in a fixed
    // order. The index ranges must follow the array sizes above.
    const std::vector<SqlValue> values = {
        SqlValue("q" + std::to_string(i)),
        SqlValue(std::string(kTypes[in.ConsumeIntegralInRange(0, 2)])),
        SqlValue(std::string(in.ConsumeBool() ? "e1" : "e2")),
        SqlValue(std::string(kOperations[in.ConsumeIntegralInRange(0, 3)])),
        SqlValue(payload(in)),
        SqlValue(std::int64_t{i}),
        SqlValue(std::int64_t{in.ConsumeIntegralInRange(0, 4) == 0 ? 1 : 0}),
    };
    if (!tamrix::core::bind_all(db, stmt->get(), values) || !tamrix::core::run_to_completion(db, stmt->get())) {
      fault("cannot insert a row", "");
    }
  }
  const Queue before = read_queue(db);
  (void)tamrix::core::run_migrations(db);
  const Queue after = read_queue(db);
  // An entity with three pending rows may end with one to three; zero or four is a fault. Payloads
  // are not compared, since merging may rewrite them.
  for (const auto& [entity, count] : before.pending) {
    const auto found = after.pending.find(entity);
    if (found == after.pending.end() || found->second < 1) fault("an entity lost every pending row", entity);
    if (found->second > count) fault("an entity gained pending rows", entity);
  }
  // Each earlier entity was found above, so a differing size can only mean a new one.
  if (after.pending.size() != before.pending.size()) fault("pending entities appeared", after.rows);
  (void)tamrix::core::run_migrations(db);
  // Compares the full text, so a rewritten payload or changed order counts even when the row
  // counts match.
  if (read_queue(db).rows != after.rows) fault("a second run changed the queue", after.rows);
  return 0;
}
