// The version 12 schema script and the connection settings, checked on a real database file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/schema.h"
#include "core/sqlite_handle.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// A statement that fails to prepare records a test failure and yields an empty list. EXPECT_TRUE
// does not stop the function, so the check below it is what keeps a failed statement from being
// dereferenced. The queries passed in here select a single column each.
std::vector<std::string> texts(sqlite3* db, const std::string& sql) {
  auto stmt = prepare(db, sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt) return {};
  return collect_text_rows(stmt->get());
}

// Preparing and collecting can each fail, and either failure comes back as JSON null. Null is not
// equal to an expected array, so the caller's comparison fails too, and a range loop over it
// simply runs zero times.
nlohmann::json rows(sqlite3* db, const std::string& sql) {
  auto stmt = prepare(db, sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt) return nullptr;
  auto result = collect_rows(db, stmt->get());
  EXPECT_TRUE(result.ok()) << sql;
  return result ? *result : nlohmann::json(nullptr);
}

// The comma goes in only once something has been written, so {"id", "name"} gives "id,name" and an
// empty list gives "". A table that does not exist has no columns to list and therefore shows up
// as "" against its expected string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ",") + part;
  return out;
}

// A file that has run only the settings and the script, as the first start does before migrations.
class SchemaScript : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs on a half-built
  // file. The settings run first and on this same connection because SQLite keeps foreign key
  // enforcement per connection, not in the file, and the constraint tests depend on it.
  void SetUp() override {
    auto opened = open_connection(dir_.path() / "tamrix.db");
    ASSERT_TRUE(opened.ok());
    conn_ = std::move(*opened);
    ASSERT_TRUE(exec_batch(db(), PRAGMA_BLOCK).ok());
    auto created = exec_batch(db(), SCHEMA_V12);
    ASSERT_TRUE(created.ok()) << created.error().shown();
  }
  sqlite3* db() { return conn_.get(); }

  // Members are destroyed in reverse order, so conn_ goes before the directory that holds its
  // file. Swapping the two would take the directory away while the connection still exists.
  TempDir dir_;
  Connection conn_;
};

TEST_F(SchemaScript, TextIsCrLfWithVersionCommentFirst) {
  // The non-ASCII characters are written as byte escapes, so the comparison is byte for byte and
  // does not depend on the encoding of this source file.
  const std::string_view first_line = "-- Tamrix Desktop POS \xE2\x80\x94 Local Database Schema (v12)\r\n";
  EXPECT_EQ(SCHEMA_V12.substr(0, first_line.size()), first_line);
  for (std::size_t i = 0; i < SCHEMA_V12.size(); ++i) {
    if (SCHEMA_V12[i] == '\n') {
      // Testing i > 0 first keeps i - 1 from wrapping round when the script starts with a line
      // feed. The ASSERT stops at the first bare line feed, so one wrongly converted script gives
      // one message and not one for each line.
      ASSERT_TRUE(i > 0 && SCHEMA_V12[i - 1] == '\r') << "bare line feed at byte " << i;
    }
  }
  for (const char* header : {"-- \xE2\x94\x80\xE2\x94\x80 Sync Queue (Local Only)",
                             "-- \xE2\x94\x80\xE2\x94\x80 Order Sequences (Local Only)",
                             "-- \xE2\x94\x80\xE2\x94\x80 Parity Synchronization Tables",
                             "-- \xE2\x94\x80\xE2\x94\x80 Local Indexes"}) {
    // Putting the line break in front of the header means it must start a line; the same words in
    // the middle of a line would not count.
    EXPECT_NE(SCHEMA_V12.find(std::string("\r\n") + header), std::string_view::npos) << header;
  }
  // Unlike the script, the settings block must hold no carriage return at all.
  EXPECT_EQ(PRAGMA_BLOCK.find('\r'), std::string_view::npos);
}

