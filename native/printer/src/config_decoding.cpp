/*
 * Turns parsed JSON or JSON text into a printer configuration, a printer type or print options,
 * and answers with a worded error when a shape, type or range is wrong. The text entry points
 * parse first, then pass the value on with the list of its repeated keys. A record may come as an
 * object or as an array of its fields in order; its form is checked before its members are
 * fetched, because the fetch indexes arrays by position. Each member then goes through a small
 * reader, and the first failure ends the decoding, so the caller never gets a half-filled record.
 */
#include "printer/config_decoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/record_decoding.h"
#include "base/strict_json.h"

namespace tamrix::printer {

namespace {


// The order is also the layout of the array form and must match the names unpacked in
// decode_printer_config: element 0 is the name, element 6 is forceCheck. Reordering it would
// assign array values to the wrong fields.
constexpr std::array<std::string_view, 7> kConfigFields{"name",       "type",     "address",   "baudRate",
                                                        "paperWidth", "skipLogo", "forceCheck"};
constexpr std::array<std::string_view, 2> kOptionFields{"kickCashDrawer", "skipLogo"};

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// "duplicate field `<key>`" for the first repeated key that is one of the record's fields.
template <std::size_t N>
std::optional<std::string> duplicate_field(std::span<const std::string> repeated_keys,
                                           const std::array<std::string_view, N>& fields) {
  // The order of the repeated keys decides which one is reported. A repeated key that names no
  // field is passed over, just as unknown keys are ignored when members are fetched.
  for (const std::string& key : repeated_keys) {
    if (std::find(fields.begin(), fields.end(), key) != fields.end()) {
      return "duplicate field `" + key + "`";
    }
  }
  return std::nullopt;
}

Decoded<std::string> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return fail(invalid_type_message(value, "a string"));
  return value.get<std::string>();
}

Decoded<std::optional<std::string>> read_optional_string(const nlohmann::json* value) {
  // Absent and JSON null both mean none, while an empty string is a value and is kept.
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  auto text = read_string(*value);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Only whole numbers in range: 80.0, -1 and "80" are all refused.
Decoded<std::optional<std::uint32_t>> read_optional_u32(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::uint32_t>{};
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Unsigned is tested first because is_number_integer is also true for unsigned numbers, and
  // reading one beyond the signed 64-bit range as signed would change its value. 4294967295 passes
  // here and 4294967296 is refused.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > kMax) return fail("invalid value: " + describe_json_value(*value) + ", expected u32");
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(number));
  }
  // Numbers stored as signed land here: negative ones, but also an 80 put into the JSON from a C++
  // int. The sign is tested before the cast, so the cast only sees non-negative numbers.
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > kMax) {
      return fail("invalid value: " + describe_json_value(*value) + ", expected u32");
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(number));
  }
  return fail(invalid_type_message(*value, "u32"));
}

Decoded<std::optional<bool>> read_optional_bool(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return std::optional<bool>{};
  if (!value->is_boolean()) return fail(invalid_type_message(*value, "a boolean"));
  return std::optional<bool>(value->get<bool>());
}

Decoded<PrinterType> type_from_spelling(const std::string& spelling) {
  if (auto type = printer_type_from_spelling(spelling)) return *type;
  return fail("unknown variant `" + spelling + "`, expected " + printer_type_spellings_list());
}

// The members of a record in field order, whichever form it came in (nullptr: absent).
template <std::size_t N>
std::array<const nlohmann::json*, N> members_of(const nlohmann::json& value,
                                                const std::array<std::string_view, N>& fields) {
  // The pointers lead into the value, which must outlive them. An array must already be known to
  // hold N elements. A member that is present but null gives a pointer to a JSON null, not
  // nullptr, so callers can tell it from an absent one.
  std::array<const nlohmann::json*, N> members{};
  for (std::size_t i = 0; i < N; ++i) {
    if (value.is_array()) {
      members[i] = &value[i];
    } else {
      const auto found = value.find(fields[i]);
      members[i] = found != value.end() ? &*found : nullptr;
    }
  }
  return members;
}

// Checks the outer form: an object without repeated fields, or an array of exactly N elements.
template <std::size_t N>
Expected<void, std::string> check_record_form(const nlohmann::json& value, std::string_view record,
                                              const std::array<std::string_view, N>& fields,
                                              std::span<const std::string> repeated_keys) {
  const std::string record_name = "struct " + std::string(record);
  if (value.is_object()) {
    // Repeats have to come in as a separate list because a parsed JSON object holds a single value
    // per key. With an empty list this test finds nothing, and for the array form the list is not
    // looked at.
    if (auto duplicate = duplicate_field(repeated_keys, fields)) return fail(*duplicate);
    return {};
  }
  if (value.is_array()) {
    if (value.size() != N) {
      return fail(invalid_length_message(value.size(), record_name + " with " + std::to_string(N) + " elements"));
    }
    return {};
  }
  return fail(invalid_type_message(value, record_name));
}

}  // namespace

