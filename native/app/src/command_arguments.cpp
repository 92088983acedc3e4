// Decoding of the commands' arguments. Texts follow one pattern:
//   invalid args `<key>` for command `<command>`: <reader's reason>
#include <algorithm>
#include <array>
#include <limits>

#include "app/src/command_support.h"
#include "base/json_depth.h"
#include "printer/config_decoding.h"

namespace tamrix::app {

namespace {

using nlohmann::json;

std::string without_exception_tag(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// The four characters are the ones JSON counts as whitespace. An empty text is blank too, since
// all_of holds for an empty range.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// "duplicate field `<key>`" for the first repeated key that names one of the record's fields.
template <std::size_t N>
std::optional<std::string> duplicate_field(const std::vector<std::string>& repeated,
                                           const std::array<std::string_view, N>& fields) {
  // Keys that were repeated but are not fields of the record are passed over, so an unknown key
  // given twice raises no error here.
  for (const std::string& key : repeated) {
    if (std::find(fields.begin(), fields.end(), key) != fields.end()) return "duplicate field `" + key + "`";
  }
  return std::nullopt;
}

// A string member whose absence means its default, but which may not be null.
Decoded<std::optional<std::string>> defaulted_string(const json* value) {
  // A null pointer means the key was absent. A JSON null arrives as a real value and fails the
  // string test below.
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) return fail(invalid_type_message(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

// Treats an explicit null like an absent key, then leaves the type check to defaulted_string.
Decoded<std::optional<std::string>> nullable_string(const json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  return defaulted_string(value);
}

// Folds absent and null into nullopt and copies anything else unchecked, so a request body may be
// of any JSON kind.
std::optional<json> nullable_value(const json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  return *value;
}

// A whole number that fits `Max`; fractions and other kinds are the wrong type, negative or
// larger numbers the wrong value.
template <std::uint64_t Max>
Decoded<std::uint64_t> unsigned_number(const json& value, std::string_view kind) {
  // The parser stores non-negative whole numbers as unsigned, and is_number_integer is true for
  // those as well, so this test has to come first. With a Max of 65535, 65535 is returned, while
  // 65536 falls through to the "invalid value" text at the end.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= Max) return number;
  } else if (value.is_number_integer()) {
    // Reached for signed storage, which is how the parser keeps negative numbers: -1 is an integer
    // of the wrong value, not of the wrong type. The sign is tested before the cast, which would
    // otherwise turn -1 into a huge number.
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && static_cast<std::uint64_t>(number) <= Max) return static_cast<std::uint64_t>(number);
  } else {
    // A fraction such as 1.5 lands here, and so does 30.0, because the parser stores it as
    // floating point.
    return fail(invalid_type_message(value, kind));
  }
  return fail("invalid value: " + describe_json_value(value) + ", expected " + std::string(kind));
}

// Absent means no headers, but null is refused as "not a map". One value that is not a string
// fails the whole map, so no partly filled list gets out.
Decoded<std::vector<net::HttpHeader>> header_map(const json* value) {
  std::vector<net::HttpHeader> headers;
  if (value == nullptr) return headers;
  if (!value->is_object()) return fail(invalid_type_message(*value, "a map"));
  for (const auto& [name, text] : value->items()) {
    if (!text.is_string()) return fail(invalid_type_message(text, "a string"));
    headers.emplace_back(name, text.get<std::string>());
  }
  return headers;
}

// These arrays serve twice: their size is the field count given to RecordReader::open, and their
// names decide which repeated keys are refused. A new field must be added here as well as read in
// the decoder, which reads in the same order.
constexpr std::array<std::string_view, 5> kNetRequestFields{"url", "method", "headers", "body", "timeout"};
constexpr std::array<std::string_view, 4> kBotRequestFields{"path", "method", "body", "restaurantId"};

// Stops at the first problem, with duplicates looked for before any field is read: a record with
// two "url" keys gives "duplicate field `url`" even if its method is also wrong. Errors carry the
// reason alone; the calling method adds the key and command.
Decoded<net::NetRequestParams> decode_net_request(const json& value, const std::vector<std::string>& repeated) {
  if (value.is_object()) {
    if (auto duplicate = duplicate_field(repeated, kNetRequestFields)) return fail(*duplicate);
  }
  auto reader = RecordReader::open(value, "NetRequestParams", kNetRequestFields.size());
  if (!reader) return fail(reader.error());
  net::NetRequestParams params;
  auto url = read_string(*reader, "url");
  if (!url) return fail(url.error());
  params.url = std::move(*url);
  auto method = defaulted_string(reader->next_or_default("method"));
  if (!method) return fail(method.error());
  params.method = std::move(*method);
  auto headers = header_map(reader->next_or_default("headers"));
  if (!headers) return fail(headers.error());
  params.headers = std::move(*headers);
  params.body = nullable_value(reader->next_or_default("body"));
  // Absent and null both leave params.timeout as it was constructed. The limit is the full 64-bit
  // range, so 5000 is taken, -1 is an invalid value and the text "5000" an invalid type.
  if (const json* timeout = reader->next_or_default("timeout"); timeout != nullptr && !timeout->is_null()) {
    auto milliseconds = unsigned_number<std::numeric_limits<std::uint64_t>::max()>(*timeout, "u64");
    if (!milliseconds) return fail(milliseconds.error());
    params.timeout = *milliseconds;
  }
  if (auto done = reader->finish(); !done) return fail(done.error());
  return params;
}

// Follows the same order as decode_net_request: duplicates, opening, fields, finish. A null
// restaurantId counts as absent, whereas a null method is an error.
Decoded<net::BotRequestParams> decode_bot_request(const json& value, const std::vector<std::string>& repeated) {
  if (value.is_object()) {
    if (auto duplicate = duplicate_field(repeated, kBotRequestFields)) return fail(*duplicate);
  }
  auto reader = RecordReader::open(value, "BotRequestParams", kBotRequestFields.size());
  if (!reader) return fail(reader.error());
  net::BotRequestParams params;
  auto path = read_string(*reader, "path");
  if (!path) return fail(path.error());
  params.path = std::move(*path);
  auto method = defaulted_string(reader->next_or_default("method"));
  if (!method) return fail(method.error());
  params.method = std::move(*method);
  params.body = nullable_value(reader->next_or_default("body"));
  auto restaurant = nullable_string(reader->next_or_default("restaurantId"));
  if (!restaurant) return fail(restaurant.error());
  params.restaurant_id = std::move(*restaurant);
  if (auto done = reader->finish(); !done) return fail(done.error());
  return params;
}

}  // namespace

// Nothing is parsed here. A malformed payload goes unnoticed until the first lookup, so a command
// that asks for no argument never reports it.
CommandArguments::CommandArguments(std::string_view command, std::string payload, bool track_repeated_keys)
    : command_(command), payload_(std::move(payload)), track_repeated_keys_(track_repeated_keys) {}

std::string CommandArguments::invalid(std::string_view key, std::string_view reason) const {
  return invalid_argument_text(command_, key, reason);
}

// Parses on the first call and looks up on each one. A null pointer in a successful result means
// the key is absent, which callers must tell apart from a JSON null. The pointer leads into
// document_, so it must not outlive this object.
Decoded<const json*> CommandArguments::member(std::string_view key) {
  if (!parsed_) {
    // Set before the outcome is known, so a failed parse is not tried again on the emptied
    // payload_, which would pass as blank. Later lookups get the stored error instead, each under
    // its own key.
    parsed_ = true;
    if (is_blank(payload_)) {
      document_.value = json::object();
    } else if (auto problem = json_nesting_problem(payload_, kMaxArgumentDepth)) {
      // Depth is checked on the raw text, so a payload nested too deeply never reaches either
      // parser.
      parse_error_ = std::move(*problem);
    } else if (track_repeated_keys_) {
      // This parser also records which keys occur twice. The plain json::parse below keeps one
      // value per key and leaves no trace of the repeat.
      auto document = parse_json_document(payload_);
      if (document) {
        document_ = std::move(*document);
      } else {
        parse_error_ = document.error();
      }
    } else {
      try {
        document_.value = json::parse(payload_);
      } catch (const json::exception& error) {
        parse_error_ = without_exception_tag(error.what());
      }
    }
    // The text is no longer needed; a large print job should not be held twice.
    payload_ = std::string();
  }
  // The parse error belongs to the whole payload but is reported under the key asked for, so the
  // same broken text names a different key depending on which argument the command reads first.
  if (parse_error_) return fail(invalid(key, *parse_error_));
  // A payload that is not an object has no keys.
  if (!document_.value.is_object()) return static_cast<const json*>(nullptr);
  const auto found = document_.value.find(key);
  return found == document_.value.end() ? nullptr : &*found;
}

// Looks up the repeats by JSON Pointer, built from one top-level key: "params" becomes "/params".
// It reads document_ as it stands, so member must have run first, as it has in the callers below.
std::vector<std::string> CommandArguments::repeated_keys_of(std::string_view key) const {
  std::string path = "/";
  for (const char c : key) {
    // JSON Pointer reserves these two characters: "a/b" becomes "/a~1b" and "a~b" becomes "/a~0b".
    // Unescaped, a slash in a key would read as a step one level deeper.
    if (c == '~') {
      path += "~0";
    } else if (c == '/') {
      path += "~1";
    } else {
      path.push_back(c);
    }
  }
  return document_.repeated_in(path);
}

// The lookup is made to force the parse; whether the key exists does not matter, and it serves
// only to word the error.
Decoded<void> CommandArguments::require_object(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (!document_.value.is_object()) return fail(invalid(key, invalid_type_message(document_.value, "a map")));
  return {};
}

// A required string: absence gives the missing-field text, null the wrong-type text.
Decoded<std::string> CommandArguments::text(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (*found == nullptr) return fail(invalid(key, missing_field_message(key)));
  if (!(*found)->is_string()) return fail(invalid(key, invalid_type_message(**found, "a string")));
  return (*found)->get<std::string>();
}

// Only absence is an error here. A JSON null is returned as a value, and the result is a copy that
// may outlive the arguments.
Decoded<json> CommandArguments::value(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (*found == nullptr) return fail(invalid(key, missing_field_message(key)));
  return **found;
}

Decoded<std::optional<bool>> CommandArguments::optional_bool(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<bool>{};
  if (!(*found)->is_boolean()) return fail(invalid(key, invalid_type_message(**found, "a boolean")));
  return std::optional<bool>((*found)->get<bool>());
}

// The narrowing cast at the end loses nothing, because unsigned_number has already refused
// anything above 65535.
Decoded<std::optional<std::uint16_t>> CommandArguments::optional_u16(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::uint16_t>{};
  auto number = unsigned_number<std::numeric_limits<std::uint16_t>::max()>(**found, "u16");
  if (!number) return fail(invalid(key, number.error()));
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*number));
}

