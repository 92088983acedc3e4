/*
 * Turns one text frame from the page into a call, or into a ready-made JSON refusal with status
 * 400. Nesting depth is measured on the raw text before any parsing. A frame within the limit is
 * parsed whole, while a deeper one is parsed only shallowly, to recover the id its refusal must
 * carry.
 */
#include "app/page_frame.h"

#include <nlohmann/json.hpp>

#include "base/json_depth.h"

namespace tamrix::app {
namespace {

using nlohmann::json;

// `id_text` is inserted unquoted, so it must already be JSON: "null" or a dumped integer, as in
// {"id":7,...}.
std::string refusal(const std::string& id_text, const char* text) {
  return R"({"id":)" + id_text + R"(,"error":)" + json(text).dump() + R"(,"status":400})";
}

// Only the frame's own scalar members are kept; every nested value is dropped as it is read, so
// however deep the frame, nothing deep is ever built.
json shallow_frame(std::string_view text) {
  return json::parse(
      text.begin(), text.end(),
      [](int depth, json::parse_event_t event, json&) {
        // The root's start and end arrive at depth 0, its keys and scalars at depth 1; a nested
        // start at depth 1 is refused.
        if (depth == 0) return true;
        return depth == 1 && (event == json::parse_event_t::key || event == json::parse_event_t::value);
      },
      /*allow_exceptions=*/false);
}

}  // namespace

Expected<PageCall, std::string> decode_page_frame(std::string_view text) {
  const bool within = json_nesting_within(text, kMaxPageFrameDepth);
  const json frame = within ? json::parse(text, nullptr, /*allow_exceptions=*/false) : shallow_frame(text);
  const auto id = frame.is_object() ? frame.find("id") : frame.end();
  // Malformed text parses to a discarded value, not an object, so it ends here too.
  if (id == frame.end() || !id->is_number_integer()) return fail(refusal("null", kFrameWithoutIdText));
  const std::string id_text = id->dump();
  if (!within) return fail(refusal(id_text, kFrameTooDeepText));
  const auto cmd = frame.find("cmd");
  if (cmd == frame.end() || !cmd->is_string()) return fail(refusal(id_text, kFrameWithoutCommandText));
  const auto args = frame.find("args");
  std::string args_text = args == frame.end() || args->is_null()
                              ? std::string("{}")
                              : args->dump(-1, ' ', false, json::error_handler_t::replace);
  return PageCall{id_text, cmd->get<std::string>(), std::move(args_text)};
}

}  // namespace tamrix::app