TEST_F(SchemaScript, CreatesTheTablesWithTheirColumnsInOrder) {
  // A vector of pairs and not a map, because the order of the entries is itself checked: it must
  // be the order in which the script creates the tables. A new table has to be entered at its
  // place in the script, and a new column at its place in the table.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"user", "id,name,email,emailVerified,image,createdAt,updatedAt,role,restaurantId"},
      {"session", "id,expiresAt,token,createdAt,updatedAt,ipAddress,userAgent,userId"},
      {"restaurants", "id,name,email,phone,address,gstNumber,userId"},
      {"categories", "id,restaurant_id,name,sort_order,server_id,updated_at,deleted_at"},
      {"menu_items",
       "id,restaurant_id,category_id,category_server_id,name,price,is_veg,is_available,image_url,description,"
       "price_variants,server_id,updated_at,deleted_at"},
      {"staff", "id,restaurant_id,name,role,pin_hash,is_active,permissions,server_id,updated_at,deleted_at"},
      {"tables",
       "id,restaurant_id,name,capacity,status,current_order_id,section_id,section_name,server_id,updated_at,"
       "deleted_at"},
      {"orders",
       "id,restaurant_id,table_id,table_name,section_name,order_number,daily_seq,source,order_type,token_number,"
       "status,subtotal,gst_rate,gst_amount,discount_amount,discount_type,discount_reason,total_amount,"
       "payment_mode,split_cash_amount,split_upi_amount,staff_id,staff_name,customer_phone,covers,kot_printed_at,"
       "bill_printed_at,created_at,server_id,updated_at,deleted_at,parent_order_id,customer_id,"
       "consumption_applied"},
      {"order_items",
       "id,restaurant_id,order_id,menu_item_id,name,price,quantity,notes,kot_printed,printed_quantity,kot_status,"
       "created_at,server_id,updated_at,deleted_at"},
      {"inventory_items",
       "id,restaurant_id,name,unit,current_stock,min_stock_level,cost_per_unit,category,is_active,server_id,"
       "updated_at,deleted_at,supplier_name,supplier_phone,max_stock_level,expiry_date,barcode,reorder_quantity,"
       "supplier_id"},
      {"stock_transactions",
       "id,restaurant_id,inventory_item_id,transaction_type,quantity_delta,note,staff_id,order_id,unit_cost,"
       "supplier_invoice_no,adjusted_by,adjustment_reason,created_at,server_id,updated_at,deleted_at"},
      {"consumption_mappings",
       "id,restaurant_id,menu_item_id,inventory_item_id,quantity_consumed,is_active,custom_name,custom_unit,"
       "custom_cost,input_mode,recipe_unit,conversion_factor,last_modified_by,server_id,updated_at,deleted_at"},
      {"customers",
       "id,restaurant_id,name,phone,email,total_visits,total_spent,loyalty_points,birthday,anniversary,notes,"
       "last_visit_at,created_at,due_amount,server_id,updated_at,deleted_at"},
      {"loyalty_transactions",
       "id,restaurant_id,customer_id,order_id,points_delta,reason,created_at,server_id,updated_at,deleted_at"},
      {"feedback",
       "id,restaurant_id,order_id,customer_phone,rating,food_rating,service_rating,ambiance_rating,comment,source,"
       "created_at,server_id,updated_at,deleted_at"},
      {"suppliers",
       "id,restaurant_id,name,contact_person,phone,email,address,gst_number,is_active,created_at,server_id,"
       "updated_at,deleted_at"},
      {"purchase_orders",
       "id,restaurant_id,supplier_id,order_date,total_amount,status,invoice_no,received_at,notes,created_at,"
       "server_id,updated_at,deleted_at"},
      {"purchase_order_items",
       "id,restaurant_id,purchase_order_id,inventory_item_id,quantity,unit_cost,created_at,server_id,updated_at,"
       "deleted_at"},
      {"campaigns",
       "id,restaurant_id,name,message,target_segment,status,sent_count,scheduled_at,created_at,server_id,"
       "updated_at,deleted_at"},
      {"sync_queue", "id,restaurant_id,entity_type,entity_id,operation,payload,created_at,synced"},
      {"order_sequences", "restaurant_id,business_day,current_value"},
      {"stock_takes",
       "id,server_id,restaurant_id,reference_no,scope,scope_filter,status,total_items,matched_count,short_count,"
       "excess_count,total_variance_value,started_by,approved_by,started_at,completed_at,notes,updated_at,"
       "deleted_at"},
      {"stock_take_items",
       "id,server_id,restaurant_id,stock_take_id,inventory_item_id,system_quantity,physical_quantity,variance,"
       "variance_value,status,photo_uri,note,counted_at,updated_at,deleted_at"},
      {"stock_batches",
       "id,server_id,restaurant_id,inventory_item_id,batch_number,quantity,unit_cost,manufacturing_date,"
       "expiry_date,supplier_id,purchase_order_id,status,created_at,updated_at,deleted_at"},
      {"goods_received_notes",
       "id,server_id,restaurant_id,grn_number,purchase_order_id,received_by,total_received_value,notes,created_at,"
       "updated_at,deleted_at"},
      {"supplier_item_prices",
       "id,server_id,restaurant_id,supplier_id,inventory_item_id,unit_price,last_purchase_date,is_preferred,"
       "updated_at,deleted_at"},
      {"audit_logs",
       "id,restaurant_id,action,entity_type,entity_id,payload,user_id,user_name,created_at,updated_at,deleted_at"},
      {"expenses", "id,restaurant_id,label,amount,date,created_at,updated_at,deleted_at"},
  };
  std::vector<std::string> names;
  for (const auto& [table, columns] : expected) {
    // The names are gathered for the comparison after the loop. The loop alone would miss a table
    // that the script creates but this list lacks; comparing the whole lists catches extra,
    // missing and reordered tables.
    names.push_back(table);
    EXPECT_EQ(joined(texts(db(), "SELECT name FROM pragma_table_info('" + table + "')")), columns) << table;
  }
  // Creation order is rowid order in sqlite_master.
  EXPECT_EQ(texts(db(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                        "ORDER BY rowid"),
            names);
}

