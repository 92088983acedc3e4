// What the hub does with a push: the row checks, the restaurant guard, and the write of every
// row it does not hold yet, with a "CREATE" sync_queue row each. A large push is written in
// chunks of its own transactions so the page's calls go in between; to the peer it stays all or
// nothing, since a push that fails takes back what its earlier chunks wrote.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "base/poison_mutex.h"
#include "core/database.h"
#include "mesh/protocol.h"
#include "net/event_emitter.h"

namespace tamrix::mesh {

using PushRows = nlohmann::json::array_t;

// An object whose `id` is a text of 1 to 100 bytes, `total_amount` and `subtotal` absent, null
// or numbers, `status` absent, null or a text, and `billed_lines` absent, null or an array of
// objects with an `id` like the row's and a number `quantity`.
bool validate_push_order(const nlohmann::json& value);
// An object whose `id` and `order_id` are texts of 1 to 100 bytes, and `price` and `quantity`
// absent, null or numbers.
bool validate_push_order_item(const nlohmann::json& value);

// Passes every row while the hub serves no restaurant; otherwise refuses a row that names
// another restaurant as a non-empty text in `restaurant_id` or in `restaurantId` (the page's
// spelling, which the writer maps onto the same column).
bool passes_restaurant_guard(const nlohmann::json& row, std::string_view active_restaurant_id);

// How long a push waits for a transaction the page holds open on the shared connection.
inline constexpr std::chrono::milliseconds kOpenTransactionWait{2000};

// Hands the rows of one table to `visit` in order and stops at its first failure.
using PushRowVisitor = std::function<Expected<void, MeshError>(nlohmann::json& row)>;
using PushRowFeed = std::function<Expected<void, MeshError>(const PushRowVisitor& visit)>;

// A line, or the part of its quantity, left off a bill that was settled without it. `quantity` is
// how much of it is unbilled; `printed_quantity` how much of that the kitchen already had.
struct UnbilledLine {
  std::string id;
  std::string order_id;
  double quantity = 0;
  double printed_quantity = 0;
  // The line's restaurant, for the hub's own notices.
  std::string restaurant_id;
  // For a note that the same push sent again must not make twice: what names it.
  std::string notice_key;
};

// An order paid by two settles: the first stays on the order, the second is recorded as the order
// `duplicate_id`, marked `duplicate_of` the first.
struct PaidTwice {
  std::string order_id;
  std::string duplicate_id;
};

// A line of a bill settled before the push, whose pushed copy changed it: the paid copy was kept
// and stamped anew, so the sender takes it back at its next pull.
struct KeptPaidLine {
  std::string id;
  std::string order_id;
  // Of a line set back to what a settle billed: when the change set back was made (the held copy's
  // updated_at), so the terminal that made it knows it for its own.
  std::int64_t changed_at = 0;
};

// An order the hub's judgement names to one terminal's cashier: who closed the copy that did not
// stand (the "<name> on <terminal>" a cancel, void or hand-back stamps in `closed_by`), so only the
// terminal named is told.
struct ClosedOrderNotice {
  std::string order_id;
  std::string closed_by;
};

// A change to a live bill that did not stand: another terminal had changed the same value (a dish's
// quantity, the bill's discount) from what the sender had seen, and that change reached the hub
// first. The held copy stays, stamped anew so the sender takes it back, and the sender is told.
struct OverruledChange {
  std::string order_id;
  // The line whose quantity was changed; empty for the bill's discount.
  std::string line_id;
  // What the sender's change had set it to.
  double sent = 0;
  // The bill another terminal had moved the line to before the change reached the hub; empty when
  // the line is where its sender saw it.
  std::string moved_to;
  // Another terminal had removed the line before the change reached the hub.
  bool removed = false;
  // Another terminal had voided ("VOIDED") or deleted ("deleted") the bill before the edit of it
  // reached the hub; empty otherwise.
  std::string undone_by{};
  // The refused edit of a paid bill was its deletion.
  bool deleting = false;
  // A note on the line that did not stand (another terminal wrote one first), and what it said.
  bool note_crossed = false;
  std::string sent_note{};
};

// A move of a live bill to another table that did not stand: another terminal had moved it first.
struct OverruledMove {
  std::string order_id;
  // The table the sender's move named (its name, as the sender's cashier read it).
  nlohmann::json table_name;
};

// A merge of an order into a bill that did not stand: the hub holds it merged into another bill.
struct RefusedMerge {
  std::string order_id;
  // The bill the hub holds it merged into, and the one the sender's merge named.
  std::string into;
  std::string sent_into;
};

// A move of a live dish to another bill that did not stand: another terminal had moved it first.
struct RefusedLineMove {
  std::string line_id;
  // The bill the dish was on before both moves, the one the hub holds it on, and the one the
  // sender's move named.
  std::string from;
  std::string on;
  std::string sent_to;
};

// A change of a column no rule of its own judges (a bill's payment mode or customer, a dish's price)
// made from a value the hub no longer holds: another terminal's change reached the hub first and
// stands, and the sender is told.
struct OverruledColumn {
  // "orders" or "order_items", the row's id, and the bill it is of.
  std::string table;
  std::string id;
  std::string order_id;
  std::string column;
  // What the sender's change had set it to.
  nlohmann::json sent;
};

struct PushOutcome {
  // Pushed lines the hub did not write: their order was already settled (or otherwise finished)
  // here before the push, so they would sit on a paid bill unbilled. The sender bills them elsewhere.
  std::vector<UnbilledLine> unbilled_lines;
  // The hub's own lines taken off an order this push settled, which its settling terminal did not
  // bill (or billed in a smaller quantity). Each is noted in `unbilled_line_notices` by the same
  // write, and stays there until the hub's own page has billed it.
  std::vector<UnbilledLine> hub_unbilled_lines;
  std::vector<PaidTwice> paid_twice;
  std::vector<KeptPaidLine> kept_paid_lines;
  // Orders whose pushed cancel or void was not written because the hub holds them paid by a settle
  // the sender never saw: the payment stays, and the sender takes the paid copy back and is told.
  std::vector<std::string> paid_orders_kept;
  // Orders cancelled or voided here that this push paid: the payment stands, and the cashier who
  // cancelled (named by the held copy) is told on her own terminal.
  std::vector<ClosedOrderNotice> cancels_overruled;
  // Records of second payments already handed back, whose pushed copy would hand them back (or
  // change them) again: the held record stays, stamped anew, and the sender is told who handed the
  // payment back.
  std::vector<ClosedOrderNotice> hand_backs_refused;
  // Orders paid here whose pushed copy, made on a terminal that had not seen the payment, moved
  // them to another table: not written, and the sender is told.
  std::vector<std::string> paid_moves_kept;
  // Lines the hub's cashier changed on a bill this push settled, set back to what was collected.
  std::vector<KeptPaidLine> lines_restored;
  // Lines on bills this push split off that carry less than the split moved: another terminal had
  // split the rest of the dish off first. The sender is told.
  std::vector<KeptPaidLine> splits_shortened;
  // Changes of a dish's quantity or a bill's discount that another terminal's change of the same
  // value, made from the same starting point, reached the hub before.
  std::vector<OverruledChange> changes_overruled;
  // Moves of live bills that another terminal's move, made from the same table, reached the hub before.
  std::vector<OverruledMove> moves_overruled;
  // Merges into another bill of orders the hub holds merged already: not written, and the copies
  // of their dishes the sender made on its bill are kept off it.
  std::vector<RefusedMerge> merges_refused;
  // Moves of dishes to another bill that another terminal's move of the same dish reached the hub before.
  std::vector<RefusedLineMove> line_moves_refused;
  // Edits of a paid bill (its lines, discount or payment) made on a terminal that had not seen
  // another terminal's edit of it, which reached the hub first: not written, with the total the
  // sender's edit had set. The sender takes the bill back and is told.
  std::vector<OverruledChange> bill_edits_refused;
  // Every order whose row or lines the push wrote, for the hub's own floor and lists.
  std::vector<std::string> written_orders;
  std::vector<OverruledColumn> columns_overruled;
};

// Tells the hub's own page that a push recorded a second payment of an order it holds paid:
// {"orders": [{"order_id", "duplicate_id"}]}.
inline constexpr const char* kHubPaidTwiceEvent = "mesh-paid-twice";

// The header a terminal sends when it bills the lines named in the answer's "unbilledLines"
// itself. A push without it (a terminal of an earlier release marks every pushed row done) has
// such lines noted for the hub's own page to bill instead.
inline constexpr const char* kBillsUnbilledHeader = "x-mesh-bills-unbilled";

// The event that tells the hub's own page which of its lines a settle from another terminal did
// not bill: {"lines": [{"id", "order_id", "quantity", "printed_quantity"}]}. The notices themselves
// are kept in `unbilled_line_notices`, so a page that was not listening finds them when it starts.
inline constexpr const char* kHubUnbilledLinesEvent = "mesh-unbilled-lines";

// The event that tells the hub's own page what a push changed, once it committed, so its floor and
// lists follow the other terminal at once and its cashier is told of what did not stand:
// {"orders": [ids], "cancelsOverruled": [ids], "linesRestored": [{"id", "order_id"}]}.
inline constexpr const char* kHubExchangeAppliedEvent = "mesh-exchange-applied";

// Writes the rows the hub does not hold live yet (orders first, then items), each with its queue
// row, in chunks that each commit on their own (a few hundred rows or a tenth of a second); the
// connection is given up between chunks for the callers waiting for it. Before each chunk, a
// transaction left open by the page is waited for (up to `open_transaction_wait`, without
// holding the lock) and answers 503 when it outlasts the wait: nested in it, the push would be
// undone by the page's rollback after the peer was told it succeeded. Other failures answer 500
// with the database's text. On any failure the push takes back what its committed chunks wrote,
// except a row the page has changed since, which keeps the page's acknowledged write.
// Each order copy is judged against the hub's by the rules of copy_rules.h: a race between two
// cashiers is resolved and told, never refused. A new line whose order the hub holds finished, and
// whose finish this push does not carry, is not written and comes back among the unbilled lines;
// so does the raise of a held line's quantity on such an order; any other change of a paid bill's
// line is kept off it and the sender told. An order row whose finish the push carries (it settles
// it now, or the hub holds that very finish from an earlier attempt of the push) brings its
// terminal's lines as sent, and may carry the lines its terminal billed (`billed_lines`): the
// hub's other lines of that order are then held to those (see hold_settled_orders_to_billed_lines).
// Then every live order whose row or lines were written is totalled again from its lines.
Expected<PushOutcome, MeshError> apply_push_rows(core::Database& database, const PushRowFeed& orders,
                                          const std::string& active_restaurant_id, const PushRowFeed& order_items,
                                          std::chrono::milliseconds open_transaction_wait = kOpenTransactionWait,
                                          bool sender_bills_unbilled = true);

// The same over rows held in memory, which passed the checks above.
Expected<PushOutcome, MeshError> apply_push_payload(core::Database& database, PushRows orders,
                                             const std::string& active_restaurant_id, PushRows order_items,
                                             std::chrono::milliseconds open_transaction_wait = kOpenTransactionWait,
                                             bool sender_bills_unbilled = true);

// Everything after the body was read: the array and row checks in their order over a first
// walk of the body, then the write over a second (see push_body.h). The answer is {"success": true},
// with "unbilledLines" [{"id", "order_id", "quantity"}] added when lines were left unwritten as
// above. The hub's own unbilled lines go to its page as the event above, once written.
MeshReply handle_mesh_push(core::Database& database, PoisonMutex<std::string>& active_restaurant_id,
                           std::string body, net::EventEmitter* events = nullptr, bool sender_bills_unbilled = true);

}  // namespace tamrix::mesh
