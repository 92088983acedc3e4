#include "mesh/push_body.h"

#include <optional>

namespace tamrix::mesh {

namespace {

using json = nlohmann::json;
using Event = json::parse_event_t;

// Follows the parser's events: depth 0 is the body, 1 its members, 2 the arrays' elements.
// Answering false drops what the event built.
class BodyWalker {
 public:
  explicit BodyWalker(const PushRowHandler& on_row) : on_row_(on_row) {}

  bool on_event(int depth, Event event, json& parsed) {
    if (depth == 0) {
      if (event == Event::object_start) top_is_object_ = true;
      if (!top_seen_) top_type_ = type_of_start(event, parsed);
      top_seen_ = true;
      return top_is_object_;
    }
    if (!top_is_object_) return false;
    if (depth == 1) return on_member_event(event, parsed);
    if (!member_ || shape_of(*member_) != MemberShape::Array) return false;
    if (depth > 2) return true;  // inside a row: build it
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        return true;  // an element begins; handed over at its end
      case Event::object_end:
      case Event::array_end:
      case Event::value:
        on_row_(*member_, parsed);
        return false;
      case Event::key:
        break;
    }
    return false;
  }

  PushBodyShape shape() const { return shape_; }
  bool top_is_object() const { return top_is_object_; }
  const char* top_type() const { return top_type_; }
  const std::string& duplicate() const { return duplicate_; }

 private:
  bool on_member_event(Event event, json& parsed) {
    if (event == Event::key) {
      const std::string& name = parsed.get_ref<const std::string&>();
      if (name == "orders") {
        member_ = PushMember::Orders;
      } else if (name == "orderItems") {
        member_ = PushMember::OrderItems;
      } else {
        member_.reset();
        return false;  // not read
      }
      if (shape_of(*member_) != MemberShape::Absent && duplicate_.empty()) duplicate_ = name;
      return true;
    }
    if (!member_) return false;
    switch (event) {
      case Event::array_start:
        shape_of(*member_) = MemberShape::Array;
        return true;
      case Event::object_start:
        shape_of(*member_) = MemberShape::Other;
        return false;
      case Event::value:
        shape_of(*member_) = parsed.is_null() ? MemberShape::Null : MemberShape::Other;
        return false;
      case Event::array_end:
      case Event::object_end:
      case Event::key:
        break;
    }
    return false;  // the member's value itself is never kept
  }

  MemberShape& shape_of(PushMember member) {
    return member == PushMember::Orders ? shape_.orders : shape_.order_items;
  }

  static const char* type_of_start(Event event, const json& parsed) {
    if (event == Event::object_start) return "object";
    if (event == Event::array_start) return "array";
    return parsed.type_name();
  }

  const PushRowHandler& on_row_;
  PushBodyShape shape_;
  std::optional<PushMember> member_;
  bool top_seen_ = false;
  bool top_is_object_ = false;
  const char* top_type_ = "nothing";
  std::string duplicate_;
};

// The parser's own text quotes the bytes it last read, which may be anything the peer sent: the
// peer is told only what was wrong and where.
std::string parse_failure_text(const json::parse_error& error) {
  const std::string_view what = error.what();
  std::string where;
  if (const std::size_t at = what.find("at line "); at != std::string_view::npos) {
    const std::size_t end = what.find(':', at);
    where = " (" + std::string(what.substr(at + 3, end == std::string_view::npos ? std::string_view::npos : end - at - 3)) + ")";
  }
  if (what.find("UTF-8") != std::string_view::npos) return "Push body holds bytes that are not UTF-8" + where;
  if (what.find("unexpected end of input") != std::string_view::npos) return "Push body ends before its JSON does" + where;
  return "Push body is not valid JSON" + where;
}

}  // namespace

Expected<PushBodyShape, std::string> walk_push_body(std::string_view body, const PushRowHandler& on_row) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail(std::string("Push body is empty"));
  BodyWalker walker(on_row);
  try {
    // What is left of the value is nothing the walk needs: every row went to the handler.
    const json remainder = json::parse(body.begin(), body.end(), [&walker](int depth, Event event, json& parsed) {
      return walker.on_event(depth, event, parsed);
    });
  } catch (const json::parse_error& error) {
    return fail(parse_failure_text(error));
  } catch (const json::out_of_range&) {
    // "1e999": the parser reads it as a number beyond a double.
    return fail(std::string("Push body holds a number too large to read"));
  } catch (const json::exception&) {
    return fail(std::string("Push body could not be read as JSON"));
  }
  if (!walker.top_is_object()) {
    return fail(std::string("Push body must be an object with orders and orderItems, not ") + walker.top_type());
  }
  if (!walker.duplicate().empty()) return fail("Push body names `" + walker.duplicate() + "` twice");
  return walker.shape();
}

}  // namespace tamrix::mesh
