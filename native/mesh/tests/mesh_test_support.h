// A hub over a fresh database, started on a free loopback port, and a client to talk to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/tests/temp_folder.h"
#include "core/database.h"
#include "core/sqlite_handle.h"
#include "mesh/server_state.h"
#include "tests/support/http/test_http_client.h"

namespace tamrix::mesh::testing {

using json = nlohmann::json;
using tamrix::testing::HttpHeaders;
using tamrix::testing::TestHttpClient;
using tamrix::testing::TestHttpResult;

// The default for both start and auth, so a test's requests match its hub unless it passes another
// token.
inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The order number comes from the id's hash, from 0 to 999999: the same id gets the same number
// within a run, but two ids are not guaranteed different ones.
inline json order_row(const std::string& id, std::int64_t updated_at = 1000) {
  return {{"id", id},           {"order_number", std::hash<std::string>{}(id) % 1'000'000},
          {"created_at", 500},  {"updated_at", updated_at},
          {"status", "ACTIVE"}, {"total_amount", 250.5}};
}

inline json item_row(const std::string& id, const std::string& order_id, std::int64_t updated_at = 1000) {
  return {{"id", id},     {"order_id", order_id}, {"menu_item_id", "menu_1"}, {"name", "Masala Dosa"},
          {"price", 90.0}, {"quantity", 2},       {"created_at", 500},        {"updated_at", updated_at}};
}

// SetUp makes the database and the state but starts no server. A test may seed rows first, then
// must call start before push or pull, because the port is 0 until then.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = core::Database::create(dir_.path() / "tamrix-desktop-app");
    ASSERT_TRUE(created.ok()) << created.error().shown();
    db_ = *created;
    state_ = init_mesh_state(db_);
    state_->bind_host = "127.0.0.1";
    state_->default_port = 0;
  }
  // Dropping the last share of the state stops the server, while the database and its folder still
  // exist.
  void TearDown() override { state_.reset(); }

  // Starts the hub on a free port with `token` and `restaurant`.
  void start(const std::string& token = kToken, const std::optional<std::string>& restaurant = std::nullopt) {
    // Port 0 lets the system choose a free one, so the bound port is read back afterwards. Calling
    // this again while the hub runs keeps the port and replaces the token.
    auto started = start_mesh_server(*state_, token, restaurant, 0);
    ASSERT_TRUE(started.ok()) << started.error();
    port_ = *mesh_server_port(*state_);
  }

  TestHttpClient client() const { return TestHttpClient("127.0.0.1", port_); }

  // A terminal of this release, which bills the lines the answer names itself.
  static HttpHeaders auth(const std::string& token = kToken) {
    return {{"x-mesh-auth-token", token}, {"x-mesh-bills-unbilled", "1"}};
  }

  TestHttpResult push(const json& body, const HttpHeaders& headers = auth()) const {
    return push_text(body.dump(), headers);
  }
  // Sends the text untouched, so a test can push a body that is not valid JSON.
  TestHttpResult push_text(const std::string& body, const HttpHeaders& headers = auth()) const {
    return client().post("/api/mesh/push", headers, body, "application/json");
  }
  // The query is appended as it stands and must bring its own question mark, as in "?since=5".
  TestHttpResult pull(const std::string& query = "", const HttpHeaders& headers = auth()) const {
    return client().get("/api/mesh/pull" + query, headers);
  }

  // The rows of a statement run on the hub's database.
  json rows(const std::string& sql) const {
    // Holds the connection's lock until the rows are collected. The checks are EXPECT because
    // ASSERT needs a function returning void.
    auto conn = db_->lock_connection();
    EXPECT_TRUE(conn.ok());
    auto stmt = core::prepare(conn->get(), sql);
    EXPECT_TRUE(stmt.ok());
    auto collected = core::collect_rows(conn->get(), stmt->get());
    EXPECT_TRUE(collected.ok());
    return collected.ok() ? *collected : json::array();
  }
  std::int64_t count(const std::string& table) const {
    return rows("SELECT COUNT(*) AS n FROM " + table)[0]["n"].get<std::int64_t>();
  }
  // Returns void so that it can use ASSERT; that ends only this helper, and the test calling it
  // goes on.
  void run_sql(const std::string& sql) const {
    auto conn = db_->lock_connection();
    ASSERT_TRUE(conn.ok());
    auto done = core::exec_batch(conn->get(), sql);
    ASSERT_TRUE(done.ok()) << done.error().shown();
  }

  // Declared first so that it is destroyed last, after the members that use the database inside
  // it.
  tamrix::testing::TempFolder dir_;
  std::shared_ptr<core::Database> db_;
  std::shared_ptr<MeshServerState> state_;
  int port_ = 0;
};

// The JSON body of a reply (null when there is none or it is not JSON).
inline json body_of(const TestHttpResult& result) {
  if (!result) return nullptr;
  return json::parse(result->body, nullptr, false);
}

// Comparing a body with this demands exactly these two keys; their order does not matter.
inline json error_reply(const std::string& text) { return {{"success", false}, {"error", text}}; }

}  // namespace tamrix::mesh::testing
