// The hub's derivation of a merge's copy ids against the page's: the shared cases are the ones the
// page's mergedLineId is tested against, so both name a merge's copies alike.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mesh/merged_line_id.h"

namespace tamrix::mesh::testing {
namespace {

using json = nlohmann::json;

json shared_cases() {
  std::ifstream file(std::string(TAMRIX_SOURCE_DIR) + "/tests/support/merged-line-id-cases.json");
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

TEST(MergedLineIdTest, HashesAsThePageDoes) {
  const json cases = shared_cases().at("fnv1a64");
  ASSERT_GE(cases.size(), 5U);
  for (const json& entry : cases) {
    EXPECT_EQ(hex(fnv1a_64(entry.at(0).get<std::string>())), entry.at(1).get<std::string>()) << entry.at(0);
  }
}

TEST(MergedLineIdTest, NamesCopiesAsThePageDoes) {
  const json cases = shared_cases().at("mergedLineIds");
  ASSERT_GE(cases.size(), 5U);
  for (const json& entry : cases) {
    const std::string id = merged_line_id(entry.at("into").get<std::string>(), entry.at("source").get<std::string>());
    EXPECT_EQ(id, entry.at("id").get<std::string>()) << entry.at("case");
    EXPECT_LE(id.size(), kMaxMergedLineIdBytes) << entry.at("case");
  }
}

}  // namespace
}  // namespace tamrix::mesh::testing