Decoded<std::optional<std::string>> CommandArguments::optional_text(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  auto text = nullable_string(*found);
  if (!text) return fail(invalid(key, text.error()));
  return std::move(*text);
}

// Checks that the value is an array but not what its elements are; those are copied as they come.
// An empty array gives an empty list, which stays distinct from nullopt.
Decoded<std::optional<std::vector<json>>> CommandArguments::optional_list(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::vector<json>>{};
  if (!(*found)->is_array()) return fail(invalid(key, invalid_type_message(**found, "a sequence")));
  return std::optional<std::vector<json>>((*found)->get<std::vector<json>>());
}

Decoded<core::QueryOptions> CommandArguments::query_options() {
  constexpr std::string_view kKey = "options";
  // Called to parse the payload and bring out a parse error. The value found is not used, since
  // the decoder takes the whole document.
  auto found = member(kKey);
  if (!found) return fail(found.error());
  auto options = core::decode_query_options(document_.value);
  if (!options) return fail(invalid(kKey, options.error().message));
  return options->value_or(core::QueryOptions{});
}

Decoded<std::vector<core::BatchOperation>> CommandArguments::batch_operations(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (*found == nullptr) return fail(invalid(key, missing_field_message(key)));
  auto operations = core::decode_batch_operations(**found);
  if (!operations) return fail(invalid(key, operations.error().message));
  return std::move(*operations);
}

