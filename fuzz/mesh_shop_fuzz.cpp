// Arbitrary bytes as a day of the shop (native/mesh/tests/shop_sim.h): each byte picks the next step
// (which terminal's cashier does what, which terminal exchanges, whether its push is cut, quiet
// exchanges) and what it acts on, and the day ends with quiet exchanges. Every rule of the
// simulator must hold after each step; a day that breaks one is printed with its shortest replay and
// ends the run. The kinds of action drawn are those that hold on today's build
// (acts_holding_today), so a finding is a new fault rather than one already listed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "mesh/tests/shop_sim.h"

namespace {

using tamrix::mesh::sim::Act;
using tamrix::mesh::sim::DayPlan;
using tamrix::mesh::sim::Step;

// One step from a byte and where it stands in the input (what it acts on is picked from both).
Step step_of(std::uint8_t byte, std::size_t at) {
  static const std::vector<Act> acts(tamrix::mesh::sim::acts_holding_today().begin(),
                                     tamrix::mesh::sim::acts_holding_today().end());
  Step step;
  step.pick = (static_cast<std::uint64_t>(byte) << 32 | at) * 0x9e3779b97f4a7c15ULL | 1;
  step.gap = 1 + static_cast<std::int64_t>(byte) * 13;
  if (byte < 200) {
    step.who = "ABC"[byte % 3];
    step.act = acts[(byte / 3) % acts.size()];
  } else if (byte < 248) {
    step.kind = byte % 4 == 0 ? Step::Kind::CutExchange : Step::Kind::Exchange;
    step.who = "BC"[byte % 2];
  } else {
    step.kind = Step::Kind::Quiet;
  }
  return step;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A day of a few rounds; a longer input adds nothing a shorter one does not.
  if (size == 0 || size > 96) return 0;
  DayPlan plan;
  plan.seed = 1 + data[0];
  for (std::size_t at = 1; at < size; ++at) plan.steps.push_back(step_of(data[at], at));
  plan.steps.push_back(Step::quiet());
  const auto outcome = tamrix::mesh::sim::run_day(plan);
  if (!outcome.violation) return 0;
  const DayPlan shortest = tamrix::mesh::sim::shrink(plan, *outcome.violation);
  std::fprintf(stderr, "%s", tamrix::mesh::sim::failure_report(shortest, tamrix::mesh::sim::run_day(shortest)).c_str());
  std::abort();
}
