/*
 * Supplies the common steps of answering a mesh request: naming its route, checking its token,
 * decoding the pull cursor and building JSON replies. The cursor is read in two stages:
 * decode_pull_query extracts the raw text and can fail, then parse_since turns it into a number
 * and falls back to 0. The only state held here is the replaceable clock behind now_millis; the
 * token and the restaurant id stay in mutexes the caller owns.
 */
#include "mesh/protocol.h"

#include <atomic>
#include <charconv>
#include <chrono>

#include "mesh/white_space.h"

namespace tamrix::mesh {

namespace {

constexpr std::string_view kPrefix = "/api/mesh/";
constexpr std::string_view kTokenHeader = "x-mesh-auth-token";
constexpr std::string_view kAuthorizationHeader = "authorization";
constexpr std::string_view kBearerPrefix = "Bearer ";

// The first value of a header (names compare without regard to case), or none.
std::optional<std::string_view> first_header(const boost::beast::http::fields& headers, std::string_view name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Visible ASCII and tabs only: anything else is not a usable token header.
bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

std::string_view trim_ascii_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The mesh header wins when it is usable, even if its token later proves wrong. Only a missing,
// empty or unprintable one falls through to Authorization, whose "Bearer " prefix is matched with
// exact case. An empty result means no token.
std::string token_candidate(const boost::beast::http::fields& headers) {
  if (auto value = first_header(headers, kTokenHeader); value && !value->empty() && is_visible_ascii(*value)) {
    return std::string(*value);
  }
  auto value = first_header(headers, kAuthorizationHeader);
  if (!value || value->empty() || !is_visible_ascii(*value) || !value->starts_with(kBearerPrefix)) return {};
  return std::string(trim_ascii_blanks(value->substr(kBearerPrefix.size())));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank and "%XX" a byte; a broken escape stays as written.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // Two hex digits make one byte: "%41" gives 4 * 16 + 1 = 65, the letter A.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

namespace {
std::atomic<MeshTestClock> test_clock{nullptr};
}  // namespace

std::int64_t now_millis() {
  // A null pointer selects the system clock, so setting the test clock to null restores real time.
  if (const MeshTestClock clock = test_clock.load(std::memory_order_acquire)) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void set_mesh_test_clock(MeshTestClock clock) { test_clock.store(clock, std::memory_order_release); }

std::string dump_json(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced with U+FFFD; the library's default handler would throw here, and
  // stored text may hold such bytes.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

MeshReply mesh_json_reply(int status, const nlohmann::json& body) {
  return MeshReply{status, dump_json(body), "application/json", {}};
}

MeshReply mesh_error_reply(int status, std::string_view text) {
  return mesh_json_reply(status, {{"success", false}, {"error", std::string(text)}});
}

MeshReply mesh_error_reply(const MeshError& error) { return mesh_error_reply(error.status, error.text); }

MeshReply mesh_status_reply(int status) { return MeshReply{status, {}, {}, {}}; }

std::vector<std::pair<std::string, std::string>> mesh_cors_headers() {
  return {{"access-control-allow-origin", "*"}, {"access-control-allow-methods", "GET, OPTIONS"}};
}

// The path must come without its query string, since the names are compared whole. An unknown name
// under the prefix is answered like a wrong method, not as NotFound, and OPTIONS is Forbidden
// everywhere but on ping.
MeshRoute classify_mesh_request(std::string_view method, std::string_view path) {
  if (!path.starts_with(kPrefix) || path.size() == kPrefix.size()) return MeshRoute::NotFound;
  const std::string_view rest = path.substr(kPrefix.size());
  const bool is_get = method == "GET" || method == "HEAD";
  const bool is_options = method == "OPTIONS";
  if (rest == "ping") {
    if (is_get) return MeshRoute::Ping;
    if (is_options) return MeshRoute::PingPreflight;
    return MeshRoute::MethodNotAllowed;
  }
  if (rest == "pull" && is_get) return MeshRoute::Pull;
  if (rest == "push" && method == "POST") return MeshRoute::Push;
  return is_options ? MeshRoute::Forbidden : MeshRoute::MethodNotAllowed;
}

bool check_mesh_token(const boost::beast::http::fields& headers, PoisonMutex<std::string>& pairing_token) {
  const std::string candidate = token_candidate(headers);
  std::string expected;
  {
    // The token is copied out so the lock is held only for the read. A poisoned lock refuses the
    // request.
    auto token = pairing_token.lock();
    if (token.poisoned()) return false;
    expected = trim_white_space(*token);
  }
  // An empty pairing token matches nothing, so no request passes until one is set. Equal sizes
  // also keep the loop below within both strings.
  if (expected.empty() || candidate.empty() || expected.size() != candidate.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Differences are gathered over the full length with no early exit, so the time taken does not
    // tell how many leading bytes matched.
    difference |= static_cast<unsigned char>(expected[i] ^ candidate[i]);
  }
  return difference == 0;
}

std::string read_active_restaurant(PoisonMutex<std::string>& active_restaurant_id) {
  auto id = active_restaurant_id.lock();
  return id.poisoned() ? std::string() : *id;
}

Expected<MeshPullQuery, std::string> decode_pull_query(std::string_view query) {
  MeshPullQuery decoded;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Advanced before the empty-pair check, so that "a=1&&since=5" skips the gap and still moves
    // on. Splitting also comes before decoding, which keeps an escaped "%26" inside its value.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    if (key != "since") continue;  // other members are not read
    // Compared after decoding, so "%73ince" counts as the same key and a second one is an error.
    if (decoded.since) return fail(std::string("Failed to deserialize query string: duplicate field `since`"));
    // A bare "since" is stored as empty text, distinct from an absent one, though parse_since
    // reads both as 0.
    decoded.since = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return decoded;
}

// Anything that is not a plain decimal integer gives 0: "", "-", "12x" and " 5" all do. As a pull
// cursor, 0 selects every row with a later timestamp.
std::int64_t parse_since(const std::optional<std::string>& since) {
  if (!since || since->empty()) return 0;
  std::string_view text = *since;
  bool negative = false;
  // One sign is taken off by hand because from_chars does not accept "+". A second sign, as in
  // "+-5", fails the digit check.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  // Parsed with its sign so that the most negative value is still in range.
  const std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Out-of-range text gives 0 and is not clamped: 9223372036854775807 is kept, 9223372036854775808
  // becomes 0.
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace tamrix::mesh
