// The clearance check in front of the full wipe: a token proves the caller knew the current
// nonce and either the clearance salt or an elevated staff member's stored pin hash.
// None of these values (salt, nonce, token, pin hash) is ever written to a log.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrix::core {

// Built-in clearance salt, used when neither "PIN_SALT" nor "VITE_PIN_SALT" is set.
// The page's security module holds the same default; change both together.
inline constexpr std::string_view kBuiltInClearanceSalt = "TamrixClear@12";
static_assert(kBuiltInClearanceSalt.size() == 14);

// Tables emptied by the wipe, children before the tables they refer to.
inline constexpr std::array<std::string_view, 29> WIPE_ORDER = {
    "stock_take_items", "stock_takes",        "stock_batches",        "goods_received_notes",
    "supplier_item_prices", "audit_logs",     "campaigns",            "purchase_order_items",
    "purchase_orders",  "suppliers",          "feedback",             "loyalty_transactions",
    "customers",        "consumption_mappings", "stock_transactions", "inventory_items",
    "order_items",      "orders",             "tables",               "staff",
    "menu_items",       "categories",         "sync_queue",           "expenses",
    "order_sequences",  "user",               "session",              "restaurants",
    "unbilled_line_notices",
};

// "PIN_SALT" when set to valid UTF-8 (empty counts as set), else "VITE_PIN_SALT" by the same
// rule, else the built-in salt. Read afresh on every call.
std::string clearance_salt();

// Lower-case hex SHA-256 of the nonce followed directly by `secret`.
std::string clearance_token(std::string_view nonce, std::string_view secret);

// Byte-for-byte equality whose time does not depend on where the first difference lies.
bool tokens_match(std::string_view expected, std::string_view given);

// The `pin_hash` strings of the staff query's row objects, in row order; other rows give nothing.
std::vector<std::string> collect_pin_hashes(const nlohmann::json& rows);

}  // namespace tamrix::core
