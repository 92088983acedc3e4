// Feeds arbitrary JSON through the options decoding and the two read statements: whatever the
// page sends, a read either answers or fails with a message, and never crashes or writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "core/database.h"
#include "core/query.h"

namespace {

using tamrix::core::Database;

// One scratch database for the whole run, with a few rows to match against.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrix-query-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    auto created = Database::create(dir_);
    if (!created) std::abort();
    db_ = *created;
    auto lock = db_->lock_connection();
    if (!lock) std::abort();
    const char* rows =
        "INSERT INTO menu_items (id, restaurant_id, category_id, name, price, is_available, deleted_at) VALUES"
        " ('m1','r1','c1','Paneer Tikka',220.0,1,NULL), ('m2','r1','c1','Combo 50% Off',150.0,1,NULL),"
        " ('m3','r2','c2','Combo 500',500.0,0,1700000000000);"
        "INSERT INTO sync_queue (id, restaurant_id, entity_type, entity_id, operation, payload, created_at)"
        " VALUES ('s1','r1','orders','o1','INSERT','{}',1);";
    if (!tamrix::core::exec_batch(lock->get(), rows)) std::abort();
  }
  ~Scratch() {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Database& db() { return *db_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Database> db_;
};

constexpr const char* kTables[] = {"menu_items", "sync_queue", "orders", "order_sequences"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  const nlohmann::json options =
      nlohmann::json::parse(data, data + size, /*callback=*/nullptr, /*allow_exceptions=*/false);
  if (options.is_discarded()) return 0;

  auto decoded = tamrix::core::decode_query_options(nlohmann::json{{"options", options}});
  if (!decoded) {
    if (decoded.error().message.empty()) std::abort();
    return 0;
  }
  const tamrix::core::QueryOptions query = decoded->value_or(tamrix::core::QueryOptions{});
  const std::string table = kTables[size % std::size(kTables)];

  auto rows = scratch.db().query(table, query);
  if (rows) {
    if (!rows->is_array()) std::abort();
    (void)rows->dump();  // every answer must be writable as JSON for the page
  } else if (rows.error().shown().empty()) {
    std::abort();
  }
  auto count = scratch.db().count(table, query);
  if (count && *count < 0) std::abort();
  // Without a filter or a limit, the count and the rows must agree.
  if (rows && count && query.where.is_null() && !query.limit && static_cast<std::int64_t>(rows->size()) != *count) {
    std::abort();
  }
  return 0;
}
