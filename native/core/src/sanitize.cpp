/*
 * Checks the names that go into SQL text and converts JSON values into the values bound to it. A
 * table name has to match a fixed list exactly, while a column name is rewritten to snake case,
 * checked byte by byte and returned in quotes. A refusal comes back as an error result that
 * repeats the refused name. The functions share constant lists and no changing state, so they can
 * be called in any order.
 */
#include "core/sanitize.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tamrix::core {

namespace {

// Every table of the schema except order_sequences, which only the raw path may reach.
constexpr std::array<std::string_view, 27> kAllowedTables = {
    "user", "session", "restaurants", "categories", "menu_items", "staff", "tables", "orders", "order_items",
    "inventory_items", "stock_transactions", "consumption_mappings", "customers", "loyalty_transactions",
    "feedback", "suppliers", "purchase_orders", "purchase_order_items", "campaigns", "sync_queue", "stock_takes",
    "stock_take_items", "stock_batches", "goods_received_notes", "supplier_item_prices", "audit_logs", "expenses",
};

// The tables that carry deleted_at.
constexpr std::array<std::string_view, 23> kSoftDeleteTables = {
    "staff", "tables", "orders", "categories", "menu_items", "order_items", "inventory_items",
    "stock_transactions", "consumption_mappings", "loyalty_transactions", "customers", "feedback", "suppliers",
    "purchase_orders", "purchase_order_items", "campaigns", "stock_takes", "stock_batches", "stock_take_items",
    "goods_received_notes", "supplier_item_prices", "audit_logs", "expenses",
};

// The match is exact and case matters: "orders" is found, "Orders" is not.
template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

DbStatus validate_table_name(std::string_view table) {
  if (contains(kAllowedTables, table)) return {};
  return fail(DatabaseError::validation("[Database] Unauthorized or invalid table: " + std::string(table)));
}

// An unknown table answers false just like a known one without the column, such as "user" or
// "sync_queue", so this does not replace validate_table_name.
bool supports_soft_delete(std::string_view table) { return contains(kSoftDeleteTables, table); }

// Each ASCII capital becomes an underscore and its small letter, even at the start: "createdAt"
// gives "created_at", "Name" gives "_name".
std::string to_snake_case(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

DbResult<std::string> validate_identifier(std::string_view identifier) {
  if (identifier.empty()) {
    return fail(DatabaseError::unauthorized("[Database Security] Invalid column or identifier: \"\""));
  }
  std::string converted = to_snake_case(identifier);
  // Quotes, blanks, dots and non-ASCII bytes all fail here, so the quoting below has nothing to
  // escape.
  if (!std::all_of(converted.begin(), converted.end(), is_word_byte)) {
    return fail(DatabaseError::unauthorized("[Database Security] Disallowed characters in SQL identifier: \"" +
                                            std::string(identifier) + "\""));
  }
  return "\"" + converted + "\"";
}

SqlValue json_to_sql_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return std::monostate{};
    case nlohmann::json::value_t::boolean: return std::int64_t{value.get<bool>() ? 1 : 0};
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // SQLite integers are signed 64-bit. 9223372036854775807 still fits; one more is passed on
      // as a double, which may round it.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::string: return value.get<std::string>();
    // Arrays and objects are stored as compact JSON text. The replace handler puts U+FFFD for
    // invalid UTF-8, where the default one would throw.
    default: return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace tamrix::core
