/*
 * Decodes a record from JSON that is either an object, looked up by key, or an array, taken by
 * position. A caller opens a RecordReader, makes one read per member in the array's order, then
 * calls finish() to catch surplus elements. The typed read functions put their checks on top of
 * next() and return a problem as text that describes the offending value.
 */
#include "base/record_decoding.h"

#include <cstdio>
#include <limits>

#include "base/unicode_text.h"

namespace tamrix {

namespace {

// Text the way the reader quotes it: double quotes, with quotes, backslashes and control
// characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : to_valid_utf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buffer;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Type::number_integer:
    case Type::number_unsigned: return "integer `" + value.dump() + "`";
    case Type::number_float: return "floating point `" + value.dump() + "`";
    case Type::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
  }
  return "unknown value";
}

std::string invalid_type_message(const nlohmann::json& got, std::string_view expected) {
  return "invalid type: " + describe_json_value(got) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

Decoded<RecordReader> RecordReader::open(const nlohmann::json& value, std::string_view record,
                                         std::size_t member_count) {
  if (!value.is_object() && !value.is_array()) {
    return fail(invalid_type_message(value, "struct " + std::string(record)));
  }
  return RecordReader(value, record, member_count);
}

// An absent object key gives a null pointer, not an error, so the caller decides whether the
// member may be missing; an array that is too short fails instead. The position advances on every
// call, so skipping a member would shift all later ones in an array.
Decoded<const nlohmann::json*> RecordReader::next(std::string_view key) {
  const std::size_t position = position_++;
  if (value_->is_object()) {
    const auto found = value_->find(key);
    return found != value_->end() ? &*found : nullptr;
  }
  if (position >= value_->size()) {
    return fail(invalid_length_message(
        value_->size(), "struct " + record_ + " with " + std::to_string(member_count_) + " elements"));
  }
  return &(*value_)[position];
}

// Differs from next() only when an array has run out: that gives nullptr here, not an error, and
// the position still advances.
const nlohmann::json* RecordReader::next_or_default(std::string_view key) {
  if (value_->is_array() && position_ >= value_->size()) {
    ++position_;
    return nullptr;
  }
  // next() fails only on an exhausted array, which was handled above, so no error is lost here.
  auto member = next(key);
  return member ? *member : nullptr;
}

// Five elements for a three-member record give "invalid length 5, expected fewer elements in
// array". Unknown keys of an object are not reported.
DecodeStatus RecordReader::finish() const {
  if (value_->is_array() && value_->size() > member_count_) {
    return fail(invalid_length_message(value_->size(), "fewer elements in array"));
  }
  return {};
}

Decoded<std::string> read_string(RecordReader& reader, std::string_view key) {
  auto member = reader.next(key);
  if (!member) return fail(member.error());
  // Only an absent key counts as missing; an explicit null goes on to the type check and is
  // reported as an invalid type.
  if (*member == nullptr) return fail(missing_field_message(key));
  const nlohmann::json& value = **member;
  if (!value.is_string()) return fail(invalid_type_message(value, "a string"));
  return value.get<std::string>();
}

Decoded<std::optional<std::string>> read_optional_string(RecordReader& reader, std::string_view key) {
  auto member = reader.next(key);
  if (!member) return fail(member.error());
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::string>{};
  const nlohmann::json& value = **member;
  if (!value.is_string()) return fail(invalid_type_message(value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

Decoded<nlohmann::json> read_any(RecordReader& reader, std::string_view key) {
  auto member = reader.next(key);
  if (!member) return fail(member.error());
  if (*member == nullptr) return nlohmann::json(nullptr);
  return **member;
}

Decoded<std::optional<std::int64_t>> read_optional_i64(RecordReader& reader, std::string_view key) {
  auto member = reader.next(key);
  if (!member) return fail(member.error());
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::int64_t>{};
  const nlohmann::json& value = **member;
  // is_number_integer() is true for unsigned values too, and the parser stores non-negative
  // integers as unsigned. Those go to the next branch for the upper bound: 9223372036854775807
  // passes, 9223372036854775808 is refused. A real such as 5.0 fails as a wrong type.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return std::optional<std::int64_t>(value.get<std::int64_t>());
  }
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
    }
    return fail("invalid value: " + describe_json_value(value) + ", expected i64");
  }
  return fail(invalid_type_message(value, "i64"));
}

}  // namespace tamrix
