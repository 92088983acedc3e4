// The shop's simulator (shop_sim.h): the push bodies it builds are the page's, the fixed sequences
// of races the hub must resolve, and random days of every ordering.
//
// The random run that CI runs draws only the kinds of action that hold on today's build
// (acts_holding_today: open, note, discount, move-table, print, settle, hand-back; C of this release).
// Each kind left out breaks a rule when it joins them; the seed reruns the shortest case with
//   TAMRIX_SIM_ACTS=open,note,discount,move-table,print,settle,hand-back,<kind> TAMRIX_SIM_PREVIOUS=0
//   TAMRIX_SIM_SEED=<seed> tamrix_mesh_tests --gtest_filter='*EveryKind*' --gtest_also_run_disabled_tests
//
//   kind       rule  seed  what goes wrong
//   add         1      8   B adds a dish, then both B and the hub's cashier settle: the dish is only on
//                          the second payment's record, billed nowhere once that is handed back
//   raise       1      3   a kitchen ticket printed from a stale copy of a line the hub's cashier raised
//                          (and a settle billed elsewhere) is taken as a raise and billed again
//   lower       1      8   a lowering settled on C is undone by a kitchen ticket B printed from the older
//                          copy, with nobody told
//   remove      2      1   a dish the hub's cashier removed from a bill B had settled stays off the paid
//                          bill: it no longer adds up to what B collected
//   split       3      1   two terminals' splits take everything off a bill: it stays live and empty
//   merge       1     45   a payment that beats a merge into a bill settled with the merged dishes: they
//                          are paid on both bills, nobody told
//   cancel      1    104   two cancels, then a payment taken elsewhere: only the last canceller is told
//   edit-bill   5      7   the terminal whose settle became the second payment keeps its own lines and
//                          never takes the first bill's Edit Bill
//   C of the previous release (TAMRIX_SIM_PREVIOUS=100), rule 5, seed 10: a second payment it took,
//                          handed back on another terminal, stays PAID on the terminals
//
// The scripted tests below that fail on today's build are DISABLED_ (the lead enables them as the
// hub's fixes land); each names the rule it breaks.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shop_exchange.h"
#include "shop_sim.h"

