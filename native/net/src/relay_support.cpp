/*
 * Holds the rules by which relayed requests and answers are normalised: timeouts, methods, bodies
 * and decoded data. Unusable input falls back to a default or to plain text instead of raising an
 * error.
 */
#include "net/relay_support.h"

#include <algorithm>

#include "base/json_depth.h"
#include "base/unicode_text.h"

namespace tamrix::net {
std::chrono::milliseconds effective_timeout(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms || *timeout_ms == 0) return kDefaultRequestTimeout;
  const auto cap = static_cast<std::uint64_t>(kMaxRequestTimeout.count());
  // The cap is applied before the signed cast; otherwise a huge unsigned value could turn
  // negative.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*timeout_ms, cap)));
}

std::string read_method(std::string_view method) {
  static constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
  // An empty method, or one holding a space or line break such as "PO ST", becomes GET.
  const bool token = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kTokenSymbols.find(c) != std::string_view::npos;
  });
  return token ? std::string(method) : std::string("GET");
}

bool method_sends_body(std::string_view method) { return method != "GET" && method != "HEAD"; }

std::optional<std::string> body_text(const std::optional<nlohmann::json>& body) {
  if (!body || body->is_null()) return std::nullopt;
  // A JSON string is sent without quotes; other values are serialised compactly, with invalid
  // UTF-8 replaced instead of throwing.
  if (body->is_string()) return body->get<std::string>();
  return body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_json_content_type(std::string_view content_type) {
  return content_type.find("application/json") != std::string_view::npos;
}

nlohmann::ordered_json decode_body_data(std::string_view body, std::string_view content_type) {
  std::string text = to_valid_utf8(body);
  // Depth is measured before parsing. Text that is too deep or malformed is returned as a string.
  if (is_json_content_type(content_type) && json_nesting_within(text)) {
    auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) return nlohmann::ordered_json(std::move(parsed));
  }
  return nlohmann::ordered_json(std::move(text));
}

}  // namespace tamrix::net