// Null is not treated as absent: it goes on to the decoder, which judges it. The repeated keys go
// along because the parsed value no longer shows them.
Decoded<printer::DesktopPrinterConfig> CommandArguments::printer_config(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (*found == nullptr) return fail(invalid(key, missing_field_message(key)));
  auto config = printer::decode_printer_config(**found, repeated_keys_of(key));
  if (!config) return fail(invalid(key, config.error()));
  return std::move(*config);
}

// Unlike printer_config, absent and null both mean that no options were given, and the decoder is
// not called for them.
Decoded<std::optional<printer::PrintOptions>> CommandArguments::print_options(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<printer::PrintOptions>{};
  auto options = printer::decode_print_options(**found, repeated_keys_of(key));
  if (!options) return fail(invalid(key, options.error()));
  return std::optional<printer::PrintOptions>(std::move(*options));
}

// The inner reason gets its prefix here, for example "invalid args `params` for command
// `net_request`: duplicate field `url`".
Decoded<net::NetRequestParams> CommandArguments::net_request_params(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (*found == nullptr) return fail(invalid(key, missing_field_message(key)));
  auto params = decode_net_request(**found, repeated_keys_of(key));
  if (!params) return fail(invalid(key, params.error()));
  return std::move(*params);
}

Decoded<net::BotRequestParams> CommandArguments::bot_request_params(std::string_view key) {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (*found == nullptr) return fail(invalid(key, missing_field_message(key)));
  auto params = decode_bot_request(**found, repeated_keys_of(key));
  if (!params) return fail(invalid(key, params.error()));
  return std::move(*params);
}

}  // namespace tamrix::app
