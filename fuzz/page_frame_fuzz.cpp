// Arbitrary bytes as one text frame of the page's WebSocket. Beyond not crashing (the frame that
// once did was a call whose args nested 100,000 brackets deep), every frame is answered: either a
// call whose id is a whole number and whose args are JSON text no deeper than the arguments'
// limit, or a refusal frame that is itself JSON with status 400.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/page_frame.h"
#include "base/json_depth.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = tamrix::app::decode_page_frame(text);
  if (!decoded) {
    const auto reply = nlohmann::json::parse(decoded.error(), nullptr, /*allow_exceptions=*/false);
    require(reply.is_object() && reply.value("status", 0) == 400 && reply["error"].is_string());
    require(reply["id"].is_null() || reply["id"].is_number_integer());
    return 0;
  }
  require(nlohmann::json::parse(decoded->id_text, nullptr, false).is_number_integer());
  require(tamrix::json_nesting_within(decoded->args_text, tamrix::app::kMaxPageFrameDepth - 1));
  require(!nlohmann::json::parse(decoded->args_text, nullptr, false).is_discarded());
  return 0;
}
