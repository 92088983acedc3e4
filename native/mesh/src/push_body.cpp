#include "mesh/push_body.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamrix::mesh {

namespace {

using json = nlohmann::json;

// Builds one row from the parser's events, each value added where the last container open is:
// linear in the row's size, however long its own arrays are.
class RowBuilder {
 public:
  bool building() const { return !open_.empty(); }

  // A value inside the row; answers the container it opened, if it is one.
  json* add(json value) {
    json* parent = open_.back();
    if (parent->is_object()) return &((*parent)[key_] = std::move(value));
    parent->push_back(std::move(value));
    return &parent->back();
  }
  void begin(json container) {
    if (open_.empty()) {
      row_ = std::move(container);
      open_.push_back(&row_);
    } else {
      open_.push_back(add(std::move(container)));
    }
  }
  // Ends the innermost container; answers true when that was the row itself.
  bool end() {
    open_.pop_back();
    return open_.empty();
  }
  void key(std::string name) { key_ = std::move(name); }
  json& row() { return row_; }

 private:
  json row_;
  std::vector<json*> open_;
  std::string key_;
};

// Follows the parser's events: depth 0 is the body, 1 its members, 2 the arrays' elements, which
// are built and handed over one at a time; nothing else of the body is kept.
class BodyWalker : public nlohmann::json_sax<json> {
 public:
  BodyWalker(const PushRowHandler& on_row, std::optional<PushMember> only) : on_row_(on_row), only_(only) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool value) override { return scalar(value); }
  bool number_integer(number_integer_t value) override { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
  bool string(string_t& value) override { return scalar(std::move(value)); }
  bool binary(binary_t&) override { return scalar(nullptr); }

  bool start_object(std::size_t) override { return open(json::object(), "object"); }
  bool start_array(std::size_t) override { return open(json::array(), "array"); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (row_.building()) {
      row_.key(std::move(name));
    } else if (depth_ == 1 && top_is_object_) {
      on_member_key(name);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    if (const auto* parse = dynamic_cast<const json::parse_error*>(&error)) {
      failure_ = parse_failure_text(*parse);
    } else if (error.id == 406) {
      failure_ = "Push body holds a number too large to read";  // "1e999"
    } else {
      failure_ = "Push body could not be read as JSON";
    }
    return false;
  }

  PushBodyShape shape() const { return shape_; }
  bool top_is_object() const { return top_is_object_; }
  const char* top_type() const { return top_type_; }
  const std::string& duplicate() const { return duplicate_; }
  const std::string& failure() const { return failure_; }

 private:
  static std::string parse_failure_text(const json::parse_error& error);

  // Whether values at the current depth are elements of the orders or orderItems array.
  bool at_element() const {
    return depth_ == 2 && in_member_ && member_ && shape_of(*member_) == MemberShape::Array && (!only_ || *member_ == *only_);
  }

  bool scalar(json value) {
    if (row_.building()) {
      row_.add(std::move(value));
    } else if (depth_ == 0) {
      top_type_ = value.type_name();
    } else if (depth_ == 1 && in_member_ && member_) {
      shape_of(*member_) = value.is_null() ? MemberShape::Null : MemberShape::Other;
    } else if (at_element()) {
      on_row_(*member_, value);
    }
    return true;
  }

  bool open(json container, const char* type) {
    if (row_.building()) {
      row_.begin(std::move(container));
    } else if (depth_ == 0) {
      top_type_ = type;
      top_is_object_ = container.is_object();
    } else if (depth_ == 1 && in_member_ && member_) {
      shape_of(*member_) = container.is_array() ? MemberShape::Array : MemberShape::Other;
    } else if (at_element()) {
      row_.begin(std::move(container));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (row_.building() && row_.end()) {
      on_row_(*member_, row_.row());
      row_.row() = json();
    }
    return true;
  }

  void on_member_key(const std::string& name) {
    in_member_ = true;
    if (name == "orders") {
      member_ = PushMember::Orders;
    } else if (name == "orderItems") {
      member_ = PushMember::OrderItems;
    } else {
      member_.reset();  // not read
      return;
    }
    if (shape_of(*member_) != MemberShape::Absent && duplicate_.empty()) duplicate_ = name;
  }

  MemberShape& shape_of(PushMember member) { return member == PushMember::Orders ? shape_.orders : shape_.order_items; }
  MemberShape shape_of(PushMember member) const { return member == PushMember::Orders ? shape_.orders : shape_.order_items; }

  const PushRowHandler& on_row_;
  // Rows of the other member are passed over unbuilt.
  std::optional<PushMember> only_;
  RowBuilder row_;
  PushBodyShape shape_;
  std::optional<PushMember> member_;
  bool in_member_ = false;
  int depth_ = 0;
  bool top_is_object_ = false;
  const char* top_type_ = "nothing";
  std::string duplicate_;
  std::string failure_;
};

// The parser's own text quotes the bytes it last read, which may be anything the peer sent: the
// peer is told only what was wrong and where.
std::string BodyWalker::parse_failure_text(const json::parse_error& error) {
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

Expected<PushBodyShape, std::string> walk_push_body(std::string_view body, const PushRowHandler& on_row,
                                                   std::optional<PushMember> only) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail(std::string("Push body is empty"));
  BodyWalker walker(on_row, only);
  (void)json::sax_parse(body.begin(), body.end(), &walker);
  if (!walker.failure().empty()) return fail(walker.failure());
  if (!walker.top_is_object()) {
    return fail(std::string("Push body must be an object with orders and orderItems, not ") + walker.top_type());
  }
  if (!walker.duplicate().empty()) return fail("Push body names `" + walker.duplicate() + "` twice");
  return walker.shape();
}

}  // namespace tamrix::mesh
