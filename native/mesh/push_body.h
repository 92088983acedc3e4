// Reading a push body row by row. A parsed row takes several times its text's size, so the
// rows are handed over one at a time as the parser completes them and dropped after; the body
// is walked once to check it and again to write it. A row is built in time linear in its size,
// however long the arrays it holds.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace tamrix::mesh {

enum class PushMember { Orders, OrderItems };

// What the body's `orders` and `orderItems` members hold.
enum class MemberShape { Absent, Null, Array, Other };
struct PushBodyShape {
  MemberShape orders = MemberShape::Absent;
  MemberShape order_items = MemberShape::Absent;
};

// Called with each element of the `orders` and `orderItems` arrays, in document order.
using PushRowHandler = std::function<void(PushMember member, nlohmann::json& row)>;

// Walks `body`, one JSON value followed by nothing but blanks, calling `on_row` for every element
// of the two arrays. Other members are skipped without being built. Fails with a plain text of
// what the sender got wrong (not JSON, with its line and column; bytes that are not UTF-8; a
// number too large; a value that is not an object; `orders` or `orderItems` named twice), never
// with the parser's own text, which quotes the bytes it read.
// With `only`, the rows of the other member are passed over without being built.
Expected<PushBodyShape, std::string> walk_push_body(std::string_view body, const PushRowHandler& on_row,
                                                   std::optional<PushMember> only = std::nullopt);

}  // namespace tamrix::mesh
