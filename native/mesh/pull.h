// What the hub answers to a pull: the orders and items changed since a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "core/database.h"

namespace tamrix::mesh {

struct PulledRows {
  nlohmann::json orders = nlohmann::json::array();
  nlohmann::json order_items = nlohmann::json::array();
};

// The statements of a pull, for one restaurant or for all: the orders and the lines changed since
// a time (bound: since, since[, restaurant]) and the queue rows of lines removed since then
// (bound: since[, restaurant]).
struct PullStatements {
  std::string orders;
  std::string order_items;
  std::string removed_lines;
};
PullStatements pull_statements(bool for_one_restaurant);

// A line removed here (the hub's own page removed it, so only its queue rows are left), as it last
// read: what its queue rows carried, oldest first (a line created and removed while the cloud was
// away keeps its whole row in them), stamped removed at `at`. Every column a terminal needs to
// store it is there, never null.
nlohmann::json removed_line(const nlohmann::json& id, const nlohmann::json& restaurant_id, const nlohmann::json& order_id,
                            const nlohmann::json& at, const std::vector<nlohmann::json>& payloads);

// A text column of a stored queue row (its payload, its operation): the text, or a BLOB's bytes
// read as text (a page's write may store either), else empty. Never throws, whatever is stored.
std::string queued_text(const nlohmann::json& queue_row, const char* column);

// Rows with `updated_at` after `since`, soft-deleted ones included, in ascending `updated_at`;
// only the active restaurant's when one is set. The error is the engine's text.
Expected<PulledRows, std::string> read_pull_rows(core::Database& database, std::int64_t since,
                                                 const std::string& active_restaurant_id);

}  // namespace tamrix::mesh