namespace tamrix::mesh::sim {
namespace {

// The page saves the bodies its push builds for a few queues (web/src/sync/lanPushBodies.test.ts):
// the simulator's terminals must build the same, or what it finds is not what the page does.
TEST(ShopSimPushBody, BuildsTheBodiesThePageBuilds) {
  std::ifstream file(std::string(TAMRIX_SOURCE_DIR) + "/tests/fixtures/lan-push-bodies.json");
  if (!file) GTEST_SKIP() << "no saved push bodies";
  const json cases = json::parse(file);
  ASSERT_FALSE(cases.empty());
  for (const json& saved : cases) {
    PageRows rows;
    for (const json& order : saved["stored"]["orders"]) rows.orders[order["id"]] = order;
    for (const json& line : saved["stored"]["orderItems"]) rows.put_line(line);
    std::vector<QueueRow> queued;
    for (const json& row : saved["queue"]) {
      queued.push_back({row["id"], row["entity_type"], row["entity_id"], row["operation"], json::parse(row["payload"].get<std::string>()),
                        row["created_at"], false});
    }
    const int exchange = saved["exchange"].is_number() ? saved["exchange"].get<int>() : 0;
    // The terminal and restaurant the page was signed in to when it saved them.
    const PushBody push = build_push_body(rows, queued, "Till 2", "rest_lan_bodies", exchange, false);
    EXPECT_EQ(push.body, saved["body"]) << saved["name"];
  }
}

// ---- fixed sequences ------------------------------------------------------------------------------
// Dal ₹220, Naan ₹50, Paneer ₹250, 5 % GST. Each runs its steps, then quiet exchanges, then every rule.

Step act(char who, Act what, int table, const std::string& dish = "", int quantity = 0) {
  Step step = Step::action(who, what);
  step.table = table;
  step.dish = dish;
  step.quantity = quantity;
  return step;
}

Step newest(Step step) {
  step.newest = true;
  return step;
}

// Runs the steps and quiet exchanges on a fresh shop; answers it for the checks.
std::unique_ptr<Shop> run_script(const std::vector<Step>& steps, std::uint64_t seed = 7) {
  auto shop = std::make_unique<Shop>(seed, false, std::getenv("TAMRIX_SIM_TRACE") != nullptr);
  std::string replay;
  for (const Step& step : steps) replay += "  " + shop->run(step) + "\n";
  replay += "  " + shop->run(Step::quiet()) + "\n";
  EXPECT_FALSE(shop->violation()) << "rule " << shop->violation()->invariant << ": " << shop->violation()->message << "\n" << replay;
  return shop;
}

json dishes(const json& bills) {
  json held = json::array();
  for (const json& bill : bills) held.push_back(bill["dishes"]);
  return held;
}

// S1: a dish split off a bill the hub holds leaves the rest on it.
const std::vector<Step> kOpenT3 = {act('B', Act::Open, 3, "dal:2,naan:1"), Step::exchange('B')};

std::vector<Step> then(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

TEST(ShopSimScripted, S1_OneDalSplitOffLeavesTheOtherAndTheNaan) {
  auto shop = run_script(then(kOpenT3, {act('B', Act::Split, 3, "dal", 1), Step::exchange('B')}));
  EXPECT_EQ(dishes(shop->bills_at(3)), json::parse(R"([{"dal":1,"naan":1},{"dal":1}])"));
}

// Rule 1: the raise is lost (the split's share is taken off the raised line as well).
TEST(ShopSimScripted, DISABLED_S1_ARaiseThenASplit) {
  auto shop = run_script(then(kOpenT3, {act('B', Act::Raise, 3, "dal"), act('B', Act::Split, 3, "dal", 1), Step::exchange('B')}));
  EXPECT_EQ(dishes(shop->bills_at(3)), json::parse(R"([{"dal":2,"naan":1},{"dal":1}])"));
}

// Rule 1: the raise is lost (the line sent is what the hub held, and the share comes off it).
TEST(ShopSimScripted, DISABLED_S1_ASplitThenARaise) {
  auto shop = run_script(then(kOpenT3, {act('B', Act::Split, 3, "dal", 1), act('B', Act::Raise, 3, "dal"), Step::exchange('B')}));
  EXPECT_EQ(dishes(shop->bills_at(3)), json::parse(R"([{"dal":2,"naan":1},{"dal":1}])"));
}

TEST(ShopSimScripted, S1_ASplitAfterADiscount) {
  Step discount = act('B', Act::Discount, 3);
  discount.amount = 100;
  auto shop = run_script(then(kOpenT3, {discount, act('B', Act::Split, 3, "dal", 1), Step::exchange('B')}));
  const json bills = shop->bills_at(3);
  EXPECT_EQ(dishes(bills), json::parse(R"([{"dal":1,"naan":1},{"dal":1}])"));
  ASSERT_EQ(bills.size(), 2u);
  EXPECT_DOUBLE_EQ(bills[0]["discount"].get<double>() + bills[1]["discount"].get<double>(), 100);
}

TEST(ShopSimScripted, S1_ASplitAfterANote) {
  auto shop = run_script(then(kOpenT3, {act('B', Act::Note, 3, "dal"), act('B', Act::Split, 3, "dal", 1), Step::exchange('B')}));
  EXPECT_EQ(dishes(shop->bills_at(3)), json::parse(R"([{"dal":1,"naan":1},{"dal":1}])"));
}

// S2: the hub's cashier gives ₹100 off a ₹336 bill while B, which had not pulled it, adds a Dal.
TEST(ShopSimScripted, S2_ADiscountStaysOverADishAddedOnATerminalThatHadNotSeenIt) {
  Step discount = act('A', Act::Discount, 1);
  discount.amount = 100;
  auto shop = run_script({act('B', Act::Open, 1, "dal:1,naan:2"), Step::exchange('B'), discount, act('B', Act::Add, 1, "dal", 1),
                          Step::exchange('B')});
  const json bills = shop->bills_at(1);
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_EQ(bills[0]["discount"], 100);
  EXPECT_EQ(bills[0]["dishes"], json::parse(R"({"dal":2,"naan":2})"));
}

// S3: the hub's cashier raises Dal 3→4 while B, which had not pulled it, prints a kitchen ticket.
TEST(ShopSimScripted, S3_ARaiseStaysOverAKitchenTicketPrintedElsewhere) {
  auto shop = run_script({act('B', Act::Open, 2, "dal:3"), Step::exchange('B'), act('A', Act::Raise, 2, "dal"), act('B', Act::Print, 2),
                          Step::exchange('B')});
  EXPECT_EQ(dishes(shop->bills_at(2)), json::parse(R"([{"dal":4}])"));
}

// S4: C moves the bill to T1 while the hub's cashier raises a dish on it.
TEST(ShopSimScripted, S4_AMoveStaysOverARaiseOnTheHub) {
  Step move = act('C', Act::MoveTable, 4);
  move.to_table = 1;
  auto shop = run_script({act('B', Act::Open, 4, "dal:1"), Step::quiet(), move, act('A', Act::Raise, 4, "dal"), Step::exchange('C')});
  EXPECT_EQ(dishes(shop->bills_at(1)), json::parse(R"([{"dal":2}])"));
  EXPECT_EQ(shop->bills_at(4), json::array());
}

bool told_of(const Shop& shop, char who, const std::string& kind) {
  const auto told = shop.told(who);
  return std::find(told.begin(), told.end(), kind) != told.end();
}

// S5: the hub's cashier splits 2 Dal off and settles that bill while B settles the whole bill: both
// payments are kept and both cashiers told. Rule 1 (2 Dal on both paid bills, no one told).
TEST(ShopSimScripted, DISABLED_S5_ASplitPaidOnTheHubAndTheWholeBillPaidOnBAreBothKeptAndTold) {
  auto shop = run_script({act('B', Act::Open, 3, "dal:3,naan:1"), Step::quiet(), act('A', Act::Split, 3, "dal", 2),
                          newest(act('A', Act::Settle, 3)), act('B', Act::Settle, 3), Step::exchange('B')});
  EXPECT_TRUE(told_of(*shop, 'A', "paidTwice") || told_of(*shop, 'A', "dishPaidTwice"));
  EXPECT_TRUE(told_of(*shop, 'B', "paidTwice") || told_of(*shop, 'B', "dishPaidTwice"));
}

// S6: bills merged twice keep their lines' ids within the 100 bytes the hub takes.
TEST(ShopSimScripted, S6_ABillMergedTwiceIsTaken) {
  Step into_t2 = act('B', Act::Merge, 1);
  into_t2.to_table = 2;
  Step into_t3 = act('B', Act::Merge, 2);
  into_t3.to_table = 3;
  auto shop = run_script({act('B', Act::Open, 1, "dal:1"), act('B', Act::Open, 2, "naan:1"), act('B', Act::Open, 3, "paneer:1"), into_t2,
                          into_t3, Step::exchange('B')});
  EXPECT_EQ(dishes(shop->bills_at(3)), json::parse(R"([{"dal":1,"naan":1,"paneer":1}])"));
}

// S7: both cashiers who took a payment hand back the same second payment before an exchange. The
// page offers the hand-back only on the terminal that took the second payment: the other's is refused
// there, the record is handed back once, and the takings equal the drawers.
TEST(ShopSimScripted, S7_ASecondPaymentIsHandedBackOnlyWhereItWasTaken) {
  Step a_hands_back = act('A', Act::HandBack, 0);
  a_hands_back.any_cashier = true;
  auto shop = std::make_unique<Shop>(7);
  for (const Step& step : {act('B', Act::Open, 5, "dal:1"), Step::quiet(), act('A', Act::Settle, 5), act('C', Act::Settle, 5),
                           Step::quiet()}) {
    shop->run(step);
  }
  EXPECT_NE(shop->run(a_hands_back).find("refused"), std::string::npos);
  EXPECT_EQ(shop->run(act('C', Act::HandBack, 0)).find("refused"), std::string::npos);
  shop->run(Step::exchange('C'));
  shop->run(Step::quiet());
  EXPECT_FALSE(shop->violation()) << shop->violation()->message;
  EXPECT_DOUBLE_EQ(shop->drawers(), 231);
}

// S7 with a second payment no terminal names (a terminal of the previous release took it): every
// terminal offers the hand-back, and both are made before an exchange. The hub must record the second
// as money paid out, so the takings equal the drawers, and tell both. Needs hub work. Rule 4.
TEST(ShopSimScripted, DISABLED_S7_AnUnnamedSecondPaymentHandedBackTwiceIsPaidOutTwiceAndBothTold) {
  auto shop = std::make_unique<Shop>(7, true);
  for (const Step& step : {act('B', Act::Open, 5, "dal:1"), Step::quiet(), act('A', Act::Settle, 5), act('C', Act::Settle, 5),
                           Step::quiet(), act('A', Act::HandBack, 0), act('B', Act::HandBack, 0), Step::exchange('B'), Step::quiet()}) {
    shop->run(step);
  }
  EXPECT_FALSE(shop->violation()) << shop->violation()->invariant << ": " << shop->violation()->message;
  EXPECT_TRUE(told_of(*shop, 'B', "handBacksRefused"));
}

// ---- random days ---------------------------------------------------------------------------------

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// TAMRIX_SIM_ACTS=open,add,… draws from those kinds only.
std::set<Act> acts_of(const char* listed, std::set<Act> fallback) {
  if (listed == nullptr) return fallback;
  std::set<Act> acts;
  const std::string padded = std::string(",") + listed + ",";
  for (Act act : kAllActs) {
    if (padded.find(std::string(",") + act_name(act) + ",") != std::string::npos) acts.insert(act);
  }
  return acts;
}

// Runs the days from `first_seed` on (TAMRIX_SIM_SEED=<n> reruns that one day, TAMRIX_SIM_DAYS=<n>
// sets how many, TAMRIX_SIM_FIRST_SEED=<n> where they start, TAMRIX_SIM_PREVIOUS=<percent> how
// often C is of the previous release); a failing
// day is shrunk to its shortest replay and printed (TAMRIX_SIM_TRACE=1 adds every push, answer, pull
// and hub event of it).
void run_days(SimOptions options, std::uint64_t first_seed, std::uint64_t days) {
  options.acts = acts_of(std::getenv("TAMRIX_SIM_ACTS"), options.acts);
  options.previous_release_percent = static_cast<int>(env_number("TAMRIX_SIM_PREVIOUS", static_cast<std::uint64_t>(options.previous_release_percent)));
  days = env_number("TAMRIX_SIM_DAYS", days);
  first_seed = env_number("TAMRIX_SIM_FIRST_SEED", first_seed);
  if (const std::uint64_t only = env_number("TAMRIX_SIM_SEED", 0); only != 0) {
    first_seed = only;
    days = 1;
  }
  int rounds = 0;
  for (std::uint64_t seed = first_seed; seed < first_seed + days; ++seed) {
    const DayPlan plan = plan_day(seed, options);
    const DayOutcome outcome = run_day(plan);
    rounds += outcome.rounds;
    if (!outcome.violation) continue;
    const DayPlan shortest = shrink(plan, *outcome.violation);
    ADD_FAILURE() << failure_report(shortest, run_day(shortest, std::getenv("TAMRIX_SIM_TRACE") != nullptr));
    return;
  }
  ::testing::Test::RecordProperty("rounds", rounds);
}

// What holds on today's build (see the table above): two halves, which CTest runs side by side.
SimOptions holding_today() {
  SimOptions options;
  options.acts = acts_holding_today();
  options.previous_release_percent = 0;
  return options;
}
constexpr std::uint64_t kDaysPerHalf = 420;  // 12 rounds a day: 10,080 orderings in both halves

TEST(ShopSimRandom, KindsThatHoldToday_FirstHalf) { run_days(holding_today(), 1, kDaysPerHalf); }
TEST(ShopSimRandom, KindsThatHoldToday_SecondHalf) { run_days(holding_today(), 1 + kDaysPerHalf, kDaysPerHalf); }

TEST(ShopSimRandom, DISABLED_EveryKindOfAction) { run_days(SimOptions{}, 1, 50); }

}  // namespace
}  // namespace tamrix::mesh::sim
