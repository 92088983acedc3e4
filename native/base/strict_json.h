// JSON text parsing that remembers repeated object keys. A parsed nlohmann::json keeps only one
// value per key, so a record decoder that must refuse a key given twice needs to hear about the
// repetition from the parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace tamrix {

struct RepeatedKey {
  std::string object_path;  // JSON pointer of the object holding the key ("" for the root)
  std::string key;
};

struct StrictJsonDocument {
  nlohmann::json value;                     // integers stay integers, 80.0 stays a real
  std::vector<RepeatedKey> repeated_keys;   // in document order, once per repetition

  // The keys given more than once in the object at `object_path`, in document order.
  std::vector<std::string> repeated_in(std::string_view object_path) const;
};

// Parses exactly one JSON document; white space may follow it, nothing else. Fails with the
// parser's description of the first syntax error.
Expected<StrictJsonDocument, std::string> parse_json_document(std::string_view text);

}  // namespace tamrix
