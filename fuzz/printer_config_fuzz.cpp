// Printer configuration and print options read from arbitrary text: any input gives a value or a
// message, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "printer/config_decoding.h"
#include "printer/error_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = tamrix::printer::decode_printer_config_text(text);
  if (!config.ok() && config.error().empty()) __builtin_trap();
  auto options = tamrix::printer::decode_print_options_text(text);
  if (!options.ok() && options.error().empty()) __builtin_trap();
  // Error texts from any source get worded for the cashier the same way.
  const std::string message = tamrix::printer::classify_print_error(text, "T");
  if (message.empty() && !text.empty()) __builtin_trap();
  return 0;
}
