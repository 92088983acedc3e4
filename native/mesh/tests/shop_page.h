// One terminal's page, as the shop's simulator keeps it: the rows of its own database (orders,
// order_items and the sync_queue of changes not yet sent) and the page's writers over them, one
// function per writer of web/src/billing and web/src/print, each doing to the rows exactly what
// the page does (the queued rows with their payload keys, starting points and `base_columns`, the
// lines it destroys, the checks that make it refuse). What the page does that the books do not
// depend on (toasts, screens, stock, audit, tables) is left out.
//
// The hub's own terminal keeps no rows of its own: its page writes the hub's database. The shop
// loads that database into a PageRows, runs the same writer and writes the difference back
// (shop_sim.cpp), so one writer serves every terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrix::mesh::sim {

using json = nlohmann::json;

// The shop's one clock. Every read moves it on by a millisecond, so no two stamps are alike; the
// simulation moves it on further between steps.
class ShopClock {
 public:
  explicit ShopClock(std::int64_t start = 0) : now_(start) {}
  std::int64_t now() { return now_++; }
  std::int64_t peek() const { return now_; }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::int64_t now_;
};

// Ids, as the page makes them (UUIDs), from a seed: a step's ids come from the step's own seed, so
// dropping another step while shrinking a replay leaves them as they were.
class ShopIds {
 public:
  explicit ShopIds(std::uint64_t seed) : state_(seed) {}
  std::string uuid();
  // 12 hex digits, as a settle id's random part.
  std::string hex12();
  std::uint64_t next();

 private:
  std::uint64_t state_;
};

// A queued row of the page's sync_queue, its payload kept parsed.
struct QueueRow {
  std::string id;
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  json payload = json::object();
  std::int64_t created_at = 0;
  bool synced = false;
};

// The rows of one terminal's database the exchange is about.
struct PageRows {
  std::map<std::string, json> orders;  // every order, deleted ones too
  std::map<std::string, json> lines;   // every line; one the page removed is gone from here
  std::map<std::string, std::int64_t> line_rowids;
  std::vector<QueueRow> queue;         // in the order written (rowid)
  std::int64_t next_rowid = 1;

  const json* order(const std::string& id) const;
  const json* line(const std::string& id) const;
  // `find` of the page's data bridge: the row unless it is soft-deleted.
  const json* find_order(const std::string& id) const;
  // storedLinesOf: the order's lines, deleted ones left out, in rowid order.
  std::vector<const json*> stored_lines(const std::string& order_id) const;
  void put_line(json line);
  void destroy_line(const std::string& id);
  std::vector<const QueueRow*> unsynced() const;
};

// A line handed to the writers (the page's LineInput).
struct LineInput {
  std::string id;  // empty, or "cart_…" for a line the cart made
  std::string menu_item_id;
  std::string name;
  double price = 0;
  double quantity = 0;
  json notes = nullptr;
  json kot_printed = false;
  json printed_quantity = nullptr;
  json kot_status = nullptr;
};

// Who acts and with what: the terminal's rows, the shop's clock, the step's ids.
struct PageContext {
  PageRows& rows;
  ShopClock& clock;
  ShopIds& ids;
  std::string terminal;     // this terminal's name ("Terminal B")
  std::string cashier;      // who is signed in ("Bina")
  int& order_sequence;      // this terminal's numbers of the day
  std::string restaurant = "R1";
  // The next release's wire format: queued updates keep `base_columns` (see prepare_sync_row).
  bool keeps_column_starts = true;

  std::string acted_here() const { return cashier + " on " + terminal; }
};

// A writer that refused, as the page's does by throwing: nothing was written.
struct Refusal {
  std::string reason;
};
using WriteOutcome = std::optional<Refusal>;

// ---- helpers every part of the simulator reads rows with ---------------------------------------
double amount(const json& value);                 // Number() of a stored value; not finite → 0
json js_number(double value);                      // a number as JSON.stringify writes it
const json& value_of(const json& row, const std::string& column);  // null when absent
std::string text(const json& value);               // '' for null and absent
std::string text_of(const json& row, const char* column);
double amount_of(const json& row, const char* column);
bool is_removed(const json& row);                  // deleted_at set
double round2(double value);
double lines_subtotal(const std::vector<const json*>& lines);
// computeOrderTotals / orderTotalsFromLines of web/src/model/gstCalculator.ts.
struct Totals {
  double subtotal = 0;
  double gst_amount = 0;
  double discount_amount = 0;
  double total_amount = 0;
};
Totals compute_order_totals(double subtotal, double rate, double discount, const std::string& mode);
Totals order_totals_from_lines(const json& order, const std::vector<const json*>& lines);
double kitchen_quantity(const json& line);
// mergedLineId of web/src/model/mergedLineId.ts.
std::string merged_line_id(const std::string& into, const std::string& source);

// A new row of `table` ("orders" or "order_items"): every column, at what the table fills in.
json new_row(const std::string& table);

