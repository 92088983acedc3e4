// Receipt markup from arbitrary bytes: rendering never fails, and the body always ends with the
// closing feeds (plus the cut where one is due).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "printer/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  using tamrix::printer::PrinterType;
  // The first byte picks the printer kind, the width and the drawer kick.
  const auto type = static_cast<PrinterType>(data[0] & 0x03);
  const std::uint32_t width = (data[0] & 0x04) ? 80 : 58;
  const bool kick = (data[0] & 0x08) != 0;
  const std::string_view markup(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto body = tamrix::printer::render_markup(markup, type, width);
  const bool cut = width >= 80 && (type == PrinterType::USB || type == PrinterType::LAN);
  const std::size_t tail = cut ? 6 : 2;
  if (body.size() < tail || body[body.size() - tail] != 0x0A || body[body.size() - tail + 1] != 0x0A) __builtin_trap();
  for (const auto byte : body) {
    if (byte >= 0x80) __builtin_trap();  // only ASCII reaches the printer
  }

  const auto job = tamrix::printer::build_print_job(markup, {}, type, width, kick);
  if (job.size() != body.size() + 5 + (kick ? 5 : 0)) __builtin_trap();
  return 0;
}
