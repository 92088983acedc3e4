// The shop's simulator (see shop_sim.h). In this file, in order:
//   the menu and the floor · the shop's folder, clock and events · the hub's rows as the hub's own
//   page reads and writes them · the ledger of what cashiers did · ACTIONS (one function a kind)
//   · EXCHANGES (push, answer, pull; the hub page's looks; quiet exchanges) · INVARIANTS
//   · random days, replays and shrinking.
#include "shop_sim.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

#include "base/poison_mutex.h"
#include "core/database.h"
#include "core/migrations.h"
#include "core/sqlite_handle.h"
#include "core/write.h"
#include "mesh/protocol.h"
#include "mesh/pull.h"
#include "mesh/push.h"
#include "net/event_emitter.h"
#include "shop_exchange.h"
#include "shop_page.h"

namespace tamrix::mesh::sim {

namespace {

// ---- the menu and the floor -------------------------------------------------------------------------

struct Dish {
  const char* key;
  const char* menu_id;
  const char* name;
  double price;
};
constexpr Dish kMenu[] = {{"dal", "m-dal", "Dal Makhani", 220}, {"naan", "m-naan", "Butter Naan", 50},
                          {"paneer", "m-paneer", "Paneer Tikka", 250}};
constexpr int kTables = 6;
constexpr const char* kRestaurant = "R1";
constexpr std::int64_t kDayStart = 1'736'900'000'000;  // the shop's clock starts each day here

const Dish& dish_by_key(const std::string& key) {
  for (const Dish& dish : kMenu) {
    if (key == dish.key) return dish;
  }
  return kMenu[0];
}

std::string dish_name(const std::string& menu_id) {
  for (const Dish& dish : kMenu) {
    if (menu_id == dish.menu_id) return dish.name;
  }
  return menu_id;
}

std::string table_id(int table) { return "t" + std::to_string(table); }
std::string table_name(int table) { return "T" + std::to_string(table); }
int table_number(const json& order) {
  const std::string id = text_of(order, "table_id");
  return id.size() > 1 && id[0] == 't' ? std::atoi(id.c_str() + 1) : 0;
}

// How a replay names a bill: its table and the first letters of its id.
std::string bill_name(const json& order) {
  const int table = table_number(order);
  return (table > 0 ? table_name(table) + " " : std::string("takeaway ")) + "bill " + text_of(order, "id").substr(0, 4);
}

std::string terminal_name(char who) { return std::string("Terminal ") + who; }
std::string cashier_of(char who) { return who == 'A' ? "Asha" : who == 'B' ? "Bina" : "Chitra"; }

// Whether a "<cashier> on <terminal>" stamp names the terminal.
bool stamp_names(const json& stamp, char who) {
  const std::string text = stamp.is_string() ? stamp.get<std::string>() : "";
  const std::string suffix = " on " + terminal_name(who);
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}


// ---- the shop's folder, clock and events --------------------------------------------------------------

// A fresh folder for the hub's database, in memory-backed /dev/shm when there is one (a real file
// all the same, without waiting for a disk on every commit), removed with everything in it.
class ShopFolder {
 public:
  ShopFolder() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (::access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    std::string pattern = (base / "tamrix-shop-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ShopFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ShopFolder(const ShopFolder&) = delete;
  ShopFolder& operator=(const ShopFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The hub reads the shop's clock through now_millis() while a shop runs.
ShopClock* g_clock = nullptr;
std::int64_t shop_time() { return g_clock->now(); }

struct HubEvents final : net::EventEmitter {
  void emit(const std::string& event, const json& payload) override { seen.emplace_back(event, payload); }
  std::vector<std::pair<std::string, json>> seen;
};

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  ShopIds ids(a * 0x9e3779b97f4a7c15ULL ^ (b + 0x632be59bd9b4e019ULL));
  return ids.next();
}

// ---- the ledger ---------------------------------------------------------------------------------------
// Every cashier's action is an entry: what it did to the units of each dish on live and paid bills
// and to the money in the drawers, both as its own terminal saw them (its rows before and after).
// Split, merge, move and settle change no units; add, raise, lower, remove, cancel and Edit Bill
// do. An action that did not stand is taken out, and only when its cashier was told, on her own
// terminal (a push's answer, or the notice of a pull or of the hub's event), by these rules:
//   - a push's answer that a line's change did not stand (lineChangesOverruled but for a note,
//     paidLinesKept) takes out the changes of that line in that push; billEditsRefused an Edit Bill
//     of that bill in it; paidOrdersKept a cancel of that bill in it;
//   - a pull that sets a line this terminal had changed and sent back up to what a settle billed
//     (lineChangesSetBack), or pays a bill it had cancelled, and the hub's event to its own page of
//     the same (linesRestored, cancelsOverruled), take out that terminal's changes of the line, or
//     cancels of the bill, made since the last quiet exchanges (after those, every terminal has
//     seen them, and no later copy can have been made without them). A line set back down is a
//     dish the settle did not bill: the hub bills it elsewhere, and the change stands;
//   - a push that was cut is judged by the answer the hub gave it, which the shop reads although
//     the terminal never gets it: its changes that did not stand are taken out then (whether the
//     push sent again tells the cashier is not checked), and what the answer to the push sent
//     again says of them is not taken as a verdict;
//   - a hand-back always stands in the drawer (the money went back to the guest, told or not);
//   - a change the hub already holds when it arrives, made by another terminal (two cashiers set a
//     dish from the same count to the same other count, removed the same dish), is the same change:
//     the hub takes it once and tells no one, and the ledger counts it once (the first);
//   - a cancel takes off the bill what the bill still holds when the cancel reaches the hub, up to
//     what its cashier saw on it: a dish another cashier had taken off is not taken off twice, and a
//     dish another cashier added that the cancel never saw is not taken off by it (a cancel that
//     loses such a dish with nobody told breaks rule 1).
// What a check cannot attribute this way (a change lost with nobody told) is a violation of rule 1.

struct Entry {
  std::size_t step = 0;
  char who = 'B';
  Act act = Act::Open;
  std::string order_id;
  std::set<std::string> lines;  // the lines whose quantity, bill or removal it changed
  std::map<std::string, std::tuple<std::string, double, bool>> lines_before;  // where each stood before it
  std::map<std::string, double> units;
  std::map<std::string, double> saw;         // of a cancel: the dishes its cashier saw on the bill
  double drawer = 0;
  std::string settle_id;                     // of a settle, and of the payment an Edit Bill edits
  std::map<std::string, double> billed;      // of a settle: the dishes it billed
  bool acknowledged = false;                  // its push was answered (always, for the hub's own)
  bool delivered = false;                     // a push that carried it was cut: the hub may hold it
  bool final = false;                         // quiet exchanges came after it
  bool retracted = false;
  std::string told;
};

// Units of each dish on live and paid bills (a second payment's record and the hub's copies of a
// dish paid on two bills are the record of a payment, not a bill of their own), and the takings.
struct Books {
  std::map<std::string, double> units;
  double takings = 0;
};

bool is_record(const json& order) { return !text_of(order, "duplicate_of").empty(); }
bool is_twice_copy(const std::string& line_id) { return line_id.find("_twice_") != std::string::npos; }

Books books_of(const PageRows& rows) {
  Books books;
  for (const auto& [id, order] : rows.orders) {
    if (!is_removed(order) && text_of(order, "status") == "PAID") books.takings += amount_of(order, "total_amount");
  }
  for (const auto& [id, line] : rows.lines) {
    if (is_removed(line) || is_twice_copy(id)) continue;
    const json* order = rows.find_order(text_of(line, "order_id"));
    if (order == nullptr || is_record(*order) || (!is_live(*order) && text_of(*order, "status") != "PAID")) continue;
    books.units[text_of(line, "menu_item_id")] += amount_of(line, "quantity");
  }
  return books;
}

// The units of each dish on one bill.
std::map<std::string, double> dishes_on(const PageRows& rows, const std::string& order_id) {
  std::map<std::string, double> dishes;
  for (const json* line : rows.stored_lines(order_id)) {
    if (!is_twice_copy(text_of(*line, "id"))) dishes[text_of(*line, "menu_item_id")] += amount_of(*line, "quantity");
  }
  return dishes;
}

// What the ledger reads of a terminal's rows, before and after an action: its books, and where
// each line stands (bill, quantity, removed).
struct Snapshot {
  Books books;
  std::map<std::string, std::tuple<std::string, double, bool>> lines;
};

Snapshot snapshot_of(const PageRows& rows) {
  Snapshot snapshot{books_of(rows), {}};
  for (const auto& [id, line] : rows.lines) {
    snapshot.lines[id] = {text_of(line, "order_id"), amount_of(line, "quantity"), is_removed(line)};
  }
  return snapshot;
}

std::set<std::string> lines_changed(const Snapshot& before, const Snapshot& after) {
  std::set<std::string> changed;
  for (const auto& [id, line] : before.lines) {
    auto now = after.lines.find(id);
    if (now == after.lines.end() || now->second != line) changed.insert(id);
  }
  for (const auto& [id, line] : after.lines) {
    if (before.lines.count(id) == 0) changed.insert(id);
  }
  return changed;
}

// ---- a terminal ---------------------------------------------------------------------------------------

struct Terminal {
  char who = 'B';
  PageRows rows;  // B and C only: the hub's own terminal reads the hub's database
  ExchangeState exchange;
  int order_sequence = 0;
  std::vector<Notice> told;
  std::uint64_t own_ids = 0;  // ids of what the terminal makes outside its cashiers' actions
};

}  // namespace

// ---- the shop's state ------------------------------------------------------------------------------------

struct Shop::State {
  std::uint64_t seed = 1;
  ShopClock clock{kDayStart};
  ShopClock* clock_before = nullptr;  // the clock the hub read before this shop, given back after it
  ShopFolder folder;
  std::shared_ptr<core::Database> db;
  PoisonMutex<std::string> restaurant{kRestaurant};
  HubEvents events;
  int hub_exchange = 0;  // what the hub's answers say of the exchange it takes
  core::ColumnSet order_columns, line_columns, queue_columns;  // the hub's tables, read once
  Terminal a, b, c;
  std::vector<Entry> ledger;
  std::optional<Violation> violation;
  std::size_t step = 0;
  Step named;  // the step just run, with what it acted on named where it can be
  std::uint64_t unpicked = 0;
  // How much the last quiet pass changed: rows pushed or pulled, notes billed.
  int activity = 0;

  bool tracing = false;

  Terminal& terminal(char who) { return who == 'A' ? a : who == 'B' ? b : c; }
  void fail(const std::string& invariant, const std::string& message) {
    if (!violation) violation = Violation{invariant, message, step};
  }
};

namespace {

using State = Shop::State;

void trace(const State& s, const std::string& text) {
  if (s.tracing) std::fprintf(stderr, "%s\n", text.c_str());
}

// ---- the hub's rows, as its own page reads and writes them -------------------------------------------

json query(State& s, const std::string& sql, const std::vector<core::SqlValue>& values = {}) {
  auto lock = s.db->lock_connection();
  if (!lock) return json::array();
  auto stmt = core::prepare(lock->get(), sql);
  if (!stmt) return json::array();
  if (!values.empty() && !core::bind_all(lock->get(), stmt->get(), values)) return json::array();
  auto rows = core::collect_rows(lock->get(), stmt->get());
  return rows ? *rows : json::array();
}

PageRows load_hub_rows(State& s) {
  PageRows rows;
  for (json& order : query(s, "SELECT * FROM orders")) {
    const std::string id = order["id"].get<std::string>();
    rows.orders[id] = std::move(order);
  }
  for (json& line : query(s, "SELECT rowid AS shop_rowid, * FROM order_items")) {
    const std::int64_t rowid = line["shop_rowid"].get<std::int64_t>();
    line.erase("shop_rowid");
    const std::string id = line["id"].get<std::string>();
    rows.line_rowids[id] = rowid;
    rows.next_rowid = std::max(rows.next_rowid, rowid + 1);
    rows.lines[id] = std::move(line);
  }
  return rows;
}

using SqlStep = std::pair<std::string, std::vector<core::SqlValue>>;

// The hub's page writes what its writer changed, in one savepoint, with `also` in the same write.
void write_hub_rows(State& s, const PageRows& before, const PageRows& after, const std::vector<SqlStep>& also = {}) {
  auto lock = s.db->lock_connection();
  if (!lock) return s.fail("setup", "the hub's database is busy");
  sqlite3* db = lock->get();
  if (!core::exec_batch(db, "SAVEPOINT shop_page")) return s.fail("setup", "could not open the page's write");
  const core::ColumnSet& order_columns = s.order_columns;
  const core::ColumnSet& line_columns = s.line_columns;
  const core::ColumnSet& queue_columns = s.queue_columns;
  bool ok = true;
  const auto write_row = [&](const char* table, const core::ColumnSet& columns, const json* held, const json& row) {
    if (held == nullptr) {
      ok = ok && core::build_insert_sql(db, table, row, columns).ok();
      return;
    }
    json changed = json::object();
    for (const auto& [key, value] : row.items()) {
      if (!held->contains(key) || (*held)[key] != value) changed[key] = value;
    }
    if (!changed.empty()) ok = ok && core::build_update_sql(db, table, row["id"], changed, columns).ok();
  };
  for (const auto& [id, order] : after.orders) write_row("orders", order_columns, before.order(id), order);
  std::vector<std::pair<std::int64_t, std::string>> in_rowid_order;
  for (const auto& [id, rowid] : after.line_rowids) in_rowid_order.emplace_back(rowid, id);
  std::sort(in_rowid_order.begin(), in_rowid_order.end());
  for (const auto& [rowid, id] : in_rowid_order) write_row("order_items", line_columns, before.line(id), after.lines.at(id));
  for (const auto& [id, line] : before.lines) {
    if (after.line(id) != nullptr) continue;
    auto stmt = core::prepare(db, "DELETE FROM order_items WHERE id = ?");
    ok = ok && stmt && core::bind_all(db, stmt->get(), {core::SqlValue(id)}) && core::run_to_completion(db, stmt->get());
  }
  for (std::size_t i = before.queue.size(); i < after.queue.size(); ++i) {
    const QueueRow& row = after.queue[i];
    const json queued = {{"id", row.id}, {"restaurant_id", kRestaurant}, {"entity_type", row.entity_type},
                         {"entity_id", row.entity_id}, {"operation", row.operation}, {"payload", dump_json(row.payload)},
                         {"created_at", row.created_at}, {"synced", row.synced ? 1 : 0}};
    ok = ok && core::build_insert_sql(db, "sync_queue", queued, queue_columns).ok();
  }
  for (const auto& [sql, values] : also) {
    auto stmt = core::prepare(db, sql);
    ok = ok && stmt && core::bind_all(db, stmt->get(), values) && core::run_to_completion(db, stmt->get());
  }
  if (!ok) {
    (void)core::exec_batch(db, "ROLLBACK TO shop_page; RELEASE shop_page");
    return s.fail("setup", "the hub's page could not write its change");
  }
  (void)core::exec_batch(db, "RELEASE shop_page");
}

// A terminal's rows and its cashier's context for one write; the hub's own page writes back to the
// hub's database what the write changed.
template <class Work>
auto with_page(State& s, char who, ShopIds& ids, const std::vector<SqlStep>& also, Work&& work) {
  Terminal& t = s.terminal(who);
  PageRows hub_rows;
  PageRows& rows = who == 'A' ? (hub_rows = load_hub_rows(s)) : t.rows;
  const std::optional<PageRows> before = who == 'A' ? std::optional<PageRows>(rows) : std::nullopt;
  PageContext ctx{rows, s.clock, ids, terminal_name(who), cashier_of(who), t.order_sequence, kRestaurant,
                  !(who == 'C' && t.exchange.previous_release)};
  auto result = work(ctx);
  if (who == 'A') write_hub_rows(s, *before, rows, also);
  return result;
}

// ---- what the terminal's screens show ------------------------------------------------------------------

std::vector<const json*> live_bills(const PageRows& rows) {
  std::vector<const json*> bills;
  for (const auto& [id, order] : rows.orders) {
    if (!is_removed(order) && is_live(order)) bills.push_back(&order);
  }
  std::sort(bills.begin(), bills.end(), [](const json* x, const json* y) {
    return std::make_pair(amount_of(*x, "created_at"), text_of(*x, "id")) < std::make_pair(amount_of(*y, "created_at"), text_of(*y, "id"));
  });
  return bills;
}

std::vector<const json*> bills_at_table(const PageRows& rows, int table) {
  std::vector<const json*> bills;
  for (const json* bill : live_bills(rows)) {
    if (table_number(*bill) == table) bills.push_back(bill);
  }
  return bills;
}

template <class T>
const T* choose(const std::vector<const T*>& among, std::uint64_t pick) {
  return among.empty() ? nullptr : among[pick % among.size()];
}

std::vector<int> free_tables(const PageRows& rows) {
  std::vector<int> tables;
  for (int table = 1; table <= kTables; ++table) {
    if (bills_at_table(rows, table).empty()) tables.push_back(table);
  }
  return tables;
}

// The bill a step acts on: the one at its table (oldest, or newest when it says so), else one
// picked among the bills `fits`.
template <class Fits>
const json* bill_for(const PageRows& rows, const Step& step, Fits&& fits) {
  if (step.table > 0) {
    const auto at = bills_at_table(rows, step.table);
    if (at.empty()) return nullptr;
    const json* bill = step.newest ? at.back() : at.front();
    return fits(*bill) ? bill : nullptr;
  }
  std::vector<const json*> fitting;
  for (const json* bill : live_bills(rows)) {
    if (fits(*bill)) fitting.push_back(bill);
  }
  return choose(fitting, step.pick);
}

// The line a step acts on: the bill's first of its dish, else one picked among those `fits`.
template <class Fits>
const json* line_for(const PageRows& rows, const json& bill, const Step& step, Fits&& fits) {
  std::vector<const json*> fitting;
  for (const json* line : rows.stored_lines(text_of(bill, "id"))) {
    if (!step.dish.empty() && text_of(*line, "menu_item_id") != dish_by_key(step.dish).menu_id) continue;
    if (fits(*line)) fitting.push_back(line);
  }
  if (!step.dish.empty()) return fitting.empty() ? nullptr : fitting.front();
  return choose(fitting, step.pick >> 8);
}

LineInput dish_line(const Dish& dish, double quantity) {
  LineInput line;
  line.menu_item_id = dish.menu_id;
  line.name = dish.name;
  line.price = dish.price;
  line.quantity = quantity;
  return line;
}

std::string units_text(double quantity, const std::string& menu_id) {
  std::ostringstream out;
  out << quantity << " " << dish_name(menu_id);
  return out.str();
}


// ---- ACTIONS: one function a kind, each as the terminal's screens would do it -------------------------
// Each answers what it did as a replay line, and whether it wrote anything (a screen offers no
// target, or the page refuses: then nothing was done).

struct Acted {
  std::string line;
  bool done = false;
  std::string order_id;
  // The step with what it acted on named rather than picked, when the screens can name it so: a
  // shrunk replay then acts on the same bill and dish whatever steps are dropped before it.
  std::optional<Step> named;
};

Acted nothing(const std::string& what) { return {what + ": nothing to do", false, {}, std::nullopt}; }
Acted refused(const std::string& what, const Refusal& refusal) {
  return {what + ": the page refused (" + refusal.reason + ")", false, {}, std::nullopt};
}

// Names a bill as its table and whether it is the table's oldest or newest live bill.
bool name_bill(const PageRows& rows, const json& bill, Step& named) {
  const int table = table_number(bill);
  const auto at = bills_at_table(rows, table);
  if (table == 0 || at.empty() || (at.front() != &bill && at.back() != &bill)) return false;
  named.table = table;
  named.newest = at.front() != &bill;
  return true;
}

// Names a line as its dish, when it is the bill's first line of that dish.
bool name_line(const PageRows& rows, const json& bill, const json& line, Step& named) {
  for (const json* first : rows.stored_lines(text_of(bill, "id"))) {
    if (text_of(*first, "menu_item_id") != text_of(line, "menu_item_id")) continue;
    if (first != &line) return false;
    for (const Dish& dish : kMenu) {
      if (text_of(line, "menu_item_id") == dish.menu_id) named.dish = dish.key;
    }
    return true;
  }
  return false;
}

Acted done(std::string line, const std::string& order_id, const Step& named, bool nameable) {
  return {std::move(line), true, order_id, nameable ? std::optional<Step>(named) : std::nullopt};
}

std::vector<std::pair<const Dish*, double>> dishes_of_step(const Step& step) {
  std::vector<std::pair<const Dish*, double>> dishes;
  if (!step.dish.empty()) {
    std::stringstream list(step.dish);
    std::string part;
    while (std::getline(list, part, ',')) {
      const std::size_t colon = part.find(':');
      const double quantity = colon == std::string::npos ? std::max(step.quantity, 1) : std::atof(part.c_str() + colon + 1);
      dishes.emplace_back(&dish_by_key(part.substr(0, colon)), quantity);
    }
    return dishes;
  }
  const std::size_t count = 1 + step.pick % 2;
  for (std::size_t i = 0; i < count; ++i) {
    const Dish& dish = kMenu[(step.pick / 7 + i) % 3];
    dishes.emplace_back(&dish, 1 + static_cast<double>((step.pick >> (12 + 4 * i)) % 3));
  }
  return dishes;
}

Acted act_open(PageContext& ctx, const Step& step) {
  std::vector<int> tables = step.table > 0 ? std::vector<int>{step.table} : free_tables(ctx.rows);
  if (tables.empty()) return nothing("open a table");
  const int table = tables[step.pick % tables.size()];
  NewOrder order;
  order.table_id = table_id(table);
  order.table_name = table_name(table);
  std::string listed;
  for (const auto& [dish, quantity] : dishes_of_step(step)) {
    order.items.push_back(dish_line(*dish, quantity));
    listed += (listed.empty() ? "" : ", ") + units_text(quantity, dish->menu_id);
  }
  Step named = step;
  named.table = table;
  named.dish.clear();
  for (const LineInput& line : order.items) {
    for (const Dish& dish : kMenu) {
      if (line.menu_item_id == dish.menu_id) {
        named.dish += (named.dish.empty() ? "" : ",") + std::string(dish.key) + ":" + std::to_string(static_cast<int>(line.quantity));
      }
    }
  }
  const std::string id = create_order(ctx, order);
  return done("open " + table_name(table) + " with " + listed + " (" + bill_name(ctx.rows.orders.at(id)) + ")", id, named, true);
}

// The cart store's write-back of one edit (cartStore.ts: the lines changed, with the quantity each
// showed before its first change, or the line removed).
WriteOutcome write_back(PageContext& ctx, const json& bill, std::vector<LineInput> cart, const std::string& changed,
                        const std::string& removed) {
  CartEdits edits;
  if (!changed.empty()) {
    edits.changed.push_back(changed);
    if (const json* line = ctx.rows.line(changed)) edits.started_from[changed] = amount_of(*line, "quantity");
  }
  if (!removed.empty()) edits.removed.push_back(removed);
  return sync_items(ctx, text_of(bill, "id"), cart, edits);
}

Acted act_add(PageContext& ctx, const Step& step) {
  const json* bill = bill_for(ctx.rows, step, [](const json&) { return true; });
  if (bill == nullptr) return nothing("add a dish");
  const Dish& dish = step.dish.empty() ? kMenu[step.pick % 3] : dish_by_key(step.dish);
  const double quantity = step.quantity > 0 ? step.quantity : 1;
  std::vector<LineInput> cart = cart_of(ctx.rows, text_of(*bill, "id"));
  LineInput added = dish_line(dish, quantity);
  added.id = "cart_1";
  cart.push_back(added);
  const std::string what = "add " + units_text(quantity, dish.menu_id) + " to " + bill_name(*bill);
  Step named = step;
  named.dish = dish.key;
  named.quantity = static_cast<int>(quantity);
  const bool nameable = name_bill(ctx.rows, *bill, named);
  const std::string id = text_of(*bill, "id");
  if (auto refusal = write_back(ctx, *bill, cart, "cart_1", "")) return refused(what, *refusal);
  return done(what, id, named, nameable);
}

// One more, one fewer, a note or a removal of a dish: the cart with that line changed.
Acted act_line_edit(PageContext& ctx, const Step& step) {
  const auto bill_fits = [&](const json& bill) {
    const auto lines = ctx.rows.stored_lines(text_of(bill, "id"));
    if (step.act == Act::Remove) return lines.size() >= 2;
    if (step.act == Act::Lower) {
      return std::any_of(lines.begin(), lines.end(), [](const json* line) { return amount_of(*line, "quantity") >= 2; });
    }
    return !lines.empty();
  };
  const json* bill = bill_for(ctx.rows, step, bill_fits);
  const char* what = step.act == Act::Raise ? "raise a dish" : step.act == Act::Lower ? "lower a dish"
                     : step.act == Act::Note ? "write a note" : "remove a dish";
  if (bill == nullptr) return nothing(what);
  const json* line = line_for(ctx.rows, *bill, step, [&](const json& candidate) {
    return step.act != Act::Lower || amount_of(candidate, "quantity") >= 2;
  });
  if (line == nullptr) return nothing(what);
  const std::string id = text_of(*line, "id");
  const double quantity = amount_of(*line, "quantity");
  std::vector<LineInput> cart;
  std::string said;
  for (LineInput input : cart_of(ctx.rows, text_of(*bill, "id"))) {
    if (input.id == id) {
      if (step.act == Act::Remove) continue;
      if (step.act == Act::Raise) input.quantity = quantity + 1;
      if (step.act == Act::Lower) input.quantity = quantity - 1;
      if (step.act == Act::Note) {
        static const char* const kNotes[] = {"less spicy", "no butter", "extra crisp"};
        std::string note = kNotes[(step.pick >> 20) % 3];
        if (note == text(input.notes)) note = kNotes[((step.pick >> 20) + 1) % 3];
        input.notes = note;
        said = "\"" + note + "\"";
      }
    }
    cart.push_back(input);
  }
  const std::string dish = dish_name(text_of(*line, "menu_item_id"));
  std::ostringstream line_text;
  if (step.act == Act::Raise) line_text << "raise " << dish << " " << quantity << "→" << quantity + 1;
  if (step.act == Act::Lower) line_text << "lower " << dish << " " << quantity << "→" << quantity - 1;
  if (step.act == Act::Note) line_text << "note " << said << " on " << dish;
  if (step.act == Act::Remove) line_text << "remove " << units_text(quantity, text_of(*line, "menu_item_id"));
  line_text << " of " << bill_name(*bill);
  const bool removing = step.act == Act::Remove;
  Step named = step;
  const bool nameable = name_bill(ctx.rows, *bill, named) && name_line(ctx.rows, *bill, *line, named);
  const std::string bill_id = text_of(*bill, "id");
  if (auto refusal = write_back(ctx, *bill, cart, removing ? "" : id, removing ? id : "")) return refused(line_text.str(), *refusal);
  return done(line_text.str(), bill_id, named, nameable);
}

Acted act_discount(PageContext& ctx, const Step& step) {
  const json* bill = bill_for(ctx.rows, step, [](const json& bill) { return amount_of(bill, "subtotal") > 0; });
  if (bill == nullptr) return nothing("give a discount");
  const double value = step.amount > 0 ? step.amount : 10.0 * static_cast<double>(1 + (step.pick >> 8) % 10);
  std::ostringstream what;
  what << "give ₹" << value << " off " << bill_name(*bill);
  Step named = step;
  named.amount = value;
  const bool nameable = name_bill(ctx.rows, *bill, named);
  const std::string id = text_of(*bill, "id");
  if (auto refusal = apply_custom_discount(ctx, id, value)) return refused(what.str(), *refusal);
  return done(what.str(), id, named, nameable);
}

Acted act_move_table(PageContext& ctx, const Step& step) {
  const json* bill = bill_for(ctx.rows, step, [](const json&) { return true; });
  std::vector<int> tables = step.to_table > 0 ? std::vector<int>{step.to_table} : free_tables(ctx.rows);
  if (bill == nullptr || tables.empty()) return nothing("move a bill");
  const int to = tables[(step.pick >> 8) % tables.size()];
  const std::string what = "move " + bill_name(*bill) + " to " + table_name(to);
  Step named = step;
  named.to_table = to;
  const bool nameable = name_bill(ctx.rows, *bill, named);
  const std::string id = text_of(*bill, "id");
  if (auto refusal = change_table(ctx, id, table_id(to), table_name(to))) return refused(what, *refusal);
  return done(what, id, named, nameable);
}

// A split leaves something on the bill it splits (a cashier who moves everything moves the bill).
Acted act_split(PageContext& ctx, const Step& step) {
  const auto units_on = [&](const json& bill) {
    double units = 0;
    for (const json* line : ctx.rows.stored_lines(text_of(bill, "id"))) units += amount_of(*line, "quantity");
    return units;
  };
  const json* bill = bill_for(ctx.rows, step, [&](const json& bill) { return units_on(bill) >= 2; });
  if (bill == nullptr) return nothing("split a bill");
  const json* line = line_for(ctx.rows, *bill, step, [](const json&) { return true; });
  if (line == nullptr) return nothing("split a bill");
  const double held = amount_of(*line, "quantity");
  const double most = std::min(held, units_on(*bill) - 1);
  const double moving = step.quantity > 0 ? step.quantity : 1 + static_cast<double>((step.pick >> 16) % static_cast<std::uint64_t>(most));
  const std::string dish = text_of(*line, "menu_item_id");
  const std::string what = (moving == held ? "move all " : "split ") + units_text(moving, dish) + " of " + bill_name(*bill) +
                           " to a new bill";
  Step named = step;
  named.quantity = static_cast<int>(moving);
  const bool nameable = name_bill(ctx.rows, *bill, named) && name_line(ctx.rows, *bill, *line, named);
  const std::string id = text_of(*bill, "id");
  std::string child;
  if (auto refusal = split_bill(ctx, id, {{text_of(*line, "id"), moving}}, &child)) return refused(what, *refusal);
  return done(what + " (" + bill_name(ctx.rows.orders.at(child)) + ")", id, named, nameable);
}

Acted act_merge(PageContext& ctx, const Step& step) {
  const json* from = nullptr;
  const json* into = nullptr;
  if (step.table > 0 && step.to_table > 0) {
    const auto sources = bills_at_table(ctx.rows, step.table);
    const auto targets = bills_at_table(ctx.rows, step.to_table);
    if (!sources.empty() && !targets.empty()) {
      from = step.newest ? sources.back() : sources.front();
      into = targets.front();
    }
  } else {
    std::vector<int> shared;
    for (int table = 1; table <= kTables; ++table) {
      if (bills_at_table(ctx.rows, table).size() >= 2) shared.push_back(table);
    }
    if (!shared.empty()) {
      const auto bills = bills_at_table(ctx.rows, shared[step.pick % shared.size()]);
      from = bills.back();
      into = bills.front();
    }
  }
  if (from == nullptr || into == nullptr || from == into) return nothing("merge two bills of a table");
  const std::string what = "merge " + bill_name(*from) + " into " + bill_name(*into);
  const std::string into_id = text_of(*into, "id");
  Step named = step;
  const bool nameable = name_bill(ctx.rows, *from, named) && table_number(*into) > 0 &&
                        bills_at_table(ctx.rows, table_number(*into)).front() == into;
  named.to_table = table_number(*into);
  if (auto refusal = merge_into_open_order(ctx, text_of(*from, "id"), into_id)) return refused(what, *refusal);
  return done(what, into_id, named, nameable);
}

Acted act_print(PageContext& ctx, const Step& step) {
  const json* bill = bill_for(ctx.rows, step, [&](const json& bill) {
    const auto lines = ctx.rows.stored_lines(text_of(bill, "id"));
    return std::any_of(lines.begin(), lines.end(), [](const json* line) { return kitchen_quantity(*line) < amount_of(*line, "quantity"); });
  });
  if (bill == nullptr) return nothing("print a kitchen ticket");
  const std::string what = "print a kitchen ticket of " + bill_name(*bill);
  Step named = step;
  const bool nameable = name_bill(ctx.rows, *bill, named);
  const std::string id = text_of(*bill, "id");
  if (auto refusal = write_kot_marks(ctx, id)) return refused(what, *refusal);
  return done(what, id, named, nameable);
}

Acted act_settle(PageContext& ctx, const Step& step) {
  const json* bill = bill_for(ctx.rows, step, [&](const json& bill) { return !ctx.rows.stored_lines(text_of(bill, "id")).empty(); });
  if (bill == nullptr) return nothing("settle a bill");
  const std::string mode = (step.pick >> 4) % 2 == 0 ? "CASH" : "UPI";
  std::ostringstream what;
  what << "settle " << bill_name(*bill) << " (₹" << amount_of(*bill, "total_amount") << ", " << mode << ")";
  Step named = step;
  const bool nameable = name_bill(ctx.rows, *bill, named);
  const std::string id = text_of(*bill, "id");
  if (auto refusal = settle_order(ctx, id, mode)) return refused(what.str(), *refusal);
  return done(what.str(), id, named, nameable);
}

Acted act_cancel(PageContext& ctx, const Step& step) {
  const json* bill = bill_for(ctx.rows, step, [](const json&) { return true; });
  if (bill == nullptr) return nothing("cancel a bill");
  const std::string what = "cancel " + bill_name(*bill);
  Step named = step;
  const bool nameable = name_bill(ctx.rows, *bill, named);
  const std::string id = text_of(*bill, "id");
  if (auto refusal = cancel_order(ctx, id)) return refused(what, *refusal);
  return done(what, id, named, nameable);
}

Acted act_hand_back(PageContext& ctx, const Step& step) {
  std::vector<const json*> records;
  for (const auto& [id, order] : ctx.rows.orders) {
    if (is_removed(order) || !is_record(order) || text_of(order, "status") != "PAID") continue;
    // The page offers it on the terminal that took it, and anywhere for one no terminal names.
    const std::string by = text_of(order, "settled_by");
    if (step.any_cashier || stamp_names(order["settled_by"], ctx.terminal.back()) || by.find(" on ") == std::string::npos) {
      records.push_back(&order);
    }
  }
  const json* record = choose(records, step.pick);
  if (record == nullptr) return nothing("hand back a second payment");
  std::ostringstream what;
  what << "hand back the second payment of ₹" << amount_of(*record, "total_amount") << " (record "
       << text_of(*record, "id").substr(0, 12) << "…)";
  if (auto refusal = hand_back_second_payment(ctx, text_of(*record, "id"))) return refused(what.str(), *refusal);
  return done(what.str(), text_of(*record, "id"), step, false);
}

Acted act_edit_bill(PageContext& ctx, const Step& step) {
  std::vector<const json*> paid;
  for (const auto& [id, order] : ctx.rows.orders) {
    if (is_removed(order) || is_record(order) || text_of(order, "status") != "PAID") continue;
    if (step.table > 0 && table_number(order) != step.table) continue;
    const auto lines = ctx.rows.stored_lines(id);
    if (lines.size() >= 2 || std::any_of(lines.begin(), lines.end(), [](const json* l) { return amount_of(*l, "quantity") >= 2; })) {
      paid.push_back(&order);
    }
  }
  const json* bill = choose(paid, step.pick);
  if (bill == nullptr) return nothing("edit a paid bill");
  const auto lines = ctx.rows.stored_lines(text_of(*bill, "id"));
  const json* line = lines[(step.pick >> 8) % lines.size()];
  if (amount_of(*line, "quantity") < 2 && lines.size() < 2) line = lines.front();
  std::vector<LineInput> items;
  for (LineInput input : cart_of(ctx.rows, text_of(*bill, "id"))) {
    if (input.id == text_of(*line, "id")) {
      if (input.quantity < 2) continue;
      input.quantity -= 1;
    }
    items.push_back(input);
  }
  const std::string what = "Edit Bill of paid " + bill_name(*bill) + ": one " + dish_name(text_of(*line, "menu_item_id")) + " fewer";
  const std::string id = text_of(*bill, "id");
  if (auto refusal = update_settled_order(ctx, id, items, amount_of(*bill, "total_amount"))) return refused(what, *refusal);
  return done(what, id, step, false);
}

Acted perform(PageContext& ctx, const Step& step) {
  switch (step.act) {
    case Act::Open: return act_open(ctx, step);
    case Act::Add: return act_add(ctx, step);
    case Act::Raise:
    case Act::Lower:
    case Act::Note:
    case Act::Remove: return act_line_edit(ctx, step);
    case Act::Discount: return act_discount(ctx, step);
    case Act::MoveTable: return act_move_table(ctx, step);
    case Act::Split: return act_split(ctx, step);
    case Act::Merge: return act_merge(ctx, step);
    case Act::Print: return act_print(ctx, step);
    case Act::Settle: return act_settle(ctx, step);
    case Act::Cancel: return act_cancel(ctx, step);
    case Act::HandBack: return act_hand_back(ctx, step);
    case Act::EditBill: return act_edit_bill(ctx, step);
  }
  return nothing("act");
}

// Runs a cashier's action on her terminal and enters it in the ledger.
std::string run_action(State& s, const Step& step) {
  ShopIds ids(step.pick != 0 ? mix(s.seed, step.pick) : mix(s.seed, 1'000'000 + ++s.unpicked));
  Acted acted;
  Entry entry;
  with_page(s, step.who, ids, {}, [&](PageContext& ctx) {
    const Snapshot before = snapshot_of(ctx.rows);
    acted = perform(ctx, step);
    if (!acted.done) return 0;
    const Snapshot after = snapshot_of(ctx.rows);
    for (const auto& [dish, units] : after.books.units) entry.units[dish] += units;
    for (const auto& [dish, units] : before.books.units) entry.units[dish] -= units;
    entry.drawer = after.books.takings - before.books.takings;
    entry.lines = lines_changed(before, after);
    for (const std::string& id : entry.lines) {
      auto held = before.lines.find(id);
      entry.lines_before[id] = held != before.lines.end() ? held->second : std::make_tuple(std::string(), 0.0, true);
    }
    if (step.act == Act::Cancel) {
      for (const auto& [dish, units] : entry.units) entry.saw[dish] = -units;
    }
    if (step.act == Act::EditBill) entry.settle_id = text_of(ctx.rows.orders.at(acted.order_id), "settle_id");
    if (step.act == Act::Settle) {
      const json& paid = ctx.rows.orders.at(acted.order_id);
      entry.settle_id = text_of(paid, "settle_id");
      for (const json* line : ctx.rows.stored_lines(acted.order_id)) {
        entry.billed[text_of(*line, "menu_item_id")] += amount_of(*line, "quantity");
      }
    }
    return 0;
  });
  if (acted.named) s.named = *acted.named;
  if (acted.done) {
    entry.step = s.step;
    entry.who = step.who;
    entry.act = step.act;
    entry.order_id = acted.order_id;
    entry.acknowledged = step.who == 'A';
    s.ledger.push_back(std::move(entry));
  }
  return std::string(1, step.who) + ": " + acted.line;
}


// ---- EXCHANGES --------------------------------------------------------------------------------------

// A notice takes out of the ledger the actions of its terminal it says did not stand (see Entry).
void take_out(State& s, char who, const Notice& notice, bool in_push) {
  static const std::set<std::string> of_lines = {"paidLinesKept", "lineMovesRefused"};
  static const std::set<std::string> set_back = {"lineSetBackAtPull", "lineRestoredEvent"};
  static const std::set<std::string> of_cancels = {"paidOrdersKept", "cancelOverruledAtPull", "cancelOverruledEvent"};
  // A line set back to what a settle billed lost what the change added, unless the hub noted it for
  // its page to bill elsewhere.
  const bool billed_elsewhere =
      set_back.count(notice.kind) != 0 &&
      !query(s, "SELECT 1 FROM unbilled_line_notices WHERE line_id = ? LIMIT 1", {core::SqlValue(notice.line_id)}).empty();
  const bool line_change = of_lines.count(notice.kind) != 0 || (set_back.count(notice.kind) != 0 && !billed_elsewhere) ||
                           (notice.kind == "lineChangesOverruled" && notice.detail != "note");
  for (Entry& entry : s.ledger) {
    if (entry.who != who || entry.retracted || (in_push ? entry.acknowledged || entry.delivered : entry.final)) continue;
    const bool matches = (line_change && entry.lines.count(notice.line_id) != 0) ||
                         (notice.kind == "billEditsRefused" && entry.act == Act::EditBill && entry.order_id == notice.order_id) ||
                         (of_cancels.count(notice.kind) != 0 && entry.act == Act::Cancel && entry.order_id == notice.order_id);
    if (!matches) continue;
    entry.retracted = true;
    entry.told = notice.kind;
  }
}

void hear(State& s, char who, const std::vector<Notice>& notices, bool in_push) {
  Terminal& t = s.terminal(who);
  for (const Notice& notice : notices) {
    take_out(s, who, notice, in_push);
    t.told.push_back(notice);
    trace(s, std::string("  ") + who + " told " + notice.kind + " " + notice.order_id.substr(0, 4) + " " + notice.line_id.substr(0, 8) + " " + notice.detail);
  }
}

// The changes a push carries that the hub holds already from another terminal (see Entry).
void count_same_changes_once(State& s, char who, const PageRows& hub) {
  const PageRows& rows = s.terminal(who).rows;
  // Lines the hub's page removed leave only their queue rows.
  std::set<std::string> removed_by_hub_page;
  for (const json& row : query(s, "SELECT DISTINCT entity_id FROM sync_queue WHERE entity_type = 'order_items' AND operation = 'DELETE'")) {
    removed_by_hub_page.insert(text_of(row, "entity_id"));
  }
  using Place = std::tuple<std::string, double, bool>;
  const auto same_place = [](const Place& a, const Place& b) {
    if (std::get<2>(a) || std::get<2>(b)) return std::get<2>(a) == std::get<2>(b);
    return a == b;
  };
  // Where the terminal's first change of the line not yet sent started from.
  const auto start_of = [&](const std::string& id) {
    for (const Entry& entry : s.ledger) {
      if (entry.who == who && !entry.acknowledged && !entry.delivered && entry.lines_before.count(id) != 0) {
        return entry.lines_before.at(id);
      }
    }
    return Place{std::string(), 0.0, true};
  };
  const auto same_line = [&](const std::string& id) {
    const json* here = rows.line(id);
    const json* held = hub.line(id);
    if (held == nullptr && removed_by_hub_page.count(id) == 0) return false;
    const Place sent = here == nullptr ? Place{std::string(), 0.0, true}
                                       : Place{text_of(*here, "order_id"), amount_of(*here, "quantity"), is_removed(*here)};
    const Place at_hub = held == nullptr ? Place{std::string(), 0.0, true}
                                         : Place{text_of(*held, "order_id"), amount_of(*held, "quantity"), is_removed(*held)};
    return same_place(sent, at_hub) && !same_place(start_of(id), at_hub);
  };
  for (Entry& entry : s.ledger) {
    if (entry.who != who || entry.retracted || entry.acknowledged || entry.delivered) continue;
    bool same = false;
    if (entry.act == Act::Cancel) {
      const json* held = hub.order(entry.order_id);
      // A bill the hub has not seen comes with this push: nothing else can have changed it.
      if (held == nullptr) continue;
      const bool on_a_bill = !is_removed(*held) && (is_live(*held) || text_of(*held, "status") == "PAID");
      const auto there = on_a_bill ? dishes_on(hub, entry.order_id) : std::map<std::string, double>{};
      entry.units.clear();
      for (const auto& [dish, units] : entry.saw) {
        const double held_units = there.count(dish) != 0 ? there.at(dish) : 0.0;
        entry.units[dish] = -std::min(units, held_units);
      }
    } else if (entry.act == Act::Raise || entry.act == Act::Lower || entry.act == Act::Remove) {
      same = !entry.lines.empty() && std::all_of(entry.lines.begin(), entry.lines.end(), same_line);
    }
    if (same) {
      entry.retracted = true;
      entry.told = "the same change reached the hub first";
    }
  }
}

// Rule 6: what a push's answer tells its sender is of what that push sent.
void check_told_of_own(State& s, char who, const PushBody& push, const std::vector<Notice>& notices) {
  static const std::set<std::string> of_push = {"paidLinesKept",  "paidMovesKept",    "splitsShortened",  "lineChangesOverruled",
                                                "discountsOverruled", "billEditsRefused", "movesOverruled", "mergesRefused",
                                                "lineMovesRefused", "handBacksRefused", "paidOrdersKept"};
  std::set<std::string> sent;
  for (const char* member : {"orders", "orderItems"}) {
    for (const json& row : push.body[member]) sent.insert(text_of(row, "id"));
  }
  for (const Notice& notice : notices) {
    if (of_push.count(notice.kind) == 0) continue;
    const std::string named = notice.line_id.empty() ? notice.order_id : notice.line_id;
    if (sent.count(named) == 0) {
      s.fail("6 told on her own terminal", std::string("the hub's answer to ") + who + " names " + notice.kind + " of " + named +
                                               ", which that push did not carry");
    }
  }
}

// The hub's own page, on the hub's events after a push: it tells its cashier of a cancel or a change
// of hers that did not stand, bills the lines the hub noted, and tells of second payments
// (sync/unbilledNotices.ts watchHubUnbilledLines).
void bill_hub_notes(State& s);
void hub_page_look(State& s) {
  const auto seen = std::move(s.events.seen);
  s.events.seen.clear();
  bool bill = false;
  bool announce = false;
  std::vector<Notice> notices;
  for (const auto& [event, payload] : seen) {
    trace(s, "  event " + event + " " + payload.dump());
    if (event == kHubUnbilledLinesEvent) bill = true;
    if (event == kHubPaidTwiceEvent) announce = true;
    if (event != kHubExchangeAppliedEvent) continue;
    bill = announce = true;
    for (const json& entry : payload.value("cancelsOverruled", json::array())) {
      const json closed_by = entry.value("closed_by", json(nullptr));
      if (text(closed_by).empty() || stamp_names(closed_by, 'A')) {
        notices.push_back({"cancelOverruledEvent", text_of(entry, "order_id"), "", ""});
      }
    }
    // linesRestoredHere: a line whose change this page made (its own queue row, not the hub's "sq_").
    for (const json& entry : payload.value("linesRestored", json::array())) {
      const json own = query(s,
                             "SELECT 1 FROM sync_queue WHERE entity_type = 'order_items' AND entity_id = ? AND created_at >= ? "
                             "AND id NOT LIKE 'sq\\_%' ESCAPE '\\' LIMIT 1",
                             {core::SqlValue(text_of(entry, "id")), core::SqlValue(static_cast<std::int64_t>(amount_of(entry, "changed_at")))});
      if (!own.empty()) notices.push_back({"lineRestoredEvent", text_of(entry, "order_id"), text_of(entry, "id"), ""});
    }
  }
  hear(s, 'A', notices, false);
  if (bill) bill_hub_notes(s);
  // Only a second payment's record or a dish paid on two bills is announced: none new, nothing to read.
  if (announce) {
    announce = false;
    for (const json& row : query(s, "SELECT id FROM orders WHERE duplicate_of IS NOT NULL UNION ALL "
                                    "SELECT id FROM order_items WHERE id LIKE '%\\_twice\\_%' ESCAPE '\\'")) {
      if (s.a.exchange.announced_paid_twice.count(text_of(row, "id")) == 0) announce = true;
    }
  }
  if (announce) {
    ShopIds ids(mix(s.seed, 0xA000000 + ++s.a.own_ids));
    std::vector<Notice> told;
    with_page(s, 'A', ids, {}, [&](PageContext& ctx) {
      announce_paid_twice(ctx, s.a.exchange, told);
      return 0;
    });
    hear(s, 'A', told, false);
  }
}

// billHubUnbilledLines (billing/orders/unbilledLines.ts): the hub's own lines a settle from another
// terminal left off, billed on a new order of their table, each note marked billed in the same write.
void bill_hub_notes(State& s) {
  const json notes = query(s,
                           "SELECT id, line_id, order_id, quantity, printed_quantity FROM unbilled_line_notices "
                           "WHERE restaurant_id = ? AND billed_at IS NULL ORDER BY created_at, rowid",
                           {core::SqlValue(std::string(kRestaurant))});
  std::vector<std::string> orders;
  for (const json& note : notes) {
    const std::string order = text_of(note, "order_id");
    if (std::find(orders.begin(), orders.end(), order) == orders.end()) orders.push_back(order);
  }
  for (const std::string& order : orders) {
    std::vector<UnbilledNotice> lines;  // perLine: one line's notes added up
    std::vector<core::SqlValue> note_ids{core::SqlValue(s.clock.peek())};
    std::string marks = "UPDATE unbilled_line_notices SET billed_at = ? WHERE billed_at IS NULL AND id IN (";
    for (const json& note : notes) {
      if (text_of(note, "order_id") != order) continue;
      marks += note_ids.size() > 1 ? ",?" : "?";
      note_ids.emplace_back(text_of(note, "id"));
      auto line = std::find_if(lines.begin(), lines.end(), [&](const UnbilledNotice& l) { return l.id == text_of(note, "line_id"); });
      if (line == lines.end()) line = lines.insert(lines.end(), UnbilledNotice{text_of(note, "line_id"), order, 0.0, 0.0, {}});
      line->quantity = *line->quantity + amount_of(note, "quantity");
      line->printed_quantity = *line->printed_quantity + amount_of(note, "printed_quantity");
    }
    ShopIds ids(mix(s.seed, 0xB000000 + ++s.a.own_ids));
    with_page(s, 'A', ids, {{marks + ")", note_ids}}, [&](PageContext& ctx) {
      return bill_lines_of_order(ctx, order, lines, true, nullptr);
    });
    ++s.activity;
  }
}

// One exchange of a terminal with the hub, as syncWithLocalHub: the push (pushQueuedOrders), its
// answer (takePushAnswer), the pull (pullFromHub, storePulledRows) and what follows it.
std::string exchange(State& s, char who, bool cut) {
  Terminal& t = s.terminal(who);
  t.exchange.told_by_this_push.clear();
  ShopIds ids(mix(s.seed, (static_cast<std::uint64_t>(who) << 40) + ++t.own_ids));
  PageContext ctx{t.rows, s.clock, ids, terminal_name(who), cashier_of(who), t.order_sequence, kRestaurant,
                  !t.exchange.previous_release};
  std::vector<QueueRow> queued;
  for (const QueueRow& row : t.rows.queue) {
    if (!row.synced) queued.push_back(row);
  }
  std::string line = "exchange " + std::string(1, who);
  AfterPull after;
  // A hub not heard from yet is asked which exchange it takes (the ping): the shop asked it once.
  if (!t.exchange.hub_exchange) t.exchange.hub_exchange = s.hub_exchange;
  const PushBody push = build_push_body(t.rows, queued, terminal_name(who), kRestaurant, *t.exchange.hub_exchange,
                                        t.exchange.previous_release);
  if (cut && push.empty()) return line + " (cut, with nothing to push)";
  if (!push.empty()) {
    if (std::any_of(s.ledger.begin(), s.ledger.end(), [who](const Entry& entry) {
          return entry.who == who && !entry.retracted && !entry.acknowledged && !entry.delivered &&
                 (entry.act == Act::Cancel || entry.act == Act::Raise || entry.act == Act::Lower || entry.act == Act::Remove);
        })) {
      count_same_changes_once(s, who, load_hub_rows(s));
    }
    const MeshReply reply = handle_mesh_push(*s.db, s.restaurant, push.body.dump(), &s.events, push.bills_unbilled);
    const json answer = json::parse(reply.body, nullptr, false);
    const bool taken = reply.status == 200 && answer.is_object() && answer.value("success", false) == true;
    if (answer.is_object() && answer.contains("exchange")) {
      t.exchange.hub_exchange = static_cast<int>(amount(answer["exchange"]));
    } else if (taken) {
      t.exchange.hub_exchange = 0;
    }
    if (!taken) {
      s.fail("0 never refused", std::string("the hub answered ") + who + "'s push " + std::to_string(reply.status) + ": " + reply.body);
      return line + " (refused)";
    }
    ++s.activity;
    hub_page_look(s);
    trace(s, std::string("  push ") + who + " " + push.body.dump() + "\n  answer " + reply.body);
    if (cut) {
      // The verdicts the lost answer held, read on a copy of the terminal: it never gets them.
      PageRows scratch = t.rows;
      ExchangeState scratch_state = t.exchange;
      PageContext scratch_ctx{scratch, s.clock, ids, ctx.terminal, ctx.cashier, t.order_sequence, kRestaurant, ctx.keeps_column_starts};
      std::vector<Notice> verdicts;
      AfterPull ignored;
      take_push_answer(scratch_ctx, scratch_state, push, answer, verdicts, ignored);
      for (const Notice& verdict : verdicts) take_out(s, who, verdict, true);
      for (Entry& entry : s.ledger) {
        if (entry.who == who) entry.delivered = true;
      }
      return line + " (cut: the hub took the push, its answer was lost)";
    }
    std::vector<Notice> notices;
    take_push_answer(ctx, t.exchange, push, answer, notices, after);
    if (!t.exchange.previous_release) check_told_of_own(s, who, push, notices);
    hear(s, who, notices, true);
    for (Entry& entry : s.ledger) {
      if (entry.who == who) entry.acknowledged = true;
    }
  }
  auto pulled = read_pull_rows(*s.db, parse_since(t.exchange.since), kRestaurant);
  const std::int64_t timestamp = now_millis();
  t.exchange.hub_exchange = s.hub_exchange;
  if (!pulled) {
    s.fail("setup", "the pull failed: " + pulled.error());
    return line;
  }
  if (!pulled->orders.empty() || !pulled->order_items.empty()) {
    ++s.activity;
    trace(s, std::string("  pull ") + who + " " + json({{"orders", pulled->orders}, {"orderItems", pulled->order_items}}).dump());
    std::vector<Notice> notices;
    if (store_pulled_rows(ctx, t.exchange, pulled->orders, pulled->order_items, notices)) t.exchange.since = std::to_string(timestamp);
    announce_paid_twice(ctx, t.exchange, notices);
    hear(s, who, notices, false);
  }
  if (!after.unbilled.empty()) bill_unbilled_lines(ctx, after.unbilled);
  return line;
}

// Every terminal exchanges until nothing is queued, over and over until a pass changes nothing
// (twice at least), and the hub's page bills what the hub noted.
std::string quiet(State& s) {
  for (int pass = 0; pass < 6 && !s.violation; ++pass) {
    s.activity = 0;
    for (char who : {'B', 'C'}) {
      for (int round = 0; round < 4 && !s.violation; ++round) {
        exchange(s, who, false);
        const auto waiting = s.terminal(who).rows.unsynced();
        if (std::none_of(waiting.begin(), waiting.end(), [](const QueueRow* row) {
              return row->entity_type == "orders" || row->entity_type == "order_items";
            })) {
          break;
        }
      }
    }
    hub_page_look(s);
    if (pass >= 1 && s.activity == 0) break;
  }
  return "quiet exchanges";
}


// ---- INVARIANTS -------------------------------------------------------------------------------------

constexpr double kCent = 0.005;

std::string money(double value) {
  std::ostringstream out;
  out << "₹" << round2(value);
  return out.str();
}

std::string dishes_text(const std::map<std::string, double>& dishes) {
  std::string text;
  for (const auto& [menu_id, units] : dishes) {
    if (std::fabs(units) < 1e-9) continue;
    std::ostringstream part;
    part << units << " " << dish_name(menu_id);
    text += (text.empty() ? "" : ", ") + part.str();
  }
  return text.empty() ? "nothing" : text;
}

bool same_dishes(std::map<std::string, double> a, std::map<std::string, double> b) {
  std::erase_if(a, [](const auto& item) { return std::fabs(item.second) < 1e-9; });
  std::erase_if(b, [](const auto& item) { return std::fabs(item.second) < 1e-9; });
  return a == b;
}

bool previous_release_settle(const State& s, const Entry& entry) { return entry.who == 'C' && s.c.exchange.previous_release; }

// What holds at any time, on the hub's rows: rules 2, 3 (figures) and 4 (no settle twice).
void check_any_time(State& s, const PageRows& hub) {
  for (const auto& [id, order] : hub.orders) {
    if (is_removed(order)) continue;
    const auto lines = hub.stored_lines(id);
    if (text_of(order, "status") == "PAID") {
      const double subtotal = lines_subtotal(lines);
      const Totals totals = compute_order_totals(subtotal, amount_of(order, "gst_rate"), amount_of(order, "discount_amount"),
                                                 text_of(order, "gst_mode"));
      if (std::fabs(subtotal - amount_of(order, "subtotal")) > kCent || std::fabs(totals.total_amount - amount_of(order, "total_amount")) > kCent) {
        return s.fail("2 paid bills add up", "paid " + bill_name(order) + " holds " + dishes_text(dishes_on(hub, id)) + " (" +
                                                  money(totals.total_amount) + ") but collected " + money(amount_of(order, "total_amount")));
      }
    }
    if (is_live(order) && !lines.empty()) {
      const Totals totals = order_totals_from_lines(order, lines);
      if (std::fabs(totals.subtotal - amount_of(order, "subtotal")) > kCent ||
          std::fabs(totals.gst_amount - amount_of(order, "gst_amount")) > kCent ||
          std::fabs(totals.total_amount - amount_of(order, "total_amount")) > kCent) {
        return s.fail("3 live bills add up", "live " + bill_name(order) + " holds " + dishes_text(dishes_on(hub, id)) + " (" +
                                                  money(totals.total_amount) + ") but shows " + money(amount_of(order, "total_amount")));
      }
    }
  }
  std::map<std::string, int> settles;
  for (const auto& [id, order] : hub.orders) {
    if (!is_removed(order) && !text_of(order, "settle_id").empty()) ++settles[text_of(order, "settle_id")];
  }
  for (const auto& [settle, count] : settles) {
    if (count > 1) return s.fail("4 money on record once", "the settle " + settle + " is on record " + std::to_string(count) + " times");
  }
}

// Rule 1: per dish, the units on live and paid bills are the units the actions that stood put there.
// An Edit Bill of a payment the hub keeps as a second payment's record edits that record, which is
// no bill of its own.
void check_dishes(State& s, const PageRows& hub) {
  std::set<std::string> on_records;
  for (const auto& [id, order] : hub.orders) {
    if (is_record(order) && !text_of(order, "settle_id").empty()) on_records.insert(text_of(order, "settle_id"));
  }
  std::map<std::string, double> expected;
  for (const Entry& entry : s.ledger) {
    if (entry.retracted || (entry.act == Act::EditBill && on_records.count(entry.settle_id) != 0)) continue;
    for (const auto& [dish, units] : entry.units) expected[dish] += units;
  }
  const Books books = books_of(hub);
  std::set<std::string> dishes;
  for (const auto& [dish, units] : expected) dishes.insert(dish);
  for (const auto& [dish, units] : books.units) dishes.insert(dish);
  for (const std::string& dish : dishes) {
    const double held = books.units.count(dish) ? books.units.at(dish) : 0;
    const double put = expected.count(dish) ? expected.at(dish) : 0;
    if (std::fabs(held - put) > 1e-9) {
      std::ostringstream message;
      message << dish_name(dish) << ": the shop's live and paid bills hold " << held << ", the cashiers' actions that stood put "
              << put << " there (a change lost or billed twice with nobody told)";
      return s.fail("1 every dish on one bill", message.str());
    }
  }
}

// Rules 2 (what was billed), 3 (no empty live bill) and 4 (money) after quiet exchanges.
void check_bills_and_money(State& s, const PageRows& hub) {
  std::set<std::string> edited;
  double drawers = 0;
  for (const Entry& entry : s.ledger) {
    if (entry.act == Act::EditBill) edited.insert(entry.order_id);
    if (!entry.retracted) drawers += entry.drawer;
  }
  for (const Entry& entry : s.ledger) {
    if (entry.act != Act::Settle || entry.settle_id.empty() || previous_release_settle(s, entry)) continue;
    const json* paid = nullptr;
    int count = 0;
    for (const auto& [id, order] : hub.orders) {
      if (!is_removed(order) && text_of(order, "settle_id") == entry.settle_id) {
        paid = &order;
        ++count;
      }
    }
    if (count != 1) {
      return s.fail("4 money on record once", std::string(1, entry.who) + "'s settle " + entry.settle_id + " is on record " +
                                                   std::to_string(count) + " times");
    }
    if (edited.count(entry.order_id) != 0 || text_of(*paid, "status") != "PAID") continue;
    const auto held = dishes_on(hub, text_of(*paid, "id"));
    if (!same_dishes(held, entry.billed)) {
      return s.fail("2 paid bills hold what was billed", "paid " + bill_name(*paid) + " holds " + dishes_text(held) + "; " +
                                                              std::string(1, entry.who) + "'s settle billed " + dishes_text(entry.billed));
    }
  }
  const double takings = books_of(hub).takings;
  if (std::fabs(takings - drawers) > 0.01) {
    return s.fail("4 takings equal the drawers", "the hub's paid bills take " + money(takings) + ", the drawers hold " + money(drawers));
  }
  for (const auto& [record_id, record] : hub.orders) {
    if (is_removed(record) || !is_record(record) || text_of(record, "status") != "PAID") continue;
    const std::string id = record_id;
    const json* first = hub.order(text_of(record, "duplicate_of"));
    if (first == nullptr) continue;
    for (const json& stamp : {record.value("settled_by", json(nullptr)), first->value("settled_by", json(nullptr))}) {
      for (char who : {'A', 'B', 'C'}) {
        if (!stamp_names(stamp, who)) continue;
        const auto& told = s.terminal(who).told;
        if (std::none_of(told.begin(), told.end(), [&](const Notice& n) { return n.kind == "paidTwice" && n.order_id == id; })) {
          return s.fail("4 both cashiers told", std::string(1, who) + "'s cashier took a payment of " + bill_name(*first) +
                                                    " paid twice, and was never told");
        }
      }
    }
  }
  for (const auto& [id, order] : hub.orders) {
    if (!is_removed(order) && is_live(order) && hub.stored_lines(id).empty()) {
      return s.fail("3 no live bill without a dish", bill_name(order) + " is live with no dish on it");
    }
  }
}

// Rule 5: every terminal holds what the hub holds, and nothing waits in its queue.
void check_agreement(State& s, const PageRows& hub) {
  for (char who : {'B', 'C'}) {
    const Terminal& t = s.terminal(who);
    const std::string name(1, who);
    for (const QueueRow* row : t.rows.unsynced()) {
      if (row->entity_type == "orders" || row->entity_type == "order_items") {
        return s.fail("5 terminals agree", name + " still has changes queued after quiet exchanges (" + row->entity_type + " " +
                                               row->operation + ")");
      }
    }
    for (const auto& [id, order] : hub.orders) {
      const json* local = t.rows.order(id);
      if (local == nullptr) return s.fail("5 terminals agree", name + " holds no copy of " + bill_name(order));
      for (const char* column : {"status", "table_id", "deleted_at"}) {
        if (text_of(*local, column) != text_of(order, column)) {
          return s.fail("5 terminals agree", name + " holds " + bill_name(order) + " with " + column + " " + text_of(*local, column) +
                                                 ", the hub " + text_of(order, column));
        }
      }
      for (const char* column : {"discount_amount", "total_amount"}) {
        if (std::fabs(amount_of(*local, column) - amount_of(order, column)) > kCent) {
          return s.fail("5 terminals agree", name + " holds " + bill_name(order) + " with " + column + " " +
                                                 money(amount_of(*local, column)) + ", the hub " + money(amount_of(order, column)));
        }
      }
    }
    for (const auto& [id, order] : t.rows.orders) {
      if (hub.order(id) == nullptr) return s.fail("5 terminals agree", name + " holds " + bill_name(order) + ", which the hub never took");
    }
    std::set<std::string> lines;
    for (const auto& [id, line] : hub.lines) lines.insert(id);
    for (const auto& [id, line] : t.rows.lines) lines.insert(id);
    for (const std::string& id : lines) {
      const json* at_hub = hub.line(id);
      const json* here = t.rows.line(id);
      const bool hub_has = at_hub != nullptr && !is_removed(*at_hub);
      const bool has = here != nullptr && !is_removed(*here);
      const json& shown = here != nullptr ? *here : *at_hub;
      const std::string what = units_text(amount_of(shown, "quantity"), text_of(shown, "menu_item_id")) + " (line " + id.substr(0, 8) + ")";
      if (hub_has != has) {
        return s.fail("5 terminals agree", name + (has ? " holds " : " has removed ") + what + (hub_has ? ", which the hub holds" : ", which the hub removed"));
      }
      if (hub_has && (text_of(*here, "order_id") != text_of(*at_hub, "order_id") ||
                      amount_of(*here, "quantity") != amount_of(*at_hub, "quantity"))) {
        return s.fail("5 terminals agree", name + " holds " + what + " where the hub holds " +
                                               units_text(amount_of(*at_hub, "quantity"), text_of(*at_hub, "menu_item_id")) +
                                               (text_of(*here, "order_id") != text_of(*at_hub, "order_id") ? " on another bill" : ""));
      }
    }
  }
}

void check_everything(State& s) {
  const PageRows hub = load_hub_rows(s);
  check_any_time(s, hub);
  if (!s.violation) check_dishes(s, hub);
  if (!s.violation) check_bills_and_money(s, hub);
  if (!s.violation) check_agreement(s, hub);
}

}  // namespace

// ---- the shop ---------------------------------------------------------------------------------------

const char* act_name(Act act) {
  switch (act) {
    case Act::Open: return "open";
    case Act::Add: return "add";
    case Act::Raise: return "raise";
    case Act::Lower: return "lower";
    case Act::Remove: return "remove";
    case Act::Note: return "note";
    case Act::Discount: return "discount";
    case Act::MoveTable: return "move-table";
    case Act::Split: return "split";
    case Act::Merge: return "merge";
    case Act::Print: return "print";
    case Act::Settle: return "settle";
    case Act::Cancel: return "cancel";
    case Act::HandBack: return "hand-back";
    case Act::EditBill: return "edit-bill";
  }
  return "?";
}

Shop::Shop(std::uint64_t seed, bool c_previous_release, bool trace) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.seed = seed;
  s.tracing = trace;
  s.a.who = 'A';
  s.b.who = 'B';
  s.c.who = 'C';
  s.c.exchange.previous_release = c_previous_release;
  s.clock_before = g_clock;
  g_clock = &s.clock;
  set_mesh_test_clock(&shop_time);
  auto created = core::Database::create(s.folder.path() / "hub");
  if (!created) {
    s.fail("setup", "no hub database: " + created.error().shown());
    return;
  }
  s.db = *created;
  if (auto lock = s.db->lock_connection()) {
    s.order_columns = core::table_columns(lock->get(), "orders");
    s.line_columns = core::table_columns(lock->get(), "order_items");
    s.queue_columns = core::table_columns(lock->get(), "sync_queue");
  }
  // What the hub says of the exchange it takes, as its ping would: every answer carries the same.
  const MeshReply probe = handle_mesh_push(*s.db, s.restaurant, R"({"orders":[],"orderItems":[]})", nullptr, true);
  const json answer = json::parse(probe.body, nullptr, false);
  s.hub_exchange = answer.is_object() && answer.contains("exchange") ? static_cast<int>(amount(answer["exchange"])) : 0;
}

Shop::~Shop() {
  g_clock = state_->clock_before;
  if (g_clock == nullptr) set_mesh_test_clock(nullptr);
}

std::string Shop::run(const Step& step) {
  State& s = *state_;
  if (s.violation) return "(stopped)";
  s.named = step;
  s.clock.advance(step.gap);
  std::string line;
  switch (step.kind) {
    case Step::Kind::Action:
      line = run_action(s, step);
      break;
    case Step::Kind::Exchange:
    case Step::Kind::CutExchange:
      line = exchange(s, step.who, step.kind == Step::Kind::CutExchange);
      if (!s.violation) check_any_time(s, load_hub_rows(s));
      break;
    case Step::Kind::Quiet:
      line = quiet(s);
      if (!s.violation) check_everything(s);
      for (Entry& entry : s.ledger) entry.final = true;
      break;
  }
  trace(s, std::to_string(s.step + 1) + ". " + line);
  ++s.step;
  return line;
}

const std::optional<Violation>& Shop::violation() const { return state_->violation; }

const Step& Shop::named_step() const { return state_->named; }

double Shop::drawers() const {
  double total = 0;
  for (const Entry& entry : state_->ledger) {
    if (!entry.retracted) total += entry.drawer;
  }
  return total;
}

json Shop::bills_at(int table) const {
  const PageRows hub = load_hub_rows(*state_);
  std::vector<const json*> bills;
  for (const auto& [id, order] : hub.orders) {
    const bool shown = is_live(order) || text_of(order, "status") == "PAID";
    if (!is_removed(order) && shown && !is_record(order) && table_number(order) == table) bills.push_back(&order);
  }
  std::sort(bills.begin(), bills.end(), [](const json* x, const json* y) { return amount_of(*x, "created_at") < amount_of(*y, "created_at"); });
  json listed = json::array();
  for (const json* bill : bills) {
    json dishes = json::object();
    for (const auto& [menu_id, units] : dishes_on(hub, text_of(*bill, "id"))) {
      for (const Dish& dish : kMenu) {
        if (menu_id == dish.menu_id && units > 0) dishes[dish.key] = units;
      }
    }
    listed.push_back({{"status", text_of(*bill, "status")}, {"discount", amount_of(*bill, "discount_amount")},
                      {"total", amount_of(*bill, "total_amount")}, {"dishes", dishes}});
  }
  return listed;
}

std::vector<std::string> Shop::told(char who) const {
  std::vector<std::string> kinds;
  for (const Notice& notice : state_->terminal(who).told) kinds.push_back(notice.kind);
  return kinds;
}

// ---- random days, replays and shrinking -------------------------------------------------------------

DayPlan plan_day(std::uint64_t seed, const SimOptions& options) {
  ShopIds random(mix(seed, 0x5eed));
  // How often each kind is drawn: settles and opens keep bills coming and going.
  static const std::map<Act, int> kWeights = {{Act::Open, 14},    {Act::Add, 10},      {Act::Raise, 9},   {Act::Lower, 6},
                                              {Act::Remove, 5},   {Act::Note, 5},      {Act::Discount, 5}, {Act::MoveTable, 5},
                                              {Act::Split, 9},    {Act::Merge, 6},     {Act::Print, 6},   {Act::Settle, 12},
                                              {Act::Cancel, 4},   {Act::HandBack, 4},  {Act::EditBill, 4}};
  int total_weight = 0;
  for (Act act : options.acts) total_weight += kWeights.at(act);
  DayPlan plan;
  plan.seed = seed;
  plan.c_previous_release = static_cast<int>(random.next() % 100) < options.previous_release_percent;
  for (int round = 0; round < options.rounds; ++round) {
    const int actions = 3 + static_cast<int>(random.next() % 6);
    const int exchanges = 1 + static_cast<int>(random.next() % 3);
    std::vector<bool> is_action(static_cast<std::size_t>(actions), true);
    is_action.resize(static_cast<std::size_t>(actions + exchanges), false);
    for (std::size_t i = is_action.size() - 1; i > 0; --i) {
      const std::size_t j = random.next() % (i + 1);
      const bool swapped = is_action[i];
      is_action[i] = is_action[j];
      is_action[j] = swapped;
    }
    for (const bool action : is_action) {
      Step step;
      step.gap = 1 + static_cast<std::int64_t>(random.next() % 3000);
      step.pick = random.next() | 1;
      if (action && total_weight > 0) {
        step.who = "ABC"[random.next() % 3];
        int drawn = static_cast<int>(random.next() % static_cast<std::uint64_t>(total_weight));
        for (Act act : options.acts) {
          drawn -= kWeights.at(act);
          if (drawn < 0) {
            step.act = act;
            break;
          }
        }
      } else {
        step.kind = random.next() % 6 == 0 ? Step::Kind::CutExchange : Step::Kind::Exchange;
        step.who = "BC"[random.next() % 2];
      }
      plan.steps.push_back(step);
    }
    plan.steps.push_back(Step::quiet());
  }
  return plan;
}

DayOutcome run_day(const DayPlan& plan, bool trace) {
  DayOutcome outcome;
  Shop shop(plan.seed, plan.c_previous_release, trace);
  for (const Step& step : plan.steps) {
    outcome.replay.push_back(shop.run(step));
    outcome.named.push_back(shop.named_step());
    if (step.kind == Step::Kind::Quiet) ++outcome.rounds;
    if (shop.violation()) {
      outcome.violation = shop.violation();
      break;
    }
  }
  return outcome;
}

DayPlan shrink(const DayPlan& plan, const Violation& violation) {
  const auto still_fails = [&](const DayPlan& candidate) {
    const DayOutcome outcome = run_day(candidate);
    return outcome.violation && outcome.violation->invariant == violation.invariant;
  };
  DayPlan best = plan;
  best.steps.resize(std::min(plan.steps.size(), violation.step + 1));
  if (!still_fails(best)) return plan;
  DayPlan named = best;
  named.steps = run_day(best).named;
  if (still_fails(named)) best = std::move(named);
  if (best.c_previous_release) {
    DayPlan current = best;
    current.c_previous_release = false;
    if (still_fails(current)) best = current;
  }
  // Runs of steps first, halving, then one step at a time until none can go.
  for (std::size_t chunk = std::max<std::size_t>(best.steps.size() / 2, 1);; chunk = std::max<std::size_t>(chunk / 2, 1)) {
    bool dropped = false;
    for (std::size_t at = 0; at + chunk <= best.steps.size();) {
      DayPlan candidate = best;
      candidate.steps.erase(candidate.steps.begin() + static_cast<std::ptrdiff_t>(at),
                            candidate.steps.begin() + static_cast<std::ptrdiff_t>(at + chunk));
      if (!candidate.steps.empty() && still_fails(candidate)) {
        best = std::move(candidate);
        dropped = true;
      } else {
        at += chunk;
      }
    }
    if (chunk == 1 && !dropped) break;
  }
  return best;
}

std::string failure_report(const DayPlan& plan, const DayOutcome& outcome) {
  std::ostringstream out;
  if (!outcome.violation) return "no rule broken";
  out << "rule " << outcome.violation->invariant << " broken: " << outcome.violation->message << "\n";
  out << "  seed " << plan.seed << " (rerun it alone: TAMRIX_SIM_SEED=" << plan.seed << ")"
      << (plan.c_previous_release ? ", C a terminal of the previous release" : "") << "\n";
  out << "  replay (" << outcome.replay.size() << " steps):\n";
  for (std::size_t i = 0; i < outcome.replay.size(); ++i) out << "    " << i + 1 << ". " << outcome.replay[i] << "\n";
  return out.str();
}

}  // namespace tamrix::mesh::sim
