// Decoding of small JSON records: the engine's (QueryOptions, OrderByClause, QueryCondition,
// BatchOperation), the printer configuration and the command arguments. Each is accepted as an object (members by exact key, other keys ignored) or as
// an array holding the members by position. Failures carry the JSON reader's message, e.g.
//   "missing field `field`"
//   "invalid length 1, expected struct BatchOperation with 4 elements"
//   "invalid length 5, expected fewer elements in array"
//   "invalid type: integer `5`, expected struct QueryCondition"
//
// Typical use, one call per member in positional order:
//   auto reader = RecordReader::open(value, "BatchOperation", 4);
//   if (!reader) return fail(reader.error());
//   auto type = read_string(*reader, "type");  ...
//   if (auto done = reader->finish(); !done) return fail(done.error());
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace tamrix {

// A decoded value, or the reader's message for why it could not be decoded.
template <class T>
using Decoded = Expected<T, std::string>;
using DecodeStatus = Expected<void, std::string>;

// How the reader names a value it did not expect: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <value>, expected <expected>".
std::string invalid_type_message(const nlohmann::json& got, std::string_view expected);
// "missing field `<key>`".
std::string missing_field_message(std::string_view key);

class RecordReader {
 public:
  // Fails with the invalid-type message naming "struct <record>" unless `value` is an object or
  // an array. `member_count` is the record's number of members (the longest array accepted).
  static Decoded<RecordReader> open(const nlohmann::json& value, std::string_view record, std::size_t member_count);

  bool is_array() const { return value_->is_array(); }

  // The next member, in positional order, named `key` in the object form. Answers nullptr when the
  // object lacks the key. In the array form a missing position is the short-array failure.
  Decoded<const nlohmann::json*> next(std::string_view key);

  // As next(), but a missing trailing position is not a failure (answers nullptr): for members
  // with a default, which an array may leave off.
  const nlohmann::json* next_or_default(std::string_view key);

  // Refuses an array with more positions than the record has. Call after the last member.
  DecodeStatus finish() const;

 private:
  RecordReader(const nlohmann::json& value, std::string_view record, std::size_t member_count)
      : value_(&value), record_(record), member_count_(member_count) {}

  const nlohmann::json* value_;
  std::string record_;
  std::size_t member_count_;
  std::size_t position_ = 0;
};

// Typed members. Null counts as absent for the optional ones; a required string may be neither
// missing ("missing field `<key>`") nor null.
Decoded<std::string> read_string(RecordReader& reader, std::string_view key);
Decoded<std::optional<std::string>> read_optional_string(RecordReader& reader, std::string_view key);
// Any JSON value, passed on unchanged; null when absent.
Decoded<nlohmann::json> read_any(RecordReader& reader, std::string_view key);
// A signed 64-bit integer: a larger unsigned integer is an invalid value, a number with a fraction
// or an exponent (and any other type) an invalid type.
Decoded<std::optional<std::int64_t>> read_optional_i64(RecordReader& reader, std::string_view key);

}  // namespace tamrix