Decoded<PrinterType> decode_printer_type(const nlohmann::json& value) {
  if (value.is_string()) return type_from_spelling(value.get<std::string>());
  if (value.is_object()) {
    // A type may also be an object whose only key is the spelling and whose value is null. Testing
    // the size first also guarantees that begin() below points at a member.
    if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
    const auto only = value.begin();
    auto type = type_from_spelling(only.key());
    if (!type) return type;
    if (!only.value().is_null()) return fail(invalid_type_message(only.value(), "unit variant"));
    return type;
  }
  return fail(invalid_type_message(value, "string or map"));
}

Decoded<DesktopPrinterConfig> decode_printer_config(const nlohmann::json& value,
                                                    std::span<const std::string> repeated_keys) {
  if (auto form = check_record_form(value, "DesktopPrinterConfig", kConfigFields, repeated_keys); !form) {
    return fail(form.error());
  }
  // Unpacked by position, so these names must stay in the order of kConfigFields.
  const auto [name, type, address, baud_rate, paper_width, skip_logo, force_check] =
      members_of(value, kConfigFields);

  // Present values are checked before missing ones are reported, the way a streaming reader
  // meets them.
  DesktopPrinterConfig config;
  auto name_value = read_optional_string(name);
  if (!name_value) return fail(name_value.error());
  config.name = std::move(*name_value);

  // A null type is decoded and refused as a wrong type, while an absent one waits for the
  // missing-field message at the end. The address is treated the same way.
  if (type != nullptr) {
    auto kind = decode_printer_type(*type);
    if (!kind) return fail(kind.error());
    config.type = *kind;
  }
  if (address != nullptr) {
    auto text = read_string(*address);
    if (!text) return fail(text.error());
    config.address = std::move(*text);
  }
  auto baud = read_optional_u32(baud_rate);
  if (!baud) return fail(baud.error());
  config.baudRate = *baud;

  auto width = read_optional_u32(paper_width);
  if (!width) return fail(width.error());
  // Only an absent or null width becomes 80; a given 0 is kept as 0.
  config.paperWidth = width->value_or(80);

  auto skip = read_optional_bool(skip_logo);
  if (!skip) return fail(skip.error());
  // Stays without a value when not given, so "not set" remains distinct from false, unlike
  // forceCheck below.
  config.skipLogo = *skip;

  auto force = read_optional_bool(force_check);
  if (!force) return fail(force.error());
  config.forceCheck = force->value_or(false);

  // Reached only when the present members are sound: {"paperWidth": -1} reports the width, not the
  // missing type. In the array form both pointers are set, so neither test can fail there.
  if (type == nullptr) return fail(missing_field_message("type"));
  if (address == nullptr) return fail(missing_field_message("address"));
  return config;
}

Decoded<DesktopPrinterConfig> decode_printer_config_text(std::string_view text) {
  auto document = parse_json_document(text);
  if (!document) return fail(document.error());
  // The list is taken from the parsed document because the value alone no longer shows that a key
  // came twice.
  const auto repeated = document->repeated_in("");
  return decode_printer_config(document->value, repeated);
}

Decoded<PrintOptions> decode_print_options(const nlohmann::json& value, std::span<const std::string> repeated_keys) {
  // Null means default options here, whereas a null configuration is refused by the form check.
  if (value.is_null()) return PrintOptions{};
  if (auto form = check_record_form(value, "PrintOptions", kOptionFields, repeated_keys); !form) {
    return fail(form.error());
  }
  const auto [kick, skip_logo] = members_of(value, kOptionFields);
  PrintOptions options;
  auto kick_value = read_optional_bool(kick);
  if (!kick_value) return fail(kick_value.error());
  options.kickCashDrawer = kick_value->value_or(false);
  auto skip = read_optional_bool(skip_logo);
  if (!skip) return fail(skip.error());
  options.skipLogo = *skip;
  return options;
}

Decoded<PrintOptions> decode_print_options_text(std::string_view text) {
  auto document = parse_json_document(text);
  if (!document) return fail(document.error());
  const auto repeated = document->repeated_in("");
  return decode_print_options(document->value, repeated);
}

}  // namespace tamrix::printer
