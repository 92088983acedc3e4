#include "core/write.h"

namespace tamrix::core {

// Placeholder bodies; the write statements replace them.
DbResult<nlohmann::json> build_insert_sql(sqlite3*, std::string_view, const nlohmann::json&, const ColumnSet&) {
  return fail(DatabaseError::validation("not built"));
}
DbResult<nlohmann::json> build_update_sql(sqlite3*, std::string_view, const nlohmann::json&, const nlohmann::json&,
                                          const ColumnSet&) {
  return fail(DatabaseError::validation("not built"));
}
DbResult<bool> build_delete_sql(sqlite3*, std::string_view, const nlohmann::json&, bool) {
  return fail(DatabaseError::validation("not built"));
}
std::vector<std::string> upsert_set_list(const std::vector<std::string>&) { return {}; }
DbResult<std::vector<BatchOperation>> decode_batch_operations(const nlohmann::json&) {
  return std::vector<BatchOperation>{};
}
DbResult<bool> run_batch(sqlite3*, const std::vector<BatchOperation>&, const ColumnLookup&) {
  return fail(DatabaseError::validation("not built"));
}

}  // namespace tamrix::core
