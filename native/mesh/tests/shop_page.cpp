// The page's writers over a terminal's rows (see shop_page.h). Each function names the page
// function it mirrors; the comments say only where the mirror leaves something out.
#include "shop_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tamrix::mesh::sim {

namespace {

using Keys = std::vector<std::string>;

// SYNC_PAYLOAD_KEYS of billing/orders/orderWrites.ts.
const Keys kLineKeys = {"order_id", "menu_item_id", "name", "price", "quantity", "notes", "kot_printed", "printed_quantity"};
// The four figures a recalculation changes together. Writers that send them with a starting value
// extend the list through with(), so a column added here also travels in totals updates, bill
// splits and edits of a settled bill.
const Keys kTotalsKeys = {"subtotal", "gst_amount", "discount_amount", "total_amount"};

// Takes the first list by value and returns the longer copy, so a shared constant such as
// kTotalsKeys is left as it was when a writer adds its own keys to it.
Keys with(Keys keys, const Keys& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// The payload of a new order. Its id is not among the keys because prepare_sync_row puts it in
// entity_id, and a column listed here that the row holds as null is sent as null.
const Keys kOrderCreate = {"table_id",   "table_name", "section_name", "order_number",    "daily_seq",    "token_number",
                           "order_type", "source",     "status",       "subtotal",        "gst_rate",     "gst_amount",
                           "gst_mode",   "discount_amount", "total_amount", "payment_mode", "staff_id",   "staff_name",
                           "customer_id", "covers",    "created_at"};
// Built while the file's constants are initialised, which happens in the order they are defined,
// so kLineKeys and with() must stay above it.
const Keys kLineCreate = with(kLineKeys, {"created_at"});
const Keys kLineUpdate = with(kLineKeys, {"updated_at"});
// The one list with the id in its payload. apply_cart_lines adds the quantity and dish the line
// held, since the stored row is gone by the time the queue is read.
const Keys kLineDelete = {"id", "order_id"};
const Keys kMergedOrder = {"status", "parent_order_id", "updated_at"};
// Shared by settling, cancelling and handing back a payment. The columns a writer did not change
// go along as the row holds them, so the row must be complete before it is queued.
const Keys kStatusChange = {"status",          "table_id",      "table_name",     "section_name", "subtotal",
                            "gst_rate",        "gst_amount",    "discount_amount", "discount_type", "discount_reason",
                            "total_amount",    "payment_mode",  "staff_id",       "staff_name",   "customer_id",
                            "customer_phone",  "covers",        "parent_order_id", "updated_at"};
const Keys kPaymentMode = {"payment_mode"};
const Keys kCustomDiscount = {"discount_type", "discount_reason", "discount_amount", "gst_amount", "total_amount"};
const Keys kTableChange = {"table_id", "table_name", "section_name", "order_type"};
const Keys kSplitChild = {"order_number", "daily_seq", "order_type", "source",     "table_id",   "table_name",
                          "staff_id",     "staff_name", "status",    "parent_order_id", "gst_rate", "subtotal",
                          "gst_amount",   "discount_amount", "total_amount", "created_at"};
const Keys kSplitChildTotals = {"subtotal", "discount_amount", "discount_type", "discount_reason", "gst_amount", "total_amount"};
const Keys kMovedLine = {"order_id"};
// A divided line sends its lowered quantity under this key; the share that leaves it travels as a
// new line of its own with kLineCreate.
const Keys kDividedLine = {"quantity"};
const Keys kSettledOrder = with(kTotalsKeys, {"payment_mode", "order_type", "table_name"});
const Keys kItemMarks = {"order_id", "kot_printed", "printed_quantity", "updated_at"};

// The columns of the two tables (the core's schema and migrations), each with the value a row
// that does not set it holds.
const json& order_defaults() {
  // Built once and handed out by reference. Writers copy it into their own json before filling it
  // in, and every column they do not set keeps the value given here.
  static const json row = {
      {"id", nullptr},           {"restaurant_id", ""},        {"table_id", nullptr},        {"table_name", nullptr},
      {"section_name", nullptr}, {"order_number", 0},          {"daily_seq", nullptr},       {"source", "DIRECT"},
      {"order_type", "DINE_IN"}, {"token_number", nullptr},    {"status", "ACTIVE"},         {"subtotal", 0},
      {"gst_rate", 0},           {"gst_amount", 0},            {"discount_amount", 0},       {"discount_type", nullptr},
      {"discount_reason", nullptr}, {"total_amount", 0},       {"payment_mode", nullptr},    {"split_cash_amount", 0},
      {"split_upi_amount", 0},   {"staff_id", nullptr},        {"staff_name", nullptr},      {"customer_phone", nullptr},
      {"covers", 1},             {"kot_printed_at", nullptr},  {"bill_printed_at", nullptr}, {"created_at", 0},
      {"server_id", nullptr},    {"updated_at", 0},            {"deleted_at", nullptr},      {"parent_order_id", nullptr},
      {"customer_id", nullptr},  {"consumption_applied", 0},   {"gst_mode", nullptr},        {"crm_settled", 0},
      {"origin_terminal", nullptr}, {"settle_id", nullptr},    {"settled_by", nullptr},      {"duplicate_of", nullptr},
      {"closed_by", nullptr}};
  return row;
}

// The same arrangement for a line: prepare_new_line and split_bill copy it and then overwrite
// columns, so kot_status stays null unless a caller supplies one.
const json& line_defaults() {
  static const json row = {{"id", nullptr},       {"restaurant_id", ""},    {"order_id", nullptr},     {"menu_item_id", nullptr},
                           {"name", nullptr},     {"price", 0},             {"quantity", 0},           {"notes", nullptr},
                           {"kot_printed", 0},    {"printed_quantity", 0},  {"kot_status", nullptr},   {"created_at", 0},
                           {"server_id", nullptr}, {"updated_at", 0},       {"deleted_at", nullptr}};
  return row;
}

// Accepts the forms a flag may take in a row: a boolean, a number other than 0, the text "true" or
// numeric text such as "1". Null, "0" and text that is no number count as not set.
bool is_flagged(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return value.get<std::string>() == "true" || amount(value) != 0;
  return value.is_number() && amount(value) != 0;
}

// The order's totals as an update of its columns, and the row as it reads afterwards (prepareTotals
// of orderLines.ts).
json prepare_totals(const json& order, double subtotal, std::optional<double> discount, std::int64_t at,
                    const json& columns = json::object()) {
  // A discount passed in replaces the stored one, and without it the stored one is applied again
  // to the new subtotal. With subtotal 200, rate 5, discount 20 and mode POST_DISCOUNT the taxable
  // amount is 180, the tax 4.50 + 4.50 = 9 and the total 189.
  const Totals totals = compute_order_totals(subtotal, amount_of(order, "gst_rate"),
                                             discount.value_or(amount_of(order, "discount_amount")), text_of(order, "gst_mode"));
  json after = order;
  after["subtotal"] = js_number(round2(std::max(subtotal, 0.0)));
  after["gst_amount"] = js_number(totals.gst_amount);
  after["discount_amount"] = js_number(totals.discount_amount);
  after["total_amount"] = js_number(totals.total_amount);
  after["updated_at"] = at;
  // The extra columns are laid over last, so a caller's value wins over a figure or time set
  // above.
  for (const auto& [key, value] : columns.items()) after[key] = value;
  return after;
}

// prepareTotalsWithRow of orderLines.ts: the totals and their queued row, with the discount held before.
void prepare_totals_with_row(PageContext& ctx, const std::string& order_id, double subtotal, std::int64_t at) {
  // A copy, because the stored row is replaced two lines down while the queued row still needs the
  // earlier discount and columns. The lookup throws if the order is not stored, so callers check
  // or create it first.
  const json before = ctx.rows.orders.at(order_id);
  json after = prepare_totals(before, subtotal, std::nullopt, at);
  ctx.rows.orders[order_id] = after;
  // base_discount is no column of the row, so its value has to be supplied here. It is the
  // discount before the recalculation, which may have been cut down to a smaller subtotal.
  prepare_sync_row(ctx, "orders", "UPDATE", after, with(kTotalsKeys, {"base_discount"}),
                   {{"base_discount", js_number(amount_of(before, "discount_amount"))}}, at, &before);
}

// prepareNewLine of orderLines.ts.
void prepare_new_line(PageContext& ctx, const std::string& order_id, const LineInput& line, std::int64_t at,
                      const std::string& id = "") {
  // Settles the two print marks into one figure before the row is built: a line flagged as printed
  // counts with its whole quantity even if its printed_quantity is lower or null.
  const double printed = kitchen_quantity({{"quantity", line.quantity},
                                           {"printed_quantity", line.printed_quantity},
                                           {"kot_printed", line.kot_printed}});
  json row = line_defaults();
  // An id is passed by add_items, which merges rely on to keep their derived ids. Without one the
  // line gets a fresh id, whatever id the cart line carried.
  row["id"] = id.empty() ? ctx.ids.uuid() : id;
  row["restaurant_id"] = ctx.restaurant;
  row["order_id"] = order_id;
  row["menu_item_id"] = line.menu_item_id;
  row["name"] = line.name;
  row["price"] = js_number(line.price);
  row["quantity"] = js_number(line.quantity);
  row["notes"] = text(line.notes).empty() ? json(nullptr) : line.notes;
  // The flag means the whole quantity is printed. With quantity 3 and 2 printed it is 0 while
  // printed_quantity keeps the 2.
  row["kot_printed"] = printed >= line.quantity ? 1 : 0;
  row["printed_quantity"] = js_number(printed);
  // The status is kept in the local row alone: kLineCreate does not list it, so it is not part of
  // the queued payload.
  if (!text(line.kot_status).empty()) row["kot_status"] = line.kot_status;
  row["created_at"] = at;
  row["updated_at"] = at;
  ctx.rows.put_line(row);
  prepare_sync_row(ctx, "order_items", "CREATE", row, kLineCreate, json::object(), at, nullptr);
}

// One change of an order's columns with its UPDATE row (prepareOrderChange of orderMoves.ts and of
// orderSettlement.ts: both records remember the row before).
void prepare_order_change(PageContext& ctx, const std::string& order_id, const json& columns, const Keys& keys,
                          std::int64_t at, const json& values = json::object()) {
  // Read from the store at this moment, so a caller that wants the row before its whole change
  // remembered must not have written the order earlier in that change. settle_order depends on
  // this.
  const json before = ctx.rows.orders.at(order_id);
  json after = before;
  for (const auto& [key, value] : columns.items()) after[key] = value;
  // Set after the columns, so the time of the change wins over an updated_at among them.
  after["updated_at"] = at;
  ctx.rows.orders[order_id] = after;
  prepare_sync_row(ctx, "orders", "UPDATE", after, keys, values, at, &before);
}

// Raises the terminal's counter and derives both numbers from it: the third call gives daily_seq 3
// and the text "25011500003". The counter moves as soon as this is called, whatever the caller
// does afterwards.
std::string order_number_of_day(PageContext& ctx, int* daily_seq) {
  *daily_seq = ++ctx.order_sequence;
  return std::to_string(25'011'500'000LL + *daily_seq);
}

// The wider test, used for moving an order to a table. sync_items, split_bill and settle_order
// compare with PAID and CANCELLED themselves, so a status added here does not change what they
// refuse.
bool is_closed_status(const std::string& status) {
  return status == "PAID" || status == "CANCELLED" || status == "VOIDED" || status == "MERGED" || status == "CLOSED";
}

// The payment mode of the cart a settle collected with.
bool is_paid_payment_mode(const std::string& mode) { return mode == "CASH" || mode == "UPI" || mode == "CARD" || mode == "SPLIT" || mode == "DUE"; }

// The time in base 36, then a dash and twelve random hex digits. Digits come out lowest first and
// are put in front: 1000 is 27 * 36 + 28, which gives "s", then "rs".
std::string new_settle_id(PageContext& ctx, std::int64_t at) {
  std::string base36;
  for (std::int64_t n = at; n > 0; n /= 36) base36.insert(base36.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
  return base36 + "-" + ctx.ids.hex12();
}

}  // namespace

// Any name other than "orders" yields a line's row.
json new_row(const std::string& table) { return table == "orders" ? order_defaults() : line_defaults(); }

// ---- helpers --------------------------------------------------------------------------------------

std::uint64_t ShopIds::next() {
  // splitmix64: the same sequence on every machine and standard library.
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  // The arithmetic is on unsigned 64-bit values, which wrap by definition, so overflow in the
  // additions and products is part of the sequence.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Lays two draws out as a version 4 UUID: the fixed 4 is the version, and 0x8000 over fourteen
// random bits makes the fourth group start with 8, 9, a or b. The draws are separate statements so
// that their order, and with it the id, is the same everywhere. The 36 characters and the
// terminator fit the buffer.
std::string ShopIds::uuid() {
  char text[40];
  const std::uint64_t a = next();
  const std::uint64_t b = next();
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return text;
}

// Uses one draw and keeps its low 48 bits, padded with zeros so that the length is twelve digits
// whatever the value.
std::string ShopIds::hex12() {
  char text[16];
  std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(next() & 0xffffffffffffULL));
  return text;
}

// Gives the row even when it is marked as removed, or null when the id is unknown. The pointer
// leads into the stored row, so a later write to that order shows through it.
const json* PageRows::order(const std::string& id) const {
  auto it = orders.find(id);
  return it == orders.end() ? nullptr : &it->second;
}

const json* PageRows::line(const std::string& id) const {
  auto it = lines.find(id);
  return it == lines.end() ? nullptr : &it->second;
}

// The lookup for screens' writes: a row with deleted_at set counts as not found. The writers copy
// what it points to before they replace the row, or they would compare the new row with itself.
const json* PageRows::find_order(const std::string& id) const {
  const json* row = order(id);
  return row != nullptr && !is_removed(*row) ? row : nullptr;
}

// Gathers the order's lines and sorts them by rowid, since the container's own order says nothing
// of when a line was added. The pointers lead into the stored rows: put_line changes what they
// show and destroy_line leaves them dangling, so callers that write while walking copy first.
std::vector<const json*> PageRows::stored_lines(const std::string& order_id) const {
  std::vector<std::pair<std::int64_t, const json*>> found;
  for (const auto& [id, line] : lines) {
    // The rowid lookup throws when a line has none. put_line and destroy_line keep both containers
    // in step, so a line must not be written into lines directly without a rowid.
    if (text_of(line, "order_id") == order_id && !is_removed(line)) found.emplace_back(line_rowids.at(id), &line);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const json*> rows;
  for (const auto& [rowid, line] : found) rows.push_back(line);
  return rows;
}

void PageRows::put_line(json line) {
  // The id is copied out first because the row is moved from at the end.
  const std::string id = line.at("id").get<std::string>();
  // A rewritten line keeps its rowid and so its place in the order. One that was destroyed and is
  // put back counts as new and goes to the end.
  if (line_rowids.count(id) == 0) line_rowids[id] = next_rowid++;
  lines[id] = std::move(line);
}

void PageRows::destroy_line(const std::string& id) {
  lines.erase(id);
  line_rowids.erase(id);
}

// Keeps the order in which the rows were queued, so an order's CREATE stays ahead of its lines and
// of later updates.
std::vector<const QueueRow*> PageRows::unsynced() const {
  std::vector<const QueueRow*> rows;
  for (const QueueRow& row : queue) {
    if (!row.synced) rows.push_back(&row);
  }
  return rows;
}

// Reads a column as a number and falls back to 0, so the sums cannot be spoiled by a null, an
// infinity or a NaN. Text must be a number as a whole: "12.5" gives 12.5, "5 " gives 5 and "12abc"
// gives 0.
double amount(const json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    return std::isfinite(number) ? number : 0;
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    // Blank text is caught before strtod, which would report no conversion by leaving end at the
    // start of the text.
    if (s.find_first_not_of(" \t\n\r") == std::string::npos) return 0;
    char* end = nullptr;
    const double number = std::strtod(s.c_str(), &end);
    while (end != nullptr && *end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
    return end != nullptr && *end == '\0' && std::isfinite(number) ? number : 0;
  }
  return 0;
}

// Stores a whole number as a JSON integer, so that 5.0 is written as 5, the way JavaScript prints
// it. The limit of 9e15 lies below 2^53, up to which a double holds integers exactly; larger
// values and fractions stay doubles.
json js_number(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e15) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

// A missing column and a null one read the same. The result is a reference into the row or to a
// shared null, so the row has to outlive its use.
const json& value_of(const json& row, const std::string& column) {
  static const json null_value;
  auto it = row.find(column);
  return it == row.end() ? null_value : *it;
}

// Null becomes empty text, which is why callers can test for a missing value with empty(). Text
// comes back without quotes, while fractions, booleans and nested values come back as JSON prints
// them, such as 2.5 or true.
std::string text(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return value.dump();
}

std::string text_of(const json& row, const char* column) { return text(value_of(row, column)); }
double amount_of(const json& row, const char* column) { return amount(value_of(row, column)); }
bool is_removed(const json& row) { return !value_of(row, "deleted_at").is_null(); }

// Math.round(x * 100) / 100: halves upward.
double round2(double x) {
  // The comparison with the floor makes halves go up for negative amounts too: 0.125 gives 12.5,
  // then 13 and 0.13, while -0.125 gives -12.5, floor -13, then -12 and -0.12. std::round would
  // take the second one to -0.13.
  const double scaled = x * 100.0;
  const double down = std::floor(scaled);
  return (scaled - down >= 0.5 ? down + 1.0 : down) / 100.0;
}

// Rounds each line before adding, so the subtotal equals the sum of the line amounts as shown.
// Three lines of 33.333 give 33.33 each and 99.99 together, where rounding the plain sum would
// give 100.00. No lines give 0.
double lines_subtotal(const std::vector<const json*>& lines) {
  double sum = 0;
  for (const json* line : lines) sum += round2(amount_of(*line, "price") * amount_of(*line, "quantity"));
  return round2(sum);
}

// The one place where tax and total are worked out. The subtotal is not let below 0, the discount
// is held between 0 and the subtotal, and a negative rate counts as 0, so a discount of 250 on 200
// becomes 200.
Totals compute_order_totals(double subtotal, double rate, double discount, const std::string& mode) {
  const double s = round2(std::max(subtotal, 0.0));
  const double d = round2(std::min(std::max(discount, 0.0), s));
  const double r = std::max(0.0, rate);
  // The tax is two equal halves, rounded one by one. At rate 18 on 100.05 a half is 9.0045,
  // rounded to 9.00, so the tax is 18.00; rounding the whole 18.009 at once would give 18.01.
  const auto half = [r](double taxable) { return round2(r / 2 / 100 * taxable); };
  double gst = 0;
  double total = 0;
  // Here the tax is taken on the full subtotal and the discount comes off afterwards: 200 at rate
  // 5 less 20 gives tax 10 and total 190. Every other mode, an empty one included, takes the
  // discount off first and gives tax 9 and total 189.
  if (mode == "PRE_DISCOUNT") {
    gst = half(s) + half(s);
    total = round2(s + gst - d);
  } else {
    double taxable = round2(s - d);
    if (s >= 0) taxable = std::max(0.0, taxable);
    gst = half(taxable) + half(taxable);
    total = round2(taxable + gst);
  }
  return Totals{s, gst, d, total};
}

// Works from the lines as they are now but with the discount, rate and mode the order holds, so a
// discount larger than the new subtotal is cut down to it.
Totals order_totals_from_lines(const json& order, const std::vector<const json*>& lines) {
  const double subtotal = lines_subtotal(lines);
  Totals totals = compute_order_totals(subtotal, amount_of(order, "gst_rate"), amount_of(order, "discount_amount"),
                                       text_of(order, "gst_mode"));
  totals.subtotal = round2(std::max(subtotal, 0.0));
  return totals;
}

// kitchenQuantity of web/src/model/kitchenMarks.ts.
double kitchen_quantity(const json& line) {
  // The larger of the two marks counts. With quantity 4 and printed_quantity 1 the answer is 4
  // when kot_printed is set and 1 when it is not. The 0 in the final comparison keeps a negative
  // mark from counting.
  const double printed = amount(value_of(line, "printed_quantity"));
  const double whole = is_flagged(value_of(line, "kot_printed")) ? amount(value_of(line, "quantity")) : 0;
  return std::max({0.0, printed, whole});
}

// The id follows from the two ids alone, so merging the same line into the same order gives the
// same id again and merge_into_open_order can recognise it. A 36-character order id and line id
// give 75 characters and stay readable; merging that 75-character line into a further order would
// give 114, so its id is hashed.
std::string merged_line_id(const std::string& into, const std::string& source) {
  const std::string plain = into + "_m_" + source;
  if (plain.size() <= 100) return plain;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // 64-bit FNV-1a over the source id, with the exclusive or before the multiplication. Changing
  // the order or a constant would give a different id for a line merged earlier, which would then
  // be added a second time.
  for (unsigned char byte : source) hash = (hash ^ byte) * 0x100000001b3ULL;
  char hex[20];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return into + "_m_h" + hex;
}

// prepareSyncRow (sync/syncRows.ts). The next release's `base_columns`: of an UPDATE of an order or a
// line whose record remembers the row before, each payload key that is a column (not a starting
// point, the billed lines, a removed dish, its id or its times) with the value it held before.
void prepare_sync_row(PageContext& ctx, const std::string& entity_type, const std::string& operation, const json& record,
                      const std::vector<std::string>& keys, const json& values, std::int64_t at, const json* before) {
  // Appends one change to the unsent queue. The caller has normally stored the row already; this
  // function reads just the record it is given and does not touch the stored rows.
  QueueRow row;
  row.id = ctx.ids.uuid();
  row.entity_type = entity_type;
  row.entity_id = text_of(record, "id");
  row.operation = operation;
  row.created_at = at;
  for (const std::string& key : keys) {
    // A supplied value wins over the record's column. This is how starting points get in, as they
    // are not columns, and how a mark can be sent with a record that still shows the older state.
    // A key found in neither is sent as null.
    const json& value = values.contains(key) ? values.at(key) : value_of(record, key);
    row.payload[key] = value;
  }
  // A creation or removal gets no starting values, nor does an update whose caller passed no
  // earlier row. The switch on the context lets a page without this feature queue the same change
  // without them.
  if (ctx.keeps_column_starts && before != nullptr && operation == "UPDATE") {
    json starts = json::object();
    for (const std::string& key : keys) {
      // For a table change the keys are table_id, table_name, section_name, order_type and
      // base_table_id; the last is skipped, and the other four are kept with the values from
      // before the move.
      if (key.rfind("base_", 0) == 0 || key == "billed_lines" || key == "removed_menu_item_id" || key == "id" ||
          key == "updated_at" || key == "created_at") {
        continue;
      }
      starts[key] = value_of(*before, key);
    }
    row.payload["base_columns"] = starts;
  }
  ctx.rows.queue.push_back(std::move(row));
}

// ---- orderCreation.ts ------------------------------------------------------------------------------

// liveOrderOnTable: the newest ACTIVE or BILLED order of the table.
static const json* live_order_on_table(const PageRows& rows, const std::string& table_id) {
  const json* newest = nullptr;
  for (const auto& [id, order] : rows.orders) {
    const std::string status = text_of(order, "status");
    // A bill already printed but unpaid still holds its table, so BILLED counts as live next to
    // ACTIVE; a paid, cancelled or merged order does not.
    if (text_of(order, "table_id") != table_id || is_removed(order) || (status != "ACTIVE" && status != "BILLED")) continue;
    if (newest == nullptr || amount_of(order, "created_at") > amount_of(*newest, "created_at")) newest = &order;
  }
  return newest;
}

std::string create_order(PageContext& ctx, const NewOrder& input, const std::function<void(PageContext&)>& also_write) {
  // Opens an order, or adds to the one already live on the table, so that a table does not get a
  // second open order from this terminal. Without a table nothing is looked up and a new takeaway
  // order is made.
  const json* live = input.table_id.empty() ? nullptr : live_order_on_table(ctx.rows, input.table_id);
  if (live != nullptr) {
    // The id is copied out because the writes below replace the order that live points to.
    const std::string id = text_of(*live, "id");
    const std::int64_t now = ctx.clock.now();
    for (const LineInput& line : input.items) prepare_new_line(ctx, id, line, now);
    // The totals come after the new lines are stored, as they are summed from the stored lines.
    // The live order's own rate, mode and discount apply here, and the rate in the input is not
    // used.
    prepare_totals_with_row(ctx, id, lines_subtotal(ctx.rows.stored_lines(id)), now);
    // Runs on both paths once the order and its lines are written, so a caller's extra writes
    // follow them in the queue. bill_lines_of_order uses this to change the settled copy last.
    if (also_write) also_write(ctx);
    return id;
  }
  int daily_seq = 0;
  const std::string number = order_number_of_day(ctx, &daily_seq);
  const std::int64_t now = ctx.clock.now();
  // The cart's figures (cartStore.createOrder): calculateGST of its lines, no discount.
  std::vector<json> cart;
  for (const LineInput& line : input.items) cart.push_back({{"price", line.price}, {"quantity", line.quantity}});
  std::vector<const json*> cart_lines;
  // Pointers are taken in a second loop, when the cart has stopped growing; taken earlier, they
  // would be left dangling as the vector reallocates.
  for (const json& line : cart) cart_lines.push_back(&line);
  const double subtotal = lines_subtotal(cart_lines);
  const Totals totals = compute_order_totals(subtotal, input.gst_rate, 0, "POST_DISCOUNT");
  json order = order_defaults();
  // Fills the default row in one go. An order without a table gets its daily number as token and
  // the type TAKEAWAY; one with a table gets no token and the type DINE_IN.
  order.update({{"id", ctx.ids.uuid()},
                {"restaurant_id", ctx.restaurant},
                {"order_number", std::stoll(number)},
                {"daily_seq", daily_seq},
                {"token_number", input.table_id.empty() ? json(std::to_string(daily_seq)) : json(nullptr)},
                {"status", "ACTIVE"},
                {"source", "DIRECT"},
                {"order_type", input.table_id.empty() ? "TAKEAWAY" : "DINE_IN"},
                {"subtotal", js_number(subtotal)},
                {"gst_rate", js_number(input.gst_rate)},
                {"gst_amount", js_number(totals.gst_amount)},
                {"gst_mode", "POST_DISCOUNT"},
                {"discount_amount", 0},
                {"total_amount", js_number(totals.total_amount)},
                {"staff_id", "staff-" + ctx.cashier},
                {"staff_name", ctx.cashier},
                {"table_id", input.table_id.empty() ? json(nullptr) : json(input.table_id)},
                {"table_name", input.table_name.empty() ? json(nullptr) : json(input.table_name)},
                {"section_name", "Main"},
                {"covers", 1},
                {"created_at", now},
                {"updated_at", now}});
  const std::string id = order["id"].get<std::string>();
  ctx.rows.orders[id] = order;
  // Queued ahead of the lines, so that the order they name comes before them.
  prepare_sync_row(ctx, "orders", "CREATE", order, kOrderCreate, json::object(), now, nullptr);
  for (const LineInput& line : input.items) prepare_new_line(ctx, id, line, now);
  if (also_write) also_write(ctx);
  return id;
}

// Adds lines without looking for ones already there, and passes their ids on;
// merge_into_open_order filters out the known ids beforehand. The totals are worked out once,
// after the last line, and the order must exist.
void add_items(PageContext& ctx, const std::string& order_id, const std::vector<LineInput>& lines) {
  const std::int64_t now = ctx.clock.now();
  for (const LineInput& line : lines) prepare_new_line(ctx, order_id, line, now, line.id);
  prepare_totals_with_row(ctx, order_id, lines_subtotal(ctx.rows.stored_lines(order_id)), now);
}

// Takes the stored lines as a cart with their ids, which lets apply_cart_lines match them again
// later. The values are copies, so later writes to the rows do not alter the cart.
std::vector<LineInput> cart_of(const PageRows& rows, const std::string& order_id) {
  std::vector<LineInput> cart;
  for (const json* line : rows.stored_lines(order_id)) {
    const double quantity = amount_of(*line, "quantity");
    const double printed = kitchen_quantity(*line);
    LineInput input;
    input.id = text_of(*line, "id");
    input.menu_item_id = text_of(*line, "menu_item_id");
    input.name = text_of(*line, "name");
    input.price = amount_of(*line, "price");
    input.quantity = quantity;
    input.notes = value_of(*line, "notes");
    // The flag is worked out again from the quantity printed, so a stored flag and a stored count
    // that differ come into the cart as one consistent pair.
    input.kot_printed = printed >= quantity;
    input.printed_quantity = js_number(printed);
    cart.push_back(input);
  }
  return cart;
}

// applyCartLines of orderLines.ts: stock and audit left out.
static void apply_cart_lines(PageContext& ctx, const std::string& order_id, const std::vector<LineInput>& cart,
                             const std::optional<CartEdits>& edits, std::int64_t at) {
  const std::vector<const json*> stored_rows = ctx.rows.stored_lines(order_id);
  // Copies of the rows, because the loops below destroy and rewrite the very rows the pointers
  // lead to. The starting values queued with each change come from these copies.
  std::vector<json> stored;
  for (const json* line : stored_rows) stored.push_back(*line);
  std::set<std::string> cart_ids;
  for (const LineInput& line : cart) cart_ids.insert(line.id);
  // With edits, the cart speaks for the lines it names as changed or removed. Without edits both
  // sets stay empty and the cart stands for the whole order, so lines missing from it are dropped
  // and the rest are written.
  const std::set<std::string> changed = edits ? std::set<std::string>(edits->changed.begin(), edits->changed.end())
                                              : std::set<std::string>();
  const std::set<std::string> removed = edits ? std::set<std::string>(edits->removed.begin(), edits->removed.end())
                                              : std::set<std::string>();
  // Being absent from the cart is not enough when edits are given: a line added elsewhere after
  // the cart was opened is absent too, and it stays because it was not listed as removed.
  const auto drops_line = [&](const std::string& id) { return cart_ids.count(id) == 0 && (!edits || removed.count(id) != 0); };
  const auto writes_line = [&](const std::string& id) { return !edits || changed.count(id) != 0; };
  // With edits, an unstored line is created if it has no id, an id starting with "cart_" or a
  // listed change. A line the cart shows unchanged but that has since been removed from the store
  // is therefore not brought back.
  const auto creates_line = [&](const std::string& id) {
    return !edits || id.empty() || id.rfind("cart_", 0) == 0 || changed.count(id) != 0;
  };

  for (const json& line : stored) {
    const std::string id = text_of(line, "id");
    if (!drops_line(id)) continue;
    // How many it held goes with the removal: the hub judges it against another terminal's change.
    prepare_sync_row(ctx, "order_items", "DELETE", line, with(kLineDelete, {"base_quantity", "removed_menu_item_id"}),
                     {{"base_quantity", js_number(amount_of(line, "quantity"))},
                      {"removed_menu_item_id", text_of(line, "menu_item_id")}},
                     at, nullptr);
    ctx.rows.destroy_line(id);
  }

  for (const LineInput& line : cart) {
    const json* kept = nullptr;
    for (const json& row : stored) {
      if (text_of(row, "id") == line.id) kept = &row;
    }
    if (kept == nullptr && !creates_line(line.id)) continue;
    if (kept != nullptr && !writes_line(line.id)) continue;
    if (kept == nullptr) {
      // The cart's id is not passed on, so the stored line gets a new one.
      prepare_new_line(ctx, order_id, line, at);
      continue;
    }
    double quantity = line.quantity;
    if (edits) {
      auto start = edits->started_from.find(line.id);
      // Suppose the cart started from 2 and the store now holds 5. A cart still showing 2 takes
      // over the 5 and writes its other fields, such as a note; a cart showing 3 is skipped by the
      // next test, and the stored line stays as it is.
      if (start != edits->started_from.end() && amount_of(*kept, "quantity") != start->second) {
        // Another cart's change of the line landed first; a cart that showed it older keeps that one.
        if (quantity != start->second) continue;
        quantity = amount_of(*kept, "quantity");
      }
    }
    // The print mark does not go down here: if the stored line has 3 printed and the cart says 1,
    // 3 is kept, even when the quantity drops to 2. The kitchen already has those three.
    const double given = line.printed_quantity.is_null() ? 0 : amount(line.printed_quantity);
    const double printed = std::max(given, kitchen_quantity(*kept));
    json after = *kept;
    // An empty dish id or name in the cart means unknown and keeps the stored value, whereas empty
    // notes further down do clear the stored note.
    after["menu_item_id"] = line.menu_item_id.empty() ? (*kept)["menu_item_id"] : json(line.menu_item_id);
    after["name"] = line.name.empty() ? (*kept)["name"] : json(line.name);
    after["price"] = js_number(line.price);
    after["quantity"] = js_number(quantity);
    after["notes"] = text(line.notes).empty() ? json(nullptr) : line.notes;
    after["printed_quantity"] = js_number(printed);
    after["kot_printed"] = printed >= quantity ? 1 : 0;
    after["updated_at"] = at;
    ctx.rows.put_line(after);
    // The starting points come from the copy taken before any write, so they show the quantity,
    // order and note this change was made against.
    prepare_sync_row(ctx, "order_items", "UPDATE", after, with(kLineUpdate, {"base_quantity", "base_order_id", "base_notes"}),
                     {{"base_quantity", js_number(amount_of(*kept, "quantity"))},
                      {"base_order_id", text_of(*kept, "order_id")},
                      {"base_notes", value_of(*kept, "notes")}},
                     at, kept);
  }
}

WriteOutcome sync_items(PageContext& ctx, const std::string& order_id, const std::vector<LineInput>& cart,
                        const std::optional<CartEdits>& edits) {
  // Brings an open order into line with a cart. The checks come before the first write, so a
  // refusal leaves both the rows and the queue untouched.
  const json* order = ctx.rows.find_order(order_id);
  if (order == nullptr) return Refusal{"Record not found in orders for id " + order_id};
  const std::string status = text_of(*order, "status");
  if (status == "PAID" || status == "CANCELLED") return Refusal{"Cannot edit a " + status + " order"};
  const std::int64_t now = ctx.clock.now();
  apply_cart_lines(ctx, order_id, cart, edits, now);
  // Reads the lines afresh instead of using the cart, because with edits the order may hold lines
  // or quantities the cart does not show.
  prepare_totals_with_row(ctx, order_id, lines_subtotal(ctx.rows.stored_lines(order_id)), now);
  return std::nullopt;
}

// Copies the incoming order's lines into the open one under derived ids, then marks the incoming
// order as MERGED with the open one as parent. The incoming order's own lines are left where they
// are. A second attempt is refused by the status or the parent.
WriteOutcome merge_into_open_order(PageContext& ctx, const std::string& incoming_id, const std::string& active_id) {
  const json* incoming = ctx.rows.find_order(incoming_id);
  if (incoming != nullptr && (text_of(*incoming, "status") == "MERGED" || text_of(*incoming, "parent_order_id") == active_id)) {
    return Refusal{"already merged into that tab"};
  }
  // The ids already in the open order. If part of a merge is there already, those lines are passed
  // over instead of being billed twice.
  std::set<std::string> existing;
  for (const json* line : ctx.rows.stored_lines(active_id)) existing.insert(text_of(*line, "id"));
  // collectIncomingLines: its stored lines, with what the kitchen has of them and their status.
  const std::vector<LineInput> incoming_lines = cart_of(ctx.rows, incoming_id);
  if (incoming_lines.empty()) return Refusal{"Cannot merge incoming order " + incoming_id + ": no items available"};
  std::vector<LineInput> to_add;
  for (LineInput line : incoming_lines) {
    // The status must be read before the next line replaces the id, as it is looked up under the
    // incoming line's own id. cart_of does not carry it.
    line.kot_status = value_of(ctx.rows.lines.at(line.id), "kot_status");
    line.id = merged_line_id(active_id, line.id);
    if (existing.count(line.id) == 0) to_add.push_back(line);
  }
  // With nothing left to add, the totals stay as they are, but the incoming order is still marked
  // below.
  if (!to_add.empty()) add_items(ctx, active_id, to_add);

  const std::int64_t now = ctx.clock.now();
  const json marked = {{"status", "MERGED"}, {"parent_order_id", active_id}, {"updated_at", now}};
  const json* current = ctx.rows.find_order(incoming_id);
  if (current == nullptr) return std::nullopt;
  // The order is copied only now, after the lines were added, so the row before is the one that
  // stands just ahead of the marking.
  const json before = *current;
  json after = before;
  after.update(marked);
  ctx.rows.orders[incoming_id] = after;
  prepare_sync_row(ctx, "orders", "UPDATE", after, kMergedOrder, marked, now, &before);
  return std::nullopt;
}

// ---- orderMoves.ts ---------------------------------------------------------------------------------

WriteOutcome change_table(PageContext& ctx, const std::string& order_id, const std::string& table_id,
                          const std::string& table_name) {
  const json* order = ctx.rows.find_order(order_id);
  if (order == nullptr) return Refusal{"Record not found in orders for id " + order_id};
  const std::string status = text_of(*order, "status");
  if (is_closed_status(status)) return Refusal{"Cannot move an order that is " + status + "."};
  const std::int64_t now = ctx.clock.now();
  // Read from the row before the move; without it the queued change would name the new table alone
  // and not the one it started from.
  const json from = {{"base_table_id", value_of(*order, "table_id")}};
  // The type is set as well, so a takeaway order given a table becomes a dine-in order.
  const json columns = {{"table_id", table_id}, {"table_name", table_name}, {"section_name", "Main"}, {"order_type", "DINE_IN"}};
  prepare_order_change(ctx, order_id, columns, with(kTableChange, {"base_table_id"}), now, from);
  return std::nullopt;
}

WriteOutcome split_bill(PageContext& ctx, const std::string& parent_id, const std::vector<SplitLine>& lines,
                        std::string* child_id) {
  // The number is drawn ahead of the checks, so a split refused below has still used up one number
  // of the day.
  int daily_seq = 0;
  const std::string number = order_number_of_day(ctx, &daily_seq);
  const json* found = ctx.rows.find_order(parent_id);
  if (found == nullptr) return Refusal{"Parent order not found (ID: " + parent_id + ")"};
  // A copy of the parent as it stood. The discount, rate and mode used at the end come from here,
  // whatever is written in between.
  const json parent = *found;
  const std::string parent_status = text_of(parent, "status");
  if (parent_status == "CANCELLED" || parent_status == "PAID") return Refusal{"Cannot split an order that is " + parent_status + "."};

  const std::int64_t now = ctx.clock.now();
  json child = order_defaults();
  child.update({{"id", ctx.ids.uuid()},
                {"restaurant_id", ctx.restaurant},
                {"order_number", std::stoll(number)},
                {"daily_seq", daily_seq},
                {"order_type", value_of(parent, "order_type")},
                {"source", value_of(parent, "source")},
                {"table_id", value_of(parent, "table_id")},
                {"table_name", value_of(parent, "table_name")},
                {"staff_id", value_of(parent, "staff_id")},
                {"staff_name", value_of(parent, "staff_name")},
                {"gst_rate", js_number(amount_of(parent, "gst_rate"))},
                {"status", "ACTIVE"},
                {"parent_order_id", parent_id},
                {"subtotal", 0},
                {"gst_amount", 0},
                {"discount_amount", 0},
                {"total_amount", 0},
                {"created_at", now},
                {"updated_at", now}});
  const std::string child_order = child["id"].get<std::string>();
  ctx.rows.orders[child_order] = child;
  // The child is queued with zero totals ahead of its lines. Its real figures follow as an update
  // at the end, once it is known which lines moved.
  prepare_sync_row(ctx, "orders", "CREATE", child, kSplitChild, json::object(), now, nullptr);

  for (const SplitLine& requested : lines) {
    const json* stored = ctx.rows.line(requested.id);
    if (stored == nullptr || is_removed(*stored)) return Refusal{"Record not found in order_items for id " + requested.id};
    const json line = *stored;
    if (text_of(line, "order_id") != parent_id) return Refusal{"Order item does not belong to the order"};
    const double moving = requested.quantity;
    const double available = amount_of(line, "quantity");
    // A zero, negative or too large quantity moves nothing and the loop goes on with the next
    // line. Writing the test as not greater than 0 also catches a NaN.
    if (!(moving > 0) || moving > available) continue;
    // A line that moves whole keeps its id and changes its order, so no second line appears. Its
    // starting points are the parent and the full quantity.
    if (moving == available) {
      json moved = line;
      moved["order_id"] = child_order;
      moved["updated_at"] = now;
      ctx.rows.put_line(moved);
      prepare_sync_row(ctx, "order_items", "UPDATE", moved, with(kMovedLine, {"base_order_id", "base_quantity"}),
                       {{"base_order_id", parent_id}, {"base_quantity", js_number(available)}}, now, &line);
      continue;
    }
    // What the kitchen has of the line stays with the parent first.
    const double left = available - moving;
    // Of 5 pieces with 3 printed, moving 3 leaves 2: the parent keeps 2 printed and the share gets
    // 1. Moving 2 leaves 3, and the parent keeps all 3 printed. Printed pieces beyond the quantity
    // are not shared out.
    const double sent = std::min(kitchen_quantity(line), available);
    const double parent_printed = std::min(sent, left);
    const double share_printed = sent - parent_printed;
    json lower = line;
    lower["quantity"] = js_number(left);
    lower["printed_quantity"] = js_number(parent_printed);
    lower["kot_printed"] = parent_printed >= left ? 1 : 0;
    lower["updated_at"] = now;
    ctx.rows.put_line(lower);
    prepare_sync_row(ctx, "order_items", "UPDATE", lower, kDividedLine, json::object(), now, &line);
    // The share is a new line with its own id, and its quantity and the parent's remainder add up
    // to what the line held.
    json share = line_defaults();
    share.update({{"id", ctx.ids.uuid()},
                  {"restaurant_id", ctx.restaurant},
                  {"order_id", child_order},
                  {"menu_item_id", value_of(line, "menu_item_id")},
                  {"name", value_of(line, "name")},
                  {"price", js_number(amount_of(line, "price"))},
                  {"quantity", js_number(moving)},
                  {"notes", value_of(line, "notes")},
                  {"kot_printed", share_printed >= moving ? 1 : 0},
                  {"printed_quantity", js_number(share_printed)},
                  {"created_at", now},
                  {"updated_at", now}});
    ctx.rows.put_line(share);
    prepare_sync_row(ctx, "order_items", "CREATE", share, kLineCreate, json::object(), now, nullptr);
  }

  // Both sums are taken after the loop, from the stored lines, so requests that were skipped above
  // do not distort them.
  const double parent_subtotal = lines_subtotal(ctx.rows.stored_lines(parent_id));
  const double child_subtotal = lines_subtotal(ctx.rows.stored_lines(child_order));
  const double discount = amount_of(parent, "discount_amount");
  double parent_discount = 0;
  double child_discount = 0;
  // The discount is shared in proportion to the subtotals, and the child gets the rest so that no
  // cent is lost: 10 over 200 and 100 gives 6.67 and 3.33. The test on the sum avoids a division
  // by 0, and then neither side has a discount.
  if (parent_subtotal + child_subtotal > 0 && discount > 0) {
    parent_discount = round2(parent_subtotal / (parent_subtotal + child_subtotal) * discount);
    child_discount = round2(discount - parent_discount);
  }
  const double rate = amount_of(parent, "gst_rate");
  const std::string mode = text_of(parent, "gst_mode");
  // Both bills use the parent's rate and tax mode, and the discount is held to the subtotal of its
  // own bill.
  const Totals parent_totals = compute_order_totals(parent_subtotal, rate, parent_discount, mode);
  const Totals child_totals = compute_order_totals(child_subtotal, rate, child_discount, mode);
  prepare_order_change(ctx, parent_id,
                       {{"subtotal", js_number(parent_subtotal)},
                        {"gst_amount", js_number(parent_totals.gst_amount)},
                        {"discount_amount", js_number(parent_totals.discount_amount)},
                        {"total_amount", js_number(parent_totals.total_amount)}},
                       kTotalsKeys, now);
  // The child also takes over the type and reason of the discount, since it now carries a part of
  // it.
  prepare_order_change(ctx, child_order,
                       {{"subtotal", js_number(child_subtotal)},
                        {"discount_amount", js_number(child_totals.discount_amount)},
                        {"discount_type", value_of(parent, "discount_type")},
                        {"discount_reason", value_of(parent, "discount_reason")},
                        {"gst_amount", js_number(child_totals.gst_amount)},
                        {"total_amount", js_number(child_totals.total_amount)}},
                       kSplitChildTotals, now);
  // Set on success alone; after a refusal the caller's string is as it was.
  if (child_id != nullptr) *child_id = child_order;
  return std::nullopt;
}

// ---- orderSettlement.ts ----------------------------------------------------------------------------

WriteOutcome settle_order(PageContext& ctx, const std::string& order_id, const std::string& mode) {
  // settleOrder: a bill paid or cancelled here already is left as it is.
  const json* current = ctx.rows.find_order(order_id);
  if (current == nullptr) return Refusal{"order not found"};
  if (text_of(*current, "status") == "PAID") return Refusal{"This order is already settled."};
  if (text_of(*current, "status") == "CANCELLED") return Refusal{"This order is cancelled and cannot be settled."};
  if (!is_paid_payment_mode(mode)) return Refusal{"Invalid payment mode"};
  // Kept as the row before payment. The stored order is not replaced until prepare_order_change at
  // the end, so both queued rows start from the unpaid state.
  const json before = *current;
  const std::int64_t now = ctx.clock.now();
  // claimUnpaidOrder writes the status alone; the columns below follow in the same write.
  json columns = {{"payment_mode", mode}, {"status", "PAID"}, {"settle_id", new_settle_id(ctx, now)},
                  {"settled_by", ctx.acted_here()}};
  // Names the lines and quantities this payment covers, taken before the rows are rewritten below.
  // An order without lines gives an empty list, not null.
  json billed = json::array();
  const std::vector<const json*> lines = ctx.rows.stored_lines(order_id);
  for (const json* line : lines) billed.push_back({{"id", text_of(*line, "id")}, {"quantity", js_number(amount_of(*line, "quantity"))}});
  // An order with no stored lines keeps the figures it holds; summing nothing would turn its total
  // into 0.
  if (!lines.empty()) {
    const Totals totals = order_totals_from_lines(before, lines);
    columns.update({{"subtotal", js_number(totals.subtotal)},
                    {"gst_amount", js_number(totals.gst_amount)},
                    {"discount_amount", js_number(totals.discount_amount)},
                    {"total_amount", js_number(totals.total_amount)}});
  }
  // Every line counts as sent to the kitchen: written here, not queued.
  for (const json* line : lines) {
    // The copy is altered and put back under the same id, which keeps the rowid and leaves the
    // other pointers in the list usable.
    json marked = *line;
    marked["kot_printed"] = 1;
    marked["printed_quantity"] = js_number(amount_of(*line, "quantity"));
    marked["updated_at"] = now;
    ctx.rows.put_line(marked);
  }
  // The payment's own queued row (prepareColumnChange): it keeps what the columns held before.
  json paid = before;
  paid["payment_mode"] = mode;
  // Two rows are queued for one payment: first the payment mode alone, then the status with the
  // figures. Both carry the same time.
  prepare_sync_row(ctx, "orders", "UPDATE", paid, kPaymentMode, json::object(), now, &before);
  prepare_order_change(ctx, order_id, columns, with(kStatusChange, {"settle_id", "settled_by", "billed_lines"}), now,
                       {{"billed_lines", billed}});
  return std::nullopt;
}

WriteOutcome cancel_order(PageContext& ctx, const std::string& order_id) {
  const json* current = ctx.rows.find_order(order_id);
  if (current == nullptr) return Refusal{"order not found"};
  // claimCloseOfUnpaid: a paid order is never cancelled by a screen that does not name its settle.
  if (text_of(*current, "status") == "PAID") return Refusal{"This order is already settled."};
  const std::int64_t now = ctx.clock.now();
  // The figures are left as they were and travel with the new status, as kStatusChange lists them.
  prepare_order_change(ctx, order_id, {{"status", "CANCELLED"}, {"closed_by", ctx.acted_here()}}, kStatusChange, now);
  return std::nullopt;
}

WriteOutcome apply_custom_discount(PageContext& ctx, const std::string& order_id, double value) {
  const json* found = ctx.rows.find_order(order_id);
  if (found == nullptr) return Refusal{"order not found"};
  const json before = *found;
  const std::int64_t now = ctx.clock.now();
  // The value replaces the earlier discount and is not added to it. It is held to the stored
  // subtotal, so 250 on a subtotal of 200 is stored as 200.
  json after = prepare_totals(before, amount_of(before, "subtotal"), value, now,
                              {{"discount_type", "FLAT"}, {"discount_reason", "Staff discount"}});
  ctx.rows.orders[order_id] = after;
  prepare_sync_row(ctx, "orders", "UPDATE", after, with(kCustomDiscount, {"base_discount"}),
                   {{"base_discount", js_number(amount_of(before, "discount_amount"))}}, now, &before);
  return std::nullopt;
}

WriteOutcome update_settled_order(PageContext& ctx, const std::string& order_id, const std::vector<LineInput>& items,
                                  double edited_from_total) {
  const json* found = ctx.rows.find_order(order_id);
  if (found == nullptr) return Refusal{"order not found"};
  // The total the editor started from serves as the check that the bill is still the same. Amounts
  // are in steps of 0.01, so a margin of 0.005 lets floating-point noise pass: 189.00 against
  // 189.01 is refused.
  if (std::fabs(amount_of(*found, "total_amount") - edited_from_total) >= 0.005) {
    return Refusal{"This bill was changed on another terminal while you were editing it."};
  }
  const json before = *found;
  const std::int64_t now = ctx.clock.now();
  // No edits are passed, so the cart stands for the whole bill: stored lines missing from it are
  // removed and queued as deletions.
  apply_cart_lines(ctx, order_id, items, std::nullopt, now);
  std::vector<json> cart;
  for (const LineInput& line : items) cart.push_back({{"price", line.price}, {"quantity", line.quantity}});
  std::vector<const json*> cart_lines;
  for (const json& line : cart) cart_lines.push_back(&line);
  const json payment_mode = value_of(before, "payment_mode");
  json columns = json::object();
  if (!text(payment_mode).empty()) columns["payment_mode"] = payment_mode;
  // The subtotal comes from the cart that was just applied, and the bill's earlier discount is
  // kept as far as the new subtotal allows.
  json after = prepare_totals(before, lines_subtotal(cart_lines), amount_of(before, "discount_amount"), now, columns);
  ctx.rows.orders[order_id] = after;
  // base_total is the total before this edit, taken from the copy made ahead of the line changes.
  prepare_sync_row(ctx, "orders", "UPDATE", after, with(kSettledOrder, {"base_total"}),
                   {{"payment_mode", text(payment_mode).empty() ? json(nullptr) : payment_mode},
                    {"base_total", js_number(amount_of(before, "total_amount"))}},
                   now, &before);
  return std::nullopt;
}

// ---- secondPaymentHandBack.ts ----------------------------------------------------------------------

WriteOutcome hand_back_second_payment(PageContext& ctx, const std::string& record_id) {
  const json* found = ctx.rows.find_order(record_id);
  if (found == nullptr) return Refusal{"order not found"};
  if (text_of(*found, "duplicate_of").empty()) return Refusal{"Only a second payment of an order can be handed back."};
  const std::string status = text_of(*found, "status");
  if (status == "VOIDED" || status == "CANCELLED") return Refusal{"This payment was already handed back."};
  // handBackStanding: a payment another terminal took is handed back there; one no terminal names
  // (taken by a terminal of the previous release) anywhere.
  const std::string settled_by = text_of(*found, "settled_by");
  // The terminal is what follows the last " on ", so "Cashier on T2" gives "T2". Searching from
  // the end keeps a name that contains the same word from being cut in the wrong place.
  const std::size_t on = settled_by.rfind(" on ");
  const std::string terminal = on == std::string::npos ? std::string() : settled_by.substr(on + 4);
  if (!terminal.empty() && terminal != ctx.terminal) return Refusal{"it was taken on " + terminal + ", and is handed back there"};
  const json before = *found;
  const std::int64_t now = ctx.clock.now();
  // An empty cart without edits removes every stored line of the record and queues a deletion for
  // each, ahead of the order's own change.
  apply_cart_lines(ctx, record_id, {}, std::nullopt, now);
  json after = before;
  // Every amount goes to 0 together with the status, so the voided record adds nothing to a sum
  // taken over the orders.
  after.update({{"status", "VOIDED"}, {"subtotal", 0}, {"gst_amount", 0}, {"discount_amount", 0}, {"total_amount", 0},
                {"split_cash_amount", 0}, {"split_upi_amount", 0}, {"closed_by", ctx.acted_here()}, {"updated_at", now}});
  ctx.rows.orders[record_id] = after;
  prepare_sync_row(ctx, "orders", "UPDATE", after, kStatusChange, json::object(), now, &before);
  return std::nullopt;
}

// ---- printMarks.ts ---------------------------------------------------------------------------------

WriteOutcome write_kot_marks(PageContext& ctx, const std::string& order_id) {
  const json* order = ctx.rows.find_order(order_id);
  if (order == nullptr) return Refusal{"order not found"};
  const std::int64_t now = ctx.clock.now();
  // The order as it stood before the marks; it is used again at the end, when the stored row has
  // already changed.
  const json order_before = *order;
  json marked_order = *order;
  marked_order["kot_printed_at"] = now;
  marked_order["updated_at"] = now;
  ctx.rows.orders[order_id] = marked_order;
  for (const json* stored : ctx.rows.stored_lines(order_id)) {
    // A copy, since put_line below replaces the row the pointer leads to and the queued change
    // still needs the earlier one.
    const json line = *stored;
    const double quantity = amount_of(line, "quantity");
    // Marks the whole quantity as printed but does not lower a higher count: a line of 2 with 3
    // already printed stays at 3.
    const double printed = std::max(quantity, kitchen_quantity(line));
    json marked = line;
    marked["kot_printed"] = printed >= quantity ? 1 : 0;
    marked["printed_quantity"] = js_number(printed);
    marked["updated_at"] = now;
    ctx.rows.put_line(marked);
    // markedFrom: the line as it stood, remembered as what the marks started from.
    prepare_sync_row(ctx, "order_items", "UPDATE", line, kItemMarks,
                     {{"order_id", order_id}, {"kot_printed", printed >= quantity ? 1 : 0},
                      {"printed_quantity", js_number(printed)}, {"updated_at", now}},
                     now, &line);
  }
  // Queued after the lines, with the print time as its whole payload; the other order columns are
  // not sent.
  prepare_sync_row(ctx, "orders", "UPDATE", order_before, {"kot_printed_at"}, {{"kot_printed_at", now}}, now, &order_before);
  return std::nullopt;
}

// ---- unbilledLines.ts ------------------------------------------------------------------------------

bool bill_lines_of_order(PageContext& ctx, const std::string& order_id, const std::vector<UnbilledNotice>& notices,
                         bool taken_off, const std::function<void(PageContext&)>& also_write) {
  struct Part {
    std::string id;
    double quantity = 0;
    double kept = 0;
    LineInput input;
  };
  std::vector<Part> parts;
  // Collects what is to be billed without writing anything yet, because create_order below adds
  // lines to the container being walked here.
  for (const auto& [id, line] : ctx.rows.lines) {
    const UnbilledNotice* notice = nullptr;
    for (const UnbilledNotice& candidate : notices) {
      if (candidate.id == id) notice = &candidate;
    }
    // A line counts if a notice names it and it is still on this order. One marked as removed
    // counts only when taken_off is set.
    if (notice == nullptr || text_of(line, "order_id") != order_id || (!taken_off && is_removed(line))) continue;
    const double held = amount_of(line, "quantity");
    // If 2 of a line of 5 are unbilled, 2 are billed anew and 3 kept; without a quantity in the
    // notice the whole line is taken. With taken_off the notice's quantity is used even above what
    // the row holds, and the stored quantity counts as kept in full.
    const double quantity = taken_off ? notice->quantity.value_or(held) : std::min(notice->quantity.value_or(held), held);
    const double kept = taken_off ? held : held - quantity;
    const double printed_of_line = kitchen_quantity(line);
    // Without a count in the notice, the printed pieces go to the kept part first: with 4 printed
    // and 3 kept, 1 is left for the new line, and not more than its quantity.
    const double printed = std::min(notice->printed_quantity.value_or(std::max(0.0, printed_of_line - kept)), quantity);
    if (!(quantity > 0)) continue;
    LineInput input;
    input.menu_item_id = text_of(line, "menu_item_id");
    input.name = text_of(line, "name");
    input.price = amount_of(line, "price");
    input.quantity = quantity;
    input.notes = value_of(line, "notes");
    input.kot_printed = printed >= quantity;
    input.printed_quantity = js_number(printed);
    input.kot_status = value_of(line, "kot_status");
    parts.push_back({id, quantity, kept, input});
  }
  // In rowid order, as the page reads them.
  std::sort(parts.begin(), parts.end(),
            [&](const Part& a, const Part& b) { return ctx.rows.line_rowids.at(a.id) < ctx.rows.line_rowids.at(b.id); });
  // The caller's extra writes still run when nothing is left to bill, and the false tells that no
  // order was made or extended.
  if (parts.empty()) {
    if (also_write) also_write(ctx);
    return false;
  }
  // A copy, as the table and rate are needed while create_order writes orders. The lookup throws
  // for an order that is not stored.
  const json settled = ctx.rows.orders.at(order_id);
  NewOrder order;
  order.table_id = text_of(settled, "table_id");
  order.table_name = text_of(settled, "table_name");
  order.gst_rate = amount_of(settled, "gst_rate");
  for (const Part& part : parts) order.items.push_back(part.input);
  // Through create_order the lines join an order that is live on the same table, or start a new
  // one there. The callback runs after they are written, so the settled copy is reduced only once
  // its pieces stand on the other order.
  create_order(ctx, order, [&](PageContext& write) {
    if (also_write) also_write(write);
    if (taken_off) return;
    // takeOffSettledCopy: only this copy changes; nothing about it travels.
    for (const Part& part : parts) {
      // Nothing of the line is left on the settled bill, so its row goes, without a queued
      // deletion.
      if (part.kept <= 0) {
        write.rows.destroy_line(part.id);
        continue;
      }
      json line = write.rows.lines.at(part.id);
      // The kept part holds as many printed pieces as fit: with 4 printed and 3 kept it is 3,
      // which with the 1 on the new line makes up the 4 the kitchen has.
      const double printed = std::min(kitchen_quantity(line), part.kept);
      line["quantity"] = js_number(part.kept);
      line["printed_quantity"] = js_number(printed);
      line["kot_printed"] = printed >= part.kept ? 1 : 0;
      write.rows.put_line(line);
    }
  });
  return true;
}

}  // namespace tamrix::mesh::sim
