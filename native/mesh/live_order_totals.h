// After a push wrote orders or lines, each live order it touched is totalled again from its
// stored lines: the lines of two terminals merge row by row, while an order row is taken whole
// from whichever copy is newer, so its figures may count only one side's dishes.
#pragma once

#include <string>

#include <sqlite3.h>

#include "base/expected.h"
#include "core/write.h"
#include "mesh/protocol.h"

namespace tamrix::mesh {

// The order with this id, when it is stored, not deleted, in a live status (ACTIVE, BILLED,
// ON_HOLD, PENDING_ACCEPTANCE) and has at least one line that is not deleted: its subtotal, GST,
// discount and total become those of its lines at its own rate, discount and mode (an empty mode
// counts as after the discount). When the figures change they are written with an orders "UPDATE"
// queue row of the four, so the cloud receives them too, and the answer is true. Its `updated_at`
// stays: the figures follow from lines every terminal totals alike. Runs on the caller's open
// transaction.
Expected<bool, MeshError> recompute_live_order_totals(sqlite3* db, const std::string& order_id,
                                                      const core::ColumnSet& queue_columns,
                                                      const std::string& active_restaurant_id);

}  // namespace tamrix::mesh
