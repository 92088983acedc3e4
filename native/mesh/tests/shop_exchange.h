// A terminal's side of the LAN exchange, as web/src/sync/localSyncService.ts does it: the push
// body built from the unsent queue (pushQueuedOrders), what the hub's answer makes of the queue and
// what the cashier is told (takePushAnswer), and how pulled rows are stored (storePulledRows). The
// shop (shop_sim.cpp) carries the bodies to the hub in-process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shop_page.h"

namespace tamrix::mesh::sim {

// What a terminal's page keeps of the exchange besides its rows.
struct ExchangeState {
  // "tamrix.last_mesh_sync": the pull cursor.
  std::string since = "0";
  // What the hub last said of the exchange it takes (0: an answer that said nothing of it); none
  // until it answered anything.
  std::optional<int> hub_exchange;
  // "tamrix.lan_sent_changes" (sync/sentHere.ts): of each order and line, when the newest change
  // made here and taken by the hub was made, and for an order the table its newest move named.
  struct SentChange {
    std::int64_t at = 0;
    std::optional<std::string> table;
  };
  std::map<std::string, SentChange> sent_here;
  // "tamrix.announced_paid_twice".
  std::set<std::string> announced_paid_twice;
  // The orders and lines the exchange under way has told its cashier of from its push's answer.
  std::set<std::string> told_by_this_push;
  // A terminal of the previous release: it sends no starting points, settle ids, billed lines or
  // who closed an order, nor the header that says it bills the lines the answer names.
  bool previous_release = false;
};

// What a cashier was told, as the simulator keeps it: which verdict, of which order and line.
struct Notice {
  std::string kind;  // the answer's member ("paidLinesKept", …) or the page's notice at a pull
  std::string order_id;
  std::string line_id;
  std::string detail;
};

// One push as pushQueuedOrders sends it.
struct PushBody {
  json body;                          // {"orders": [...], "orderItems": [...]}
  std::vector<std::string> queue_ids;  // the unsent queue rows it was read from
  bool bills_unbilled = true;         // the X-Mesh-Bills-Unbilled header
  bool empty() const { return body["orders"].empty() && body["orderItems"].empty(); }
};

// startingPoints / pushedColumnStarts / forHubOfExchange of sync/crossedChanges.ts and
// sync/columnStarts.ts, with the rest of pushQueuedOrders: the body for a hub of `exchange`.
PushBody build_push_body(const PageRows& rows, const std::vector<QueueRow>& queued, const std::string& terminal,
                         const std::string& restaurant, int exchange, bool previous_release);

// What the page does once the pull is stored: bill the lines the hub left off a settled bill.
struct AfterPull {
  std::vector<UnbilledNotice> unbilled;
};

// takePushAnswer: the queue rows of what the hub took are done with, the notices the cashier gets.
// A terminal of the previous release marks every pushed row done and bills nothing itself.
void take_push_answer(PageContext& ctx, ExchangeState& state, const PushBody& push, const json& answer,
                      std::vector<Notice>& told, AfterPull& after);

// storePulledRows, with announcePaidTwice after it. Answers whether every row was taken (the cursor
// moves on only then).
bool store_pulled_rows(PageContext& ctx, ExchangeState& state, const json& orders, const json& items,
                       std::vector<Notice>& told);

// announcePaidTwice (sync/lanSettleNotices.ts): the second payments this terminal's cashier is told
// of, once each; a notice per record she took or whose first payment she took.
void announce_paid_twice(PageContext& ctx, ExchangeState& state, std::vector<Notice>& told);

// billUnbilledLines (billing/orders/unbilledLines.ts), after the pull.
void bill_unbilled_lines(PageContext& ctx, const std::vector<UnbilledNotice>& lines);

}  // namespace tamrix::mesh::sim