inline const std::set<std::string>& live_statuses() {
  static const std::set<std::string> statuses = {"ACTIVE", "BILLED", "ON_HOLD", "PENDING_ACCEPTANCE"};
  return statuses;
}
inline bool is_live(const json& order) { return live_statuses().count(text_of(order, "status")) != 0; }

// ---- the page's writers ---------------------------------------------------------------------------
// Each names the page function it mirrors; `ctx.rows` is changed as that function changes the
// terminal's database.

struct NewOrder {
  std::string table_id;
  std::string table_name;
  std::vector<LineInput> items;
  double gst_rate = 5;
};
// createOrder (billing/orders/orderCreation.ts), as the cart store calls it: joins the table's live
// order when there is one. Answers the order the lines went on.
std::string create_order(PageContext& ctx, const NewOrder& input,
                         const std::function<void(PageContext&)>& also_write = nullptr);

// addItems (orderCreation.ts).
void add_items(PageContext& ctx, const std::string& order_id, const std::vector<LineInput>& lines);

// The lines one cart changed since its last write-back (orderLines.ts CartEdits).
struct CartEdits {
  std::vector<std::string> changed;
  std::vector<std::string> removed;
  std::map<std::string, double> started_from;
};
// syncItems (orderCreation.ts): the cart store's write-back of a dish added, raised, lowered,
// noted or removed.
WriteOutcome sync_items(PageContext& ctx, const std::string& order_id, const std::vector<LineInput>& cart,
                        const std::optional<CartEdits>& edits);
// The cart of a stored order, as the cart store shows it (toLineInput of its lines).
std::vector<LineInput> cart_of(const PageRows& rows, const std::string& order_id);

// mergeIncomingOrderIntoActiveTab (orderCreation.ts) as the billing screen calls it
// (billing/cart/tableOrders.ts: keepKitchenState).
WriteOutcome merge_into_open_order(PageContext& ctx, const std::string& incoming_id, const std::string& active_id);

// changeTable (billing/orders/orderMoves.ts).
WriteOutcome change_table(PageContext& ctx, const std::string& order_id, const std::string& table_id,
                          const std::string& table_name);

struct SplitLine {
  std::string id;
  double quantity = 0;
};
// splitBill (orderMoves.ts). Answers the new order's id.
WriteOutcome split_bill(PageContext& ctx, const std::string& parent_id, const std::vector<SplitLine>& lines,
                        std::string* child_id = nullptr);

// settleOrder (billing/settlement/settlementFlow.ts) → updateStatus(PAID, settleOnce, payment)
// (orderSettlement.ts).
WriteOutcome settle_order(PageContext& ctx, const std::string& order_id, const std::string& mode);
// updateStatus(CANCELLED) (orderSettlement.ts), as the floor and the billing screen cancel a bill.
WriteOutcome cancel_order(PageContext& ctx, const std::string& order_id);
// applyCustomDiscount (orderSettlement.ts), a rupee discount.
WriteOutcome apply_custom_discount(PageContext& ctx, const std::string& order_id, double value);
// updateSettledOrder (orderSettlement.ts): Edit Bill by a manager, with the total it was opened at.
WriteOutcome update_settled_order(PageContext& ctx, const std::string& order_id, const std::vector<LineInput>& items,
                                  double edited_from_total);
// handBackSecondPayment (billing/orders/secondPaymentHandBack.ts).
WriteOutcome hand_back_second_payment(PageContext& ctx, const std::string& record_id);
// writeKotMarks (print/printMarks.ts) after a full kitchen ticket (no snapshot).
WriteOutcome write_kot_marks(PageContext& ctx, const std::string& order_id);

// A notice of lines left off a settled bill (sync/syncLinks.ts UnbilledLineNotice).
struct UnbilledNotice {
  std::string id;
  std::string order_id;
  std::optional<double> quantity;
  std::optional<double> printed_quantity;
  std::vector<std::string> queue_row_ids;
};
// billLinesOfOrder (billing/orders/unbilledLines.ts): the lines billed on a new order of the table.
// `taken_off`: the hub took them off already (its own page's notes). `also_write` joins the write.
// Answers whether anything was billed.
bool bill_lines_of_order(PageContext& ctx, const std::string& order_id, const std::vector<UnbilledNotice>& notices,
                         bool taken_off, const std::function<void(PageContext&)>& also_write);

// prepareSyncRow (sync/syncRows.ts) with the next release's `base_columns`: `before` is the row
// as read before the change when the page's record remembers it (prepareUpdate,
// prepareColumnChange); a record that does not (a plain object, a fetched row) keeps none.
void prepare_sync_row(PageContext& ctx, const std::string& entity_type, const std::string& operation,
                      const json& record, const std::vector<std::string>& keys, const json& values,
                      std::int64_t at, const json* before);

}  // namespace tamrix::mesh::sim
