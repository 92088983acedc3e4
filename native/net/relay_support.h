// What the two relays (page requests and messaging bot) share: how a request is read from
// the page's arguments and how an answer body becomes JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/url_guard.h"

namespace tamrix::net {

// What a relay call needs of the program: the shared client and the allow-list.
struct RelayContext {
  HttpClient& client;
  const RequestAllowList& allow_list;
};

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{30000};
inline constexpr std::chrono::milliseconds kMaxRequestTimeout{180000};

// Absent or 0: 30,000 ms; otherwise the value, at most 180,000 ms.
std::chrono::milliseconds effective_timeout(std::optional<std::uint64_t> timeout_ms);

// The method as written when it is an HTTP token (case-sensitive), else "GET".
std::string read_method(std::string_view method);

// GET and HEAD never carry a body.
bool method_sends_body(std::string_view method);

// null or absent: no body; a string: its text; anything else: its compact JSON text.
std::optional<std::string> body_text(const std::optional<nlohmann::json>& body);

// True when the text contains "application/json" (case-sensitive).
bool is_json_content_type(std::string_view content_type);

// The body as UTF-8 (malformed sequences replaced): the parsed value under a JSON content
// type when it parses, else the text as a JSON string.
nlohmann::ordered_json decode_body_data(std::string_view body, std::string_view content_type);

}  // namespace tamrix::net
