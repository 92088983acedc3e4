// Receipt rendering speed: markup -> ESC/POS job, as done on every print.
#include <benchmark/benchmark.h>

#include <string>

#include "printer/markup.h"

namespace {

using tamrix::printer::build_print_job;
using tamrix::printer::PrinterType;

// Puts `left` and `right` at the two edges of a line by filling the middle with spaces. Lengths
// are counted in bytes: "Bill No: 2024-1187" (18) and "Table: T4" (9) at width 48 get 21 spaces
// between them.
std::string padded(std::string left, const std::string& right, std::size_t width) {
  // The sizes are compared before subtracting because size_t is unsigned and would wrap to a huge
  // count. Texts that fill or exceed the width still get one space, and the line then runs over.
  const std::size_t gap = left.size() + right.size() < width ? width - left.size() - right.size() : 1;
  return left + std::string(gap, ' ') + right;
}

// A 60-line bill at 48 columns in the formatter's style: header, items with amounts in rupees,
// taxes, total, footer.
std::string bill_markup() {
  std::string text;
  text += "[CENTER][LARGE]Spice Route Kitchen\n";
  text += "[CENTER]12 MG Road, Bengaluru 560001\n";
  text += "[CENTER]GSTIN: 29ABCDE1234F1Z5\n";
  text += std::string(48, '-') + "\n";
  text += padded("Bill No: 2024-1187", "Table: T4", 48) + "\n";
  text += padded("Date: 14/03/2025 20:41", "Cashier: Asha", 48) + "\n";
  text += std::string(48, '-') + "\n";
  // The tag goes on after padding, so it does not use up any of the 48 columns.
  text += "[BOLD]" + padded("Item", "Qty   Amount", 48) + "\n";
  for (int i = 0; i < 40; ++i) {
    text += padded("Paneer Butter Masala " + std::to_string(i), std::to_string(1 + i % 3) + "   \xE2\x82\xB9" + "320.00", 48) + "\n";
  }
  text += std::string(48, '-') + "\n";
  // The literal is split after the rupee sign because a hex escape swallows every hex digit that
  // follows it. The amounts agree: 40 lines of 320.00 make 12800.00, and two taxes of 320.00 bring
  // 13440.00.
  text += padded("Subtotal", "\xE2\x82\xB9" "12800.00", 48) + "\n";
  text += padded("CGST 2.5%", "\xE2\x82\xB9" "320.00", 48) + "\n";
  text += padded("SGST 2.5%", "\xE2\x82\xB9" "320.00", 48) + "\n";
  text += std::string(48, '=') + "\n";
  text += "[BOLD][DOUBLE_HEIGHT]" + padded("TOTAL", "\xE2\x82\xB9" "13440.00", 48) + "\n";
  text += std::string(48, '=') + "\n";
  text += "Payment: UPI\n";
  text += "[CENTER]Thank you \xE2\x80\x94 visit again!\n";
  text += "[CENTER]Powered by Tamrix\n";
  text += "\n";
  return text;
}

// A 20-line kitchen order ticket.
std::string kot_markup() {
  std::string text;
  text += "[CENTER][LARGE]KOT #57\n";
  text += "[CENTER]Table T4 - Dine In\n";
  text += padded("14/03/2025 20:33", "Captain: Ravi", 48) + "\n";
  text += std::string(48, '-') + "\n";
  for (int i = 0; i < 14; ++i) {
    text += "[BOLD][DOUBLE_HEIGHT]" + std::to_string(1 + i % 4) + " x Veg Biryani (Large) " + std::to_string(i) + "\n";
  }
  text += std::string(48, '-') + "\n";
  text += "[BOLD]Note: less spicy, no onion\n";
  return text;
}

void BM_RenderBill(benchmark::State& state) {
  // Built once outside the loop, so only the rendering is timed.
  const std::string markup = bill_markup();
  for (auto _ : state) {
    auto job = build_print_job(markup, {}, PrinterType::USB, 80, true);
    benchmark::DoNotOptimize(job.data());
  }
  state.SetItemsProcessed(state.iterations());  // jobs per second
  // Counts markup bytes read, not the size of the job produced.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(markup.size()));
}
BENCHMARK(BM_RenderBill);

void BM_RenderKot(benchmark::State& state) {
  const std::string markup = kot_markup();
  for (auto _ : state) {
    // Unlike the bill, this job goes to a COM printer and asks for no drawer kick.
    auto job = build_print_job(markup, {}, PrinterType::COM, 80, false);
    benchmark::DoNotOptimize(job.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(markup.size()));
}
BENCHMARK(BM_RenderKot);

}  // namespace

BENCHMARK_MAIN();
