// The page socket's frame reader: calls come out whole, everything else is a 400 frame that
// carries the call's id when it has one. The deep frame is the one that once killed the program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/page_frame.h"

namespace tamrix::app {
namespace {

using nlohmann::json;

std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(PageFrame, ReadsACallAndDefaultsMissingArgs) {
  auto call = decode_page_frame(R"({"id":7,"cmd":"db_query","args":{"table":"orders"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id_text, "7");
  EXPECT_EQ(call->command, "db_query");
  EXPECT_EQ(json::parse(call->args_text), json({{"table", "orders"}}));
  for (const char* frame : {R"({"id":1,"cmd":"app_get_version"})", R"({"id":1,"cmd":"app_get_version","args":null})"}) {
    auto bare = decode_page_frame(frame);
    ASSERT_TRUE(bare) << frame;
    EXPECT_EQ(bare->args_text, "{}") << frame;
  }
  // As deep as the arguments may go still reaches the command, which applies its own limit.
  auto deepest = decode_page_frame(R"({"id":2,"cmd":"app_get_version","args":)" + nested(128) + "}");
  ASSERT_TRUE(deepest);
  EXPECT_EQ(deepest->args_text, nested(128));
}

TEST(PageFrame, RefusesWhatIsNoCallWith400) {
  struct Case {
    std::string frame;
    json id;
    const char* text;
  };
  const std::string deep = nested(100'000);
  const Case cases[] = {
      {R"({"id":1,"cmd":"app_get_version","args":)" + deep + "}", 1, kFrameTooDeepText},
      {R"({"cmd":"app_get_version","args":)" + deep + R"(,"id":3})", 3, kFrameTooDeepText},
      {R"({"args":)" + deep + "}", nullptr, kFrameWithoutIdText},
      {deep, nullptr, kFrameWithoutIdText},
      {"not json", nullptr, kFrameWithoutIdText},
      {R"({"id":"1","cmd":"x"})", nullptr, kFrameWithoutIdText},
      {R"({"id":4,"cmd":5})", 4, kFrameWithoutCommandText},
  };
  for (const Case& c : cases) {
    auto refused = decode_page_frame(c.frame);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(json::parse(refused.error()), json({{"id", c.id}, {"error", c.text}, {"status", 400}}))
        << c.frame.substr(0, 60);
  }
}

}  // namespace
}  // namespace tamrix::app
