// The small rules both relays share, and the local-subnet probe.
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/http_reason.h"
#include "net/local_subnet.h"
#include "net/relay_support.h"

namespace tamrix::net {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;

TEST(RelaySupport, TimeoutDefaultsAndCap) {
  EXPECT_EQ(effective_timeout(std::nullopt), milliseconds(30000));
  EXPECT_EQ(effective_timeout(0), milliseconds(30000));
  EXPECT_EQ(effective_timeout(1), milliseconds(1));
  EXPECT_EQ(effective_timeout(1500), milliseconds(1500));
  EXPECT_EQ(effective_timeout(180000), milliseconds(180000));
  EXPECT_EQ(effective_timeout(180001), milliseconds(180000));
  EXPECT_EQ(effective_timeout(500000), milliseconds(180000));
  EXPECT_EQ(effective_timeout(UINT64_MAX), milliseconds(180000));
}

TEST(RelaySupport, MethodTokens) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "GET"},   {"POST", "POST"}, {"post", "post"}, {"PATCH", "PATCH"}, {"M-SEARCH", "M-SEARCH"},
      {"", "GET"},      {"GE T", "GET"},  {"GET\r\n", "GET"}, {"P(OST", "GET"}, {"caf\xc3\xa9", "GET"},
  };
  for (const auto& [method, read] : cases) EXPECT_EQ(read_method(method), read) << method;
  EXPECT_FALSE(method_sends_body("GET"));
  EXPECT_FALSE(method_sends_body("HEAD"));
  EXPECT_TRUE(method_sends_body("get"));
  EXPECT_TRUE(method_sends_body("DELETE"));
}

TEST(RelaySupport, BodyText) {
  EXPECT_EQ(body_text(std::nullopt), std::nullopt);
  EXPECT_EQ(body_text(json(nullptr)), std::nullopt);
  EXPECT_EQ(body_text(json("a \"b\"")), "a \"b\"");
  EXPECT_EQ(body_text(json("")), "");
  EXPECT_EQ(body_text(json{{"x", {1, 2.5, true}}}), R"({"x":[1,2.5,true]})");
  EXPECT_EQ(body_text(json(42)), "42");
}

TEST(RelaySupport, DataDecoding) {
  EXPECT_TRUE(is_json_content_type("application/json"));
  EXPECT_TRUE(is_json_content_type("text/x; application/json"));
  EXPECT_FALSE(is_json_content_type("Application/Json"));
  EXPECT_EQ(decode_body_data(R"( {"a":1} )", "application/json"), ordered_json({{"a", 1}}));
  EXPECT_EQ(decode_body_data("12345678901234567890", "application/json"), ordered_json(12345678901234567890ull));
  EXPECT_EQ(decode_body_data("1 2", "application/json"), ordered_json("1 2"));
  EXPECT_EQ(decode_body_data("\xc3\x28", "text/plain"), ordered_json("\xef\xbf\xbd("));
  // Hostile nesting comes back as text rather than a value deep enough to exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(decode_body_data(deep, "application/json").is_string());
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(decode_body_data(fine, "application/json").is_array());
  EXPECT_TRUE(decode_body_data(R"({"s":"[[[[[[[[[["})", "application/json").is_object());
}

TEST(RelaySupport, RegisteredReasonPhrases) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(408), "Request Timeout");
  EXPECT_EQ(reason_phrase(308), "Permanent Redirect");
  EXPECT_EQ(reason_phrase(418), "");
  EXPECT_EQ(reason_phrase(299), "");
}

TEST(LocalSubnet, SettingProbeAndFallback) {
  EXPECT_EQ(subnet_of(0xC0A80017), "192.168.0");  // 192.168.0.23
  EXPECT_EQ(subnet_of(0x0A010203), "10.1.2");
  EXPECT_EQ(subnet_of(0x7F000001), kFallbackSubnet);
  // A route to loopback gives a loopback address: the fallback. (A UDP connect sends nothing.)
  EXPECT_EQ(probe_local_subnet("127.0.0.1"), kFallbackSubnet);
  EXPECT_EQ(probe_local_subnet("not an address"), kFallbackSubnet);

  ::setenv("TAMRIX_LOCAL_SUBNET", "127.0.0", 1);
  EXPECT_EQ(net_get_local_subnet(), "127.0.0");
  ::unsetenv("TAMRIX_LOCAL_SUBNET");
}

}  // namespace
}  // namespace tamrix::net
