// The hub's wire format: routes, replies, the pairing-token check and the pull query.
// Everything here is independent of the HTTP server that carries it (see router.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>
#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "base/poison_mutex.h"

namespace tamrix::mesh {

// Every request body is read up to this many bytes; one byte more is refused.
inline constexpr std::size_t kMeshBodyLimit = 20 * 1024 * 1024;  // 20,971,520
inline constexpr const char* kMeshNodeName = "Tamrix-Cashier-Hub";
// What the hub's answers say of the exchange it takes, in this header of the ping, pull and push
// answers and as "exchange" in the pull's and push's JSON: a terminal sends the starting points of
// its changes (the `base_*` members, `base_columns`) and who closed an order only to a hub that
// says 2 or more; an older hub would keep them in its queue and forward them to the cloud.
inline constexpr int kMeshExchangeVersion = 2;
inline constexpr const char* kMeshExchangeHeader = "X-Mesh-Exchange";

inline constexpr const char* kUnauthorizedText = "Unauthorized: Invalid or missing mesh pairing token";
inline constexpr const char* kPayloadTooLargeText = "Payload too large";
inline constexpr const char* kMalformedOrdersText = "Malformed orders array";
inline constexpr const char* kMalformedItemsText = "Malformed orderItems array";
inline constexpr const char* kTooDeepPushText = "Push payload nested deeper than 128 levels";
inline constexpr const char* kInvalidOrderText = "Invalid order schema in push payload";
inline constexpr const char* kInvalidItemText = "Invalid order item schema in push payload";
inline constexpr const char* kForeignOrderText = "Forbidden: Order restaurant_id does not match active hub restaurant";
inline constexpr const char* kForeignItemText = "Forbidden: OrderItem restaurant_id does not match active hub restaurant";
// 503 answers: the peer retries on its next exchange.
inline constexpr const char* kTransactionOpenText =
    "Hub database is busy with an open transaction; retry on the next exchange";
inline constexpr const char* kPushesBusyText = "Hub is busy with other pushes; retry on the next exchange";

// A reply before it is written to the connection.
struct MeshReply {
  int status = 200;
  std::string body;          // empty for the bare status answers
  std::string content_type;  // empty when there is no body
  std::vector<std::pair<std::string, std::string>> headers;
};

// A refusal of a handler: the status and the error text of its JSON reply.
struct MeshError {
  int status = 500;
  std::string text;
};

// The hub's clock: the system's, or the one a simulation of the shop drives from its seed.
std::int64_t now_millis();
// While set, now_millis() answers `clock()` instead of the system clock; null gives it back. Only
// the shop's simulator sets it, so that every time the hub stamps comes from the seed.
using MeshTestClock = std::int64_t (*)();
void set_mesh_test_clock(MeshTestClock clock);

// Compact JSON; text that is not valid UTF-8 is replaced rather than failing the reply.
std::string dump_json(const nlohmann::json& value);

MeshReply mesh_json_reply(int status, const nlohmann::json& body);
// {"error": text, "success": false}
MeshReply mesh_error_reply(int status, std::string_view text);
MeshReply mesh_error_reply(const MeshError& error);
MeshReply mesh_status_reply(int status);
std::vector<std::pair<std::string, std::string>> mesh_cors_headers();

// What a request asks for, decided from its method and path alone.
enum class MeshRoute {
  Ping,              // GET (or HEAD) of the ping
  PingPreflight,     // OPTIONS of the ping: 200 with the CORS headers
  Pull,              // GET (or HEAD) of the pull
  Push,              // POST of the push
  Forbidden,         // OPTIONS of any other path below the hub's prefix: 403
  MethodNotAllowed,  // a hub path with a method it does not serve: 405
  NotFound,          // not a hub path: 404
};
MeshRoute classify_mesh_request(std::string_view method, std::string_view path);

// Accepts the request when it carries the pairing token in "x-mesh-auth-token" or as a bearer
// token; the comparison takes the same time for every candidate of the token's length.
bool check_mesh_token(const boost::beast::http::fields& headers, PoisonMutex<std::string>& pairing_token);

// A copy of the active restaurant id; a poisoned lock gives none (an empty id).
std::string read_active_restaurant(PoisonMutex<std::string>& active_restaurant_id);

// The decoded query of a pull. Decoding fails only for a query that names `since` twice.
struct MeshPullQuery {
  std::optional<std::string> since;
};
Expected<MeshPullQuery, std::string> decode_pull_query(std::string_view query);

// A signed decimal with an optional "+" or "-"; anything else (or out of range) reads as 0.
std::int64_t parse_since(const std::optional<std::string>& since);

}  // namespace tamrix::mesh
