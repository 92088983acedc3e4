// Arbitrary bytes as the body of a hub push, through the row-by-row walker. Beyond not
// crashing, the walker must agree with a whole-document parse: it accepts exactly the
// objects the parser accepts (refusing only a repeated `orders` or `orderItems`), and hands
// over exactly the elements of those two arrays, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mesh/push_body.h"

namespace {

using nlohmann::json;
using tamrix::mesh::MemberShape;
using tamrix::mesh::PushMember;

void require(bool condition) {
  if (!condition) std::abort();
}

MemberShape shape_of(const json& body, const char* key) {
  const auto found = body.find(key);
  if (found == body.end()) return MemberShape::Absent;
  if (found->is_null()) return MemberShape::Null;
  return found->is_array() ? MemberShape::Array : MemberShape::Other;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::vector<json> orders, items;
  const auto walked = tamrix::mesh::walk_push_body(body, [&](PushMember member, json& row) {
    (member == PushMember::Orders ? orders : items).push_back(row);
  });
  const json whole = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);

  if (!walked) {
    require(!walked.error().empty());
    // Refused although the parser reads an object: only for a repeated member.
    if (!whole.is_discarded() && whole.is_object()) require(walked.error().starts_with("Push body names `"));
    return 0;
  }
  require(!whole.is_discarded() && whole.is_object());
  require(walked->orders == shape_of(whole, "orders"));
  require(walked->order_items == shape_of(whole, "orderItems"));
  if (walked->orders == MemberShape::Array) require(json(orders) == whole["orders"]);
  else require(orders.empty());
  if (walked->order_items == MemberShape::Array) require(json(items) == whole["orderItems"]);
  else require(items.empty());
  return 0;
}
