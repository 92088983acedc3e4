// Reading the printer configuration and the print options from the page's JSON. Both come as an
// object (exact, case-sensitive keys; other keys ignored; a field given twice refused) or as an
// array holding every field by position. Failures carry the reader's messages, e.g.
//   "missing field `address`"
//   "unknown variant `Wifi`, expected one of `USB`, `Usb`, ..."
//   "duplicate field `type`"
//   "invalid type: floating point `80.0`, expected u32"
//   "invalid length 3, expected struct DesktopPrinterConfig with 7 elements"
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "printer/types.h"

namespace tamrix::printer {

template <class T>
using Decoded = Expected<T, std::string>;

// `repeated_keys` are the keys the parser saw more than once in this object (a parsed value can no
// longer show them; see strict_json.h). Repeats of keys that are not fields are ignored like the keys.
Decoded<DesktopPrinterConfig> decode_printer_config(const nlohmann::json& value,
                                                    std::span<const std::string> repeated_keys = {});
// A configuration stored as JSON text.
Decoded<DesktopPrinterConfig> decode_printer_config_text(std::string_view text);

// Null means no options.
Decoded<PrintOptions> decode_print_options(const nlohmann::json& value,
                                           std::span<const std::string> repeated_keys = {});
Decoded<PrintOptions> decode_print_options_text(std::string_view text);

// The kind alone: a spelling, or an object with one spelling as its only key and a null value.
Decoded<PrinterType> decode_printer_type(const nlohmann::json& value);

}  // namespace tamrix::printer