TEST_F(SchemaScript, CreatesTheTwentyEightPlainIndexes) {
  // Each entry reads index|table|columns, with the columns in index order. For idx_orders_reports
  // that is restaurant_id, then status, then created_at; the order matters because SQLite can seek
  // only on leading columns.
  const std::vector<std::string> expected = {
      "idx_expenses_rest_date|expenses|restaurant_id,date",
      "idx_orders_rest|orders|restaurant_id,updated_at",
      "idx_menu_rest|menu_items|restaurant_id,updated_at",
      "idx_inv_rest|inventory_items|restaurant_id,updated_at",
      "idx_oi_order|order_items|order_id",
      "idx_st_item|stock_transactions|inventory_item_id",
      "idx_st_rest|stock_transactions|restaurant_id,created_at",
      "idx_oi_rest|order_items|restaurant_id,updated_at",
      "idx_cat_rest|categories|restaurant_id,updated_at",
      "idx_staff_rest|staff|restaurant_id,updated_at",
      "idx_tbl_rest|tables|restaurant_id,updated_at",
      "idx_cm_rest|consumption_mappings|restaurant_id,updated_at",
      "idx_orders_status|orders|status",
      "idx_orders_created_at|orders|created_at",
      "idx_orders_table_id|orders|table_id",
      "idx_sync_queue_synced|sync_queue|synced",
      "idx_stock_takes_status|stock_takes|status",
      "idx_st_items_take|stock_take_items|stock_take_id",
      "idx_batches_expiry|stock_batches|expiry_date",
      "idx_batches_item|stock_batches|inventory_item_id",
      "idx_grn_po|goods_received_notes|purchase_order_id",
      "idx_sip_supplier|supplier_item_prices|supplier_id",
      "idx_audit_logs_action|audit_logs|action",
      "idx_audit_logs_rest_created|audit_logs|restaurant_id,created_at",
      "idx_orders_number|orders|restaurant_id,order_number",
      "idx_orders_reports|orders|restaurant_id,status,created_at",
      "idx_order_items_search|order_items|restaurant_id,order_id",
      "idx_customers_lookup|customers|restaurant_id,phone",
  };
  std::vector<std::string> actual;
  // SQLite also builds indexes of its own for UNIQUE and text primary keys, and their sql is NULL
  // in sqlite_master. The filter leaves just those made by a CREATE INDEX statement, in creation
  // order.
  for (const auto& index : texts(db(), "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                       "ORDER BY rowid")) {
    const auto table = texts(db(), "SELECT tbl_name FROM sqlite_master WHERE name = '" + index + "'");
    const auto columns = texts(db(), "SELECT name FROM pragma_index_info('" + index + "') ORDER BY seqno");
    actual.push_back(index + "|" + (table.empty() ? "" : table[0]) + "|" + joined(columns));
    // The index's name comes back only if it is neither unique nor partial; otherwise the list is
    // empty and the comparison fails. The empty-string fallback avoids reading table[0] when the
    // lookup found no row.
    EXPECT_EQ(texts(db(), "SELECT name FROM pragma_index_list('" + (table.empty() ? "" : table[0]) +
                              "') WHERE name = '" + index + "' AND \"unique\" = 0 AND partial = 0"),
              std::vector<std::string>{index});
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(SchemaScript, DeclaresKeysChecksAndReferences) {
  // Foreign keys as (table.from -> table(to) on-delete).
  std::vector<std::string> references;
  for (const auto& table : texts(db(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")) {
    // SQLite numbers a table's foreign keys from the last declared to the first, so descending id
    // restores the order of declaration. In stock_batches, purchase_order_id has id 0 and
    // inventory_item_id has id 2, yet inventory_item_id is listed first. The column names are
    // quoted because from, table and to are SQL keywords.
    for (const auto& row : rows(db(), "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" +
                                          table + "') ORDER BY id DESC")) {
      references.push_back(table + "." + row["from"].get<std::string>() + "->" + row["table"].get<std::string>() +
                           "(" + row["to"].get<std::string>() + ") " + row["on_delete"].get<std::string>());
    }
  }
  // Only the items of a stock take go with their parent; NO ACTION refuses to delete a parent that
  // is still referenced. Tables missing from this list, such as orders and order_items, have no
  // enforced references, so their id columns may name rows that do not exist.
  EXPECT_EQ(references, (std::vector<std::string>{
                            "session.userId->user(id) NO ACTION",
                            "restaurants.userId->user(id) NO ACTION",
                            "stock_take_items.stock_take_id->stock_takes(id) CASCADE",
                            "stock_take_items.inventory_item_id->inventory_items(id) NO ACTION",
                            "stock_batches.inventory_item_id->inventory_items(id) NO ACTION",
                            "stock_batches.supplier_id->suppliers(id) NO ACTION",
                            "stock_batches.purchase_order_id->purchase_orders(id) NO ACTION",
                            "goods_received_notes.purchase_order_id->purchase_orders(id) NO ACTION",
                            "supplier_item_prices.supplier_id->suppliers(id) NO ACTION",
                            "supplier_item_prices.inventory_item_id->inventory_items(id) NO ACTION",
                        }));

  // UNIQUE columns appear as automatic unique indexes (besides the text primary keys).
  std::vector<std::string> unique_columns;
  // Origin 'u' picks the indexes that come from a UNIQUE constraint, leaving out primary keys and
  // CREATE INDEX. A constraint over several columns would give one row per column. Sorting by
  // table alone is enough while no table has more than one such column.
  for (const auto& row : rows(db(), "SELECT m.name AS t, ii.name AS c FROM sqlite_master m, pragma_index_list(m.name) il, "
                                    "pragma_index_info(il.name) ii WHERE m.type = 'table' AND il.origin = 'u' "
                                    "ORDER BY m.rowid")) {
    unique_columns.push_back(row["t"].get<std::string>() + "." + row["c"].get<std::string>());
  }
  EXPECT_EQ(unique_columns, (std::vector<std::string>{"user.email", "session.token", "restaurants.email",
                                                      "stock_takes.reference_no", "goods_received_notes.grn_number"}));

  // dflt_value is the default as SQL text, not its value, which is why the expected string
  // contains the quotes.
  EXPECT_EQ(rows(db(), "SELECT \"notnull\", dflt_value, type FROM pragma_table_info('sync_queue') "
                       "WHERE name = 'restaurant_id'"),
            nlohmann::json::parse(R"([{"notnull":1,"dflt_value":"''","type":"TEXT"}])"));
  // pk is the column's place in the primary key counted from 1, and 0 for a column outside it. The
  // key is therefore the pair of restaurant and day, giving each restaurant one counter per
  // business day.
  EXPECT_EQ(rows(db(), "SELECT pk, name FROM pragma_table_info('order_sequences') WHERE pk > 0 ORDER BY pk"),
            nlohmann::json::parse(R"([{"pk":1,"name":"restaurant_id"},{"pk":2,"name":"business_day"}])"));
}

TEST_F(SchemaScript, RunningItAgainChangesNothing) {
  // With a row in place, a script that dropped and recreated the table would be noticed, although
  // the schema text would look the same afterwards.
  ASSERT_TRUE(exec_batch(db(), "INSERT INTO categories (id, name) VALUES ('c1', 'Starters')").ok());
  const auto before = rows(db(), "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
  // This counter covers rows inserted, updated and deleted since the connection opened. It exposes
  // a script that rewrites rows with equal values, which comparing the contents alone would not
  // show.
  const auto changes = sqlite3_total_changes64(db());
  auto again = exec_batch(db(), SCHEMA_V12);
  ASSERT_TRUE(again.ok()) << again.error().shown();
  EXPECT_EQ(rows(db(), "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid"), before);
  EXPECT_EQ(sqlite3_total_changes64(db()), changes);
  EXPECT_EQ(rows(db(), "SELECT id, name FROM categories"),
            nlohmann::json::parse(R"([{"id":"c1","name":"Starters"}])"));
}

TEST_F(SchemaScript, ScriptNeverAltersAnExistingTable) {
  // A separate file is needed because the fixture's own database already has the full orders
  // table.
  TempDir other;
  auto opened = open_connection(other.path() / "old.db");
  ASSERT_TRUE(opened.ok());
  sqlite3* old = opened->get();
  // An early orders table: every column an index needs, none of the later ones.
  const char* early_orders =
      "CREATE TABLE orders (id TEXT PRIMARY KEY, restaurant_id TEXT, table_id TEXT, order_number INTEGER NOT NULL, "
      "status TEXT, created_at INTEGER NOT NULL, updated_at INTEGER)";
  ASSERT_TRUE(exec_batch(old, early_orders).ok());
  // The script also creates indexes on orders, and an index on a missing column would make it
  // fail. The early table therefore carries restaurant_id, table_id, order_number, status,
  // created_at and updated_at.
  auto ran = exec_batch(old, SCHEMA_V12);
  ASSERT_TRUE(ran.ok()) << ran.error().shown();
  EXPECT_EQ(joined(texts(old, "SELECT name FROM pragma_table_info('orders')")),
            "id,restaurant_id,table_id,order_number,status,created_at,updated_at");
  // A table that is not there yet is still created, so the run did its work and only passed over
  // the existing orders table.
  EXPECT_EQ(texts(old, "SELECT name FROM sqlite_master WHERE name = 'expenses'"), std::vector<std::string>{"expenses"});
}

struct ConstraintCase {
  const char* name;
  const char* setup;
  const char* statement;
  const char* error;  // nullptr: the statement succeeds
};

TEST_F(SchemaScript, ConstraintsHold) {
  // Parents are inserted before the rows that refer to them. Batch b1 is what blocks the hard
  // delete of sup1, as purchase_orders.supplier_id is not a declared foreign key. The received
  // note carries a deleted_at so that a case can show its number stays taken.
  const char* base =
      "INSERT INTO inventory_items (id, name, unit) VALUES ('inv1', 'Rice', 'kg');"
      "INSERT INTO suppliers (id, name) VALUES ('sup1', 'Agro');"
      "INSERT INTO purchase_orders (id, supplier_id, order_date) VALUES ('po1', 'sup1', 1);"
      "INSERT INTO stock_takes (id, reference_no, scope, status, started_at) VALUES ('st1', 'REF-1', 'ALL', 'OPEN', 1);"
      "INSERT INTO stock_take_items (id, stock_take_id, inventory_item_id, status) VALUES ('sti1', 'st1', 'inv1', 'MATCHED');"
      "INSERT INTO stock_batches (id, inventory_item_id, batch_number, expiry_date, supplier_id, status, created_at) "
      "VALUES ('b1', 'inv1', 'B-1', 9, 'sup1', 'ACTIVE', 1);"
      "INSERT INTO goods_received_notes (id, grn_number, purchase_order_id, created_at, deleted_at) "
      "VALUES ('g1', 'GRN-1', 'po1', 1, 5);";
  // Several cases come in pairs around a limit: -1 loyalty points are refused and 0 accepted, a
  // hard delete is refused and a soft one, being a plain update, accepted. The sequence case
  // matters because SQLite allows NULL in such a primary key unless the column is also NOT NULL.
  const std::vector<ConstraintCase> cases = {
      {"take item of a missing take", "",
       "INSERT INTO stock_take_items (id, stock_take_id, inventory_item_id, status) VALUES ('x', 'nope', 'inv1', 'S')",
       "FOREIGN KEY constraint failed"},
      {"take item of a missing inventory item", "",
       "INSERT INTO stock_take_items (id, stock_take_id, inventory_item_id, status) VALUES ('x', 'st1', 'nope', 'S')",
       "FOREIGN KEY constraint failed"},
      {"hard delete of a referenced supplier", "", "DELETE FROM suppliers WHERE id = 'sup1'",
       "FOREIGN KEY constraint failed"},
      {"soft delete of a referenced supplier", "", "UPDATE suppliers SET deleted_at = 7 WHERE id = 'sup1'", nullptr},
      {"negative loyalty points", "",
       "INSERT INTO customers (id, loyalty_points) VALUES ('cu1', -1)", "CHECK constraint failed"},
      {"zero loyalty points", "", "INSERT INTO customers (id, loyalty_points) VALUES ('cu1', 0)", nullptr},
      {"second GRN number, first soft-deleted", "",
       "INSERT INTO goods_received_notes (id, grn_number, purchase_order_id, created_at) VALUES ('g2', 'GRN-1', 'po1', 2)",
       "UNIQUE constraint failed: goods_received_notes.grn_number"},
      {"second stock take reference", "",
       "INSERT INTO stock_takes (id, reference_no, scope, status, started_at) VALUES ('st2', 'REF-1', 'ALL', 'OPEN', 1)",
       "UNIQUE constraint failed: stock_takes.reference_no"},
      {"order without number", "", "INSERT INTO orders (id, created_at) VALUES ('o1', 1)",
       "NOT NULL constraint failed: orders.order_number"},
      {"order without creation time", "", "INSERT INTO orders (id, order_number) VALUES ('o1', 1)",
       "NOT NULL constraint failed: orders.created_at"},
      {"order item without quantity", "",
       "INSERT INTO order_items (id, order_id, menu_item_id, name, price, created_at) VALUES ('i1', 'o', 'm', 'n', 1, 1)",
       "NOT NULL constraint failed: order_items.quantity"},
      {"order sequence without restaurant", "",
       "INSERT INTO order_sequences (business_day) VALUES ('2025-01-01')",
       "NOT NULL constraint failed: order_sequences.restaurant_id"},
      {"session of a missing user", "",
       "INSERT INTO session (id, expiresAt, token, createdAt, updatedAt, userId) VALUES ('s', 1, 't', 1, 1, 'nobody')",
       "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets the same base rows inside its own savepoint, so ids such as 'x', 'cu1' and
    // 'o1' can be used again and no case depends on an earlier one.
    ASSERT_TRUE(exec_batch(db(), "SAVEPOINT constraint_case").ok());
    ASSERT_TRUE(exec_batch(db(), base).ok());
    auto result = exec_batch(db(), c.statement);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.ok()) << result.error().shown();
    } else {
      // Fatal, because a statement that succeeded has no error to read on the next line. It ends
      // the whole test, so the cases after it do not run.
      ASSERT_FALSE(result.ok());
      EXPECT_NE(result.error().shown().find(c.error), std::string::npos) << result.error().shown();
    }
    // ROLLBACK TO undoes the rows but leaves the savepoint open; RELEASE then removes it and ends
    // the transaction it started. Without the release, every turn would nest one savepoint deeper.
    ASSERT_TRUE(exec_batch(db(), "ROLLBACK TO constraint_case; RELEASE constraint_case;").ok());
  }
}

TEST_F(SchemaScript, DeletingAStockTakeCascadesAndMissingRestaurantBecomesEmpty) {
  // Two items hang on the one take, so the check below shows that the cascade removes all of a
  // take's items and not just one.
  ASSERT_TRUE(exec_batch(db(),
                         "INSERT INTO inventory_items (id, name, unit) VALUES ('inv1', 'Rice', 'kg');"
                         "INSERT INTO stock_takes (id, reference_no, scope, status, started_at) VALUES ('st1', 'R', 'ALL', 'OPEN', 1);"
                         "INSERT INTO stock_take_items (id, stock_take_id, inventory_item_id, status) VALUES ('a', 'st1', 'inv1', 'S');"
                         "INSERT INTO stock_take_items (id, stock_take_id, inventory_item_id, status) VALUES ('b', 'st1', 'inv1', 'S');")
                  .ok());
  ASSERT_TRUE(exec_batch(db(), "DELETE FROM stock_takes WHERE id = 'st1'").ok());
  EXPECT_EQ(texts(db(), "SELECT id FROM stock_take_items"), std::vector<std::string>{});

  // Only the key and the two columns that must be given are set; everything read back below comes
  // from the column defaults, such as covers 1 and updated_at 0.
  ASSERT_TRUE(exec_batch(db(), "INSERT INTO orders (id, order_number, created_at) VALUES ('o1', 1, 1)").ok());
  EXPECT_EQ(rows(db(), "SELECT restaurant_id, status, source, order_type, covers, updated_at FROM orders"),
            nlohmann::json::parse(
                R"([{"restaurant_id":"","status":"ACTIVE","source":"DIRECT","order_type":"DINE_IN","covers":1,"updated_at":0}])"));
}

// The settings as the engine's own connection reports them after a whole open.
TEST(DatabaseOpen, AppliesTheConnectionSettings) {
  TempDir dir;
  // The path lies two levels below the temporary directory, so create has to make the missing
  // directories itself.
  auto database = Database::create(dir.path() / "nested" / "data");
  ASSERT_TRUE(database.ok()) << database.error().shown();
  {
    auto lock = (*database)->lock_connection();
    ASSERT_TRUE(lock.ok());
    sqlite3* db = lock->get();
    // A negative cache_size is in KiB, so -12000 is about 12 MB whatever the page size. The busy
    // timeout is in milliseconds, and 33554432 bytes of mapping are 32 MiB. In SQLite's numbering,
    // synchronous 2 is FULL and temp_store 2 is MEMORY.
    const std::map<std::string, nlohmann::json> expected = {
        {"journal_mode", "wal"},  {"foreign_keys", 1}, {"synchronous", 2},      {"busy_timeout", 5000},
        {"cache_size", -12000},   {"temp_store", 2},   {"mmap_size", 33554432},
    };
    for (const auto& [pragma, value] : expected) {
      auto stmt = prepare(db, "PRAGMA " + pragma);
      ASSERT_TRUE(stmt.ok());
      ASSERT_EQ(sqlite3_step(stmt->get()), SQLITE_ROW);
      EXPECT_EQ(row_to_json(stmt->get()).begin().value(), value) << pragma;
    }
    // One more than the 28 tables the script creates, so a whole open leaves one table beyond the
    // script's own.
    EXPECT_EQ(rows(db, "SELECT count(*) AS n FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
              nlohmann::json::parse(R"([{"n":29}])"));
  }
  EXPECT_TRUE(fs::exists(dir.path() / "nested" / "data" / "tamrix.db"));
  // This has to be checked while database is still alive, since SQLite normally deletes the -wal
  // file when the last connection closes.
  EXPECT_TRUE(fs::exists(dir.path() / "nested" / "data" / "tamrix.db-wal"));
}

TEST(DatabaseOpen, ReopeningAnExistingFileKeepsItsData) {
  TempDir dir;
  {
    // The inner block ends the first database's handles before the second create, lock first and
    // then database, so the file is really opened again and not shared with a live connection.
    auto first = Database::create(dir.path());
    ASSERT_TRUE(first.ok());
    auto lock = (*first)->lock_connection();
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(exec_batch(lock->get(), "INSERT INTO staff (id, name, role, pin_hash) VALUES ('s1', 'A', 'OWNER', 'h')").ok());
  }
  auto second = Database::create(dir.path());
  ASSERT_TRUE(second.ok()) << second.error().shown();
  auto lock = (*second)->lock_connection();
  ASSERT_TRUE(lock.ok());
  // The staff row must survive everything create does on a file that is already set up.
  EXPECT_EQ(texts(lock->get(), "SELECT id FROM staff"), std::vector<std::string>{"s1"});
}

}  // namespace
}  // namespace tamrix::core
