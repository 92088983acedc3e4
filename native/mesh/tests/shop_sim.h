// A seeded simulator of the shop's LAN exchange: the hub in-process on a real SQLite file, the
// hub's own terminal A (its page writes the hub's database), and two paired terminals B and C, each
// with its own rows kept exactly as its page keeps them (shop_page.h, shop_exchange.h). Cashiers
// act on their own terminal's rows; terminals exchange (push, then pull) in any order, and a push
// may be cut (the hub applied it, the answer is lost). Everything that varies comes from the seed:
// the clock the hub stamps with, ids, which terminal acts, what it does and when it exchanges.
//
// After every exchange the shop checks the rules that hold at any time; at the end of each round
// every terminal exchanges until nothing is queued (twice), and then all of them:
//   0. an honest push is never refused;
//   1. every dish ordered is on exactly one bill: per dish, the units on live and paid bills equal
//      the units the cashiers' actions that stood put there (see Ledger in shop_sim.cpp);
//   2. a paid bill's lines add up to what was collected, and hold what its settle billed;
//   3. a live bill's figures are its lines' and discount's; no live bill is left without a dish;
//   4. every settle is on record once, the day's takings equal the drawers, and a second payment's
//      two cashiers are both told;
//   5. every terminal agrees with the hub, and nothing stays queued;
//   6. a cashier is told only of her own actions that did not stand, on her own terminal.
// A failing day is shrunk to its shortest replay (shrink) and printed as readable steps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrix::mesh::sim {

// What a cashier does on a terminal: every kind the order screens have.
enum class Act {
  Open,       // open a free table with dishes
  Add,        // add a dish to a live bill
  Raise,      // one more of a dish
  Lower,      // one fewer of a dish
  Remove,     // take a dish off a bill that has another
  Note,       // write a note on a dish
  Discount,   // a rupee discount on a live bill
  MoveTable,  // move a live bill to a free table
  Split,      // split part or all of a dish off to a new bill (all of it moves the dish to that bill)
  Merge,      // merge a live bill into another live bill of the same table
  Print,      // print a kitchen ticket of a bill with dishes not yet sent
  Settle,     // settle a live bill (cash or UPI), with its settle id and billed lines
  Cancel,     // cancel a live bill
  HandBack,   // hand back a second payment this terminal's cashier took
  EditBill,   // Edit Bill of a paid bill: one dish fewer
};
inline constexpr Act kAllActs[] = {Act::Open,  Act::Add,       Act::Raise, Act::Lower, Act::Remove,
                                   Act::Note,  Act::Discount,  Act::MoveTable, Act::Split, Act::Merge,
                                   Act::Print, Act::Settle,    Act::Cancel, Act::HandBack, Act::EditBill};
const char* act_name(Act act);

// The kinds the random runs of CI and the fuzz target draw from: those that hold on today's build.
// Which others break which rule is listed at the top of shop_sim_test.cpp; a kind joins this list
// when the fix that makes it hold lands.
inline const std::set<Act>& acts_holding_today() {
  static const std::set<Act> acts = {Act::Open, Act::Note, Act::Discount, Act::MoveTable, Act::Print, Act::Settle, Act::HandBack};
  return acts;
}

// One step of a day. What a step acts on is named when a script names it (a table, a dish, a
// quantity), and otherwise picked with `pick` from what the terminal's own screens show then, so a
// replay with a step dropped still runs.
struct Step {
  enum class Kind { Action, Exchange, CutExchange, Quiet };
  Kind kind = Kind::Action;
  char who = 'B';      // 'A' (the hub's own terminal), 'B' or 'C'
  Act act = Act::Open;
  int table = 0;       // the bill's table (1..6), 0: picked
  int to_table = 0;    // the table a move or a merge goes to, 0: picked
  std::string dish;    // "dal", "naan", "paneer"; empty: picked
  int quantity = 0;    // dishes to open, add or split; 0: picked
  double amount = 0;   // a discount in rupees; 0: picked
  bool newest = false; // the newest of the table's live bills (a bill just split off), not the oldest
  bool any_cashier = false;  // a hand-back of a second payment another terminal's cashier took
  std::uint64_t pick = 0;
  std::int64_t gap = 1000;  // how far the shop's clock moves on before the step, in ms

  static Step action(char who, Act act) {
    Step step;
    step.who = who;
    step.act = act;
    return step;
  }
  static Step exchange(char who) {
    Step step;
    step.kind = Kind::Exchange;
    step.who = who;
    return step;
  }
  static Step cut(char who) {
    Step step;
    step.kind = Kind::CutExchange;
    step.who = who;
    return step;
  }
  static Step quiet() {
    Step step;
    step.kind = Kind::Quiet;
    return step;
  }
};

// A day: its seed (ids and the clock come from it), who is of the previous release, its steps.
struct DayPlan {
  std::uint64_t seed = 1;
  bool c_previous_release = false;
  std::vector<Step> steps;
};

struct SimOptions {
  // The kinds of action the random days draw from.
  std::set<Act> acts{std::begin(kAllActs), std::end(kAllActs)};
  int rounds = 12;
  // How often C is a terminal of the previous release, in percent of days.
  int previous_release_percent = 25;
};

// The random plan of one day.
DayPlan plan_day(std::uint64_t seed, const SimOptions& options);

// A rule broken: which, what was seen, and after which step.
struct Violation {
  std::string invariant;
  std::string message;
  std::size_t step = 0;
};

struct DayOutcome {
  std::optional<Violation> violation;
  std::vector<std::string> replay;  // one readable line per step run
  std::vector<Step> named;          // the steps run, each with what it acted on named where it can be
  int rounds = 0;                   // quiet exchanges reached
};

// Runs a plan on a fresh hub, stopping at the first violation. `trace`: every push, answer, pull and
// hub event goes to the standard error as it happens.
DayOutcome run_day(const DayPlan& plan, bool trace = false);

// The shortest plan found that still breaks the same rule: what each step acted on named rather than
// picked (so dropping a step does not move the others), then steps dropped in runs and one at a
// time while it still fails.
DayPlan shrink(const DayPlan& plan, const Violation& violation);

// "invariant, seed, replay" as a failing seed prints it.
std::string failure_report(const DayPlan& plan, const DayOutcome& outcome);

// ---- the shop, for scripted days ------------------------------------------------------------------

class Shop {
 public:
  explicit Shop(std::uint64_t seed, bool c_previous_release = false, bool trace = false);
  ~Shop();
  Shop(const Shop&) = delete;
  Shop& operator=(const Shop&) = delete;

  // Runs one step; answers its readable line. A violation found after it is kept (see violation()).
  std::string run(const Step& step);
  // The step just run with what it acted on named (its table, dish, quantity) where the screens can
  // name it; as it was, otherwise.
  const Step& named_step() const;
  const std::optional<Violation>& violation() const;
  // The takings the drawers hold: every payment collected, less what was handed back or refunded.
  double drawers() const;

  // What the hub holds, for scripted checks: the live and paid bills of a table (oldest first),
  // each {"status", "discount", "total", "dishes": {dish: units}}.
  nlohmann::json bills_at(int table) const;
  // What the cashiers of a terminal were told: the kinds of notice, in order.
  std::vector<std::string> told(char who) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tamrix::mesh::sim
