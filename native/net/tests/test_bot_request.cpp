// The messaging-bot relay: path and address checks, where the address and key come from,
// the key cleaning, the headers it adds and how answers and failures come back.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <string>

#include "loopback_server.h"
#include "net/bot_request.h"

namespace tamrix::net {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::LoopbackServer;

std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class BotRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* method : {"GET", "POST"}) {
      server_.on(method, "/session/status", [](const testing::Request&, testing::Response& res) {
        res.set_content(R"({"connected":true})", "application/json");
      });
    }
    server_.on("GET", "/denied", [](const testing::Request&, testing::Response& res) {
      res.status = 401;
      res.set_content(R"({"error":"Invalid API key"})", "application/json; charset=utf-8");
    });
    server_.on("GET", "/moved", [](const testing::Request&, testing::Response& res) { res.set_redirect("/session/status", 302); });
    server_.on("GET", "/silent", [this](const testing::Request&, testing::Response& res) {
      server_.hold();
      res.set_content("late", "text/plain");
    });
    server_.on("GET", "/oversized", [](const testing::Request&, testing::Response& res) {
      res.set_stream(kMaxResponseBodyBytes + 1, "application/json", [](testing::BodyWriter& out) {
        static const std::string zeros(1 << 20, '0');
        for (std::size_t sent = 0; sent < kMaxResponseBodyBytes + 1;) {
          const std::size_t piece = std::min(zeros.size(), kMaxResponseBodyBytes + 1 - sent);
          if (!out.write(std::string_view(zeros).substr(0, piece))) return false;
          sent += piece;
        }
        return true;
      });
    });
    server_.start();

    allow_list_ = RequestAllowList({server_.origin()});
    // The built-in bot host pinned to loopback, where nothing listens on 443: a request to
    // the default address fails here instead of leaving the machine.
    client_ = build_http_client(HttpClientOptions{{}, {"bot.tamrix.in:443:127.0.0.1"}}).value();
    store_["bot.serverUrl"] = server_.origin();
    env_["BOT_SERVER_URL"] = server_.origin();  // the deployment's bot, which the key belongs to
    sources_.store_string = [this](std::string_view key) -> std::optional<std::string> {
      ++store_reads_;
      auto it = store_.find(std::string(key));
      return it == store_.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    sources_.environment = [this](const char* name) -> std::optional<std::string> {
      auto it = env_.find(name);
      return it == env_.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    sources_.timeout = std::chrono::milliseconds(300);
  }

  Expected<ordered_json, std::string> call(BotRequestParams params) {
    return bot_request(RelayContext{*client_, allow_list_}, sources_, params);
  }

  // The x-api-key the bot saw for a GET of /session/status.
  std::string sent_key() {
    const auto result = call({"/session/status", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(result.ok());
    const auto requests = server_.requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? "<none>" : requests.back().header("x-api-key");
  }

  LoopbackServer server_;
  RequestAllowList allow_list_;
  std::shared_ptr<HttpClient> client_;
  std::map<std::string, std::string> store_;
  std::map<std::string, std::string> env_;
  int store_reads_ = 0;
  BotRelaySources sources_;
};

TEST_F(BotRequestTest, InvalidPathsRejectBeforeAnythingIsRead) {
  for (const char* path : {"", "session/status", " /session"}) {
    const auto result = call({path, "GET", std::nullopt, std::nullopt});
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), "Invalid bot path");
  }
  EXPECT_EQ(store_reads_, 0);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(BotRequestTest, BaseAddressMustPassTheGuard) {
  env_["BOT_SERVER_URL"] = server_.origin();  // hidden by every stored value below
  for (const std::string base : {"", "/", "///", "http://8.8.8.8", "https://evil.example", "http://api.tamrixpos.com",
                                 "http://192.168.1.20:8091", "not a url"}) {
    store_["bot.serverUrl"] = base;
    const auto result = call({"/session/status", "GET", std::nullopt, std::nullopt});
    ASSERT_FALSE(result.ok()) << base;
    EXPECT_EQ(result.error(), "Bot server URL not allowed");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(BotRequestTest, BaseAddressSourcesAndSlashJoining) {
  store_["bot.serverUrl"] = server_.origin() + "//";
  auto result = call({"/session/status", "GET", std::nullopt, std::nullopt});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(server_.requests().back().path, "/session/status");

  // Without a stored address the deployment variable is used...
  store_.erase("bot.serverUrl");
  env_["BOT_SERVER_URL"] = server_.origin() + "/";
  result = call({"/session/status", "GET", std::nullopt, std::nullopt});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(server_.requests().size(), 2u);

  // ...and without either, the built-in address (pinned to a closed loopback port here).
  env_.clear();
  result = call({"/session/status", "GET", std::nullopt, std::nullopt});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value()["status"], 500);
  EXPECT_NE(result.value()["error"].get<std::string>().find("bot.tamrix.in"), std::string::npos)
      << result.value()["error"];
}

TEST_F(BotRequestTest, KeySourcesCleaningAndPlaceholder) {
  // Lowest source first, each case adding a source that wins.
  env_["BILLING_API_KEY"] = "billing";
  EXPECT_EQ(sent_key(), "billing");
  env_["BOT_API_KEY"] = "";  // exists, so it hides BILLING_API_KEY
  EXPECT_EQ(sent_key(), "");
  store_["bot.apiKey"] = "stored";
  EXPECT_EQ(sent_key(), "stored");
  store_["auth.bot_api_key"] = "  \"key##\"  ";
  EXPECT_EQ(sent_key(), "key");
  store_["auth.bot_api_key"] = "  \"key\"##  ";
  EXPECT_EQ(sent_key(), "key\"");

  // The placeholder is never sent unless "auth.bot_api_key" itself holds it.
  store_.erase("auth.bot_api_key");
  store_["bot.apiKey"] = "zt_warm_fennelgrass_cod";
  EXPECT_EQ(sent_key(), "");
  store_.erase("bot.apiKey");
  env_["BOT_API_KEY"] = "'zt_warm_fennelgrass_cod'";
  EXPECT_EQ(sent_key(), "");
  store_["auth.bot_api_key"] = " zt_warm_fennelgrass_cod ";
  EXPECT_EQ(sent_key(), "zt_warm_fennelgrass_cod");

  // The placeholder follows its deployment setting.
  store_.erase("auth.bot_api_key");
  env_["TAMRIX_API_KEY"] = "deployment-key";
  env_["BOT_API_KEY"] = "deployment-key";
  EXPECT_EQ(sent_key(), "");
  env_["BOT_API_KEY"] = "zt_warm_fennelgrass_cod";
  EXPECT_EQ(sent_key(), "zt_warm_fennelgrass_cod");
}

TEST(BotApiKey, CleaningRules) {
  const std::optional<std::string> none;
  EXPECT_EQ(clean_bot_api_key("\t'\"abc#\"'\n", "ph", none), "abc");
  EXPECT_EQ(clean_bot_api_key("'\"abc\"'#", "ph", none), "abc\"'");
  EXPECT_EQ(clean_bot_api_key("a#b##", "ph", none), "a#b");
  EXPECT_EQ(clean_bot_api_key("#'#", "ph", none), "#'");
  EXPECT_EQ(clean_bot_api_key("\"ph\"", "ph", std::string(" real ")), "real");
  EXPECT_EQ(clean_bot_api_key("ph", "ph", none), "");
}

TEST_F(BotRequestTest, HeadersAndBody) {
  store_["auth.bot_api_key"] = "k1";
  ASSERT_TRUE(call({"/session/status", "POST", json{{"to", "91"}}, "r-1"}).ok());
  auto seen = server_.requests().back();
  EXPECT_EQ(seen.header("x-api-key"), "k1");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("x-restaurant-id"), "r-1");
  EXPECT_EQ(seen.body, R"({"to":"91"})");
  EXPECT_FALSE(seen.has_header("Origin"));

  // GET: no body, still the JSON content type; an empty restaurant id is left out.
  ASSERT_TRUE(call({"/session/status", "GET", json{{"to", "91"}}, ""}).ok());
  seen = server_.requests().back();
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_FALSE(seen.has_header("x-restaurant-id"));

  // A key that would split the request is never sent.
  store_["auth.bot_api_key"] = "k\r\nX-Evil: 1";
  const auto before = server_.requests().size();
  const auto refused = call({"/session/status", "GET", std::nullopt, std::nullopt});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.value()["status"], 500);
  EXPECT_EQ(refused.value()["error"].get<std::string>().find("X-Evil"), std::string::npos);
  EXPECT_EQ(server_.requests().size(), before);
}

// A page could once point "bot.serverUrl" at any allowed host and receive the deployment's key.
TEST_F(BotRequestTest, TheKeyGoesOnlyToTheConfiguredBotOrigin) {
  LoopbackServer other;
  other.on("GET", "/session/status", [](const testing::Request&, testing::Response& res) {
    res.set_content("{}", "application/json");
  });
  other.start();
  allow_list_ = RequestAllowList({server_.origin(), other.origin()});
  env_["BOT_API_KEY"] = "deployment-bot-key";

  EXPECT_EQ(sent_key(), "deployment-bot-key");  // the configured origin, set by the page as well
  store_["bot.serverUrl"] = other.origin();
  ASSERT_TRUE(call({"/session/status", std::nullopt, std::nullopt, std::nullopt}).ok());
  ASSERT_FALSE(other.requests().empty());
  EXPECT_EQ(other.requests().back().header("x-api-key"), "");
  // Without BOT_SERVER_URL only the built-in bot is the configured one.
  env_.erase("BOT_SERVER_URL");
  store_["bot.serverUrl"] = server_.origin();
  EXPECT_EQ(sent_key(), "");
}

TEST_F(BotRequestTest, EmptyKeyIsStillSent) {
  testing::RawCaptureServer raw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  store_["bot.serverUrl"] = raw.origin();
  const RequestAllowList list({raw.origin()});
  const auto result =
      bot_request(RelayContext{*client_, list}, sources_, {"/session/status", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_NE(raw.request().find("\r\nx-api-key:\r\n"), std::string::npos) << raw.request();
  EXPECT_EQ(result.value(), ordered_json({{"ok", true}, {"status", 204}, {"data", ""}}));
}

TEST_F(BotRequestTest, AnswersAndFailures) {
  // 401 with a JSON body: passed through, no error key.
  auto result = call({"/denied", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(keys_of(result.value()), (std::vector<std::string>{"ok", "status", "data"}));
  EXPECT_EQ(result.value()["ok"], false);
  EXPECT_EQ(result.value()["status"], 401);
  EXPECT_EQ(result.value()["data"], ordered_json({{"error", "Invalid API key"}}));

  // Redirects are not followed.
  result = call({"/moved", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value()["status"], 302);
  EXPECT_EQ(server_.requests().back().path, "/moved");

  // Silence past the limit.
  result = call({"/silent", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().dump(), R"({"ok":false,"status":408,"error":"Request Timeout"})");

  // An answer above the cap is refused, not collected.
  result = call({"/oversized", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().dump(), R"({"ok":false,"status":500,"error":"Response body larger than 64 MiB"})");

  // Nobody listening.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  store_["bot.serverUrl"] = closed;
  const RequestAllowList list({closed});
  result = bot_request(RelayContext{*client_, list}, sources_, {"/session/status", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(keys_of(result.value()), (std::vector<std::string>{"ok", "status", "error"}));
  EXPECT_EQ(result.value()["status"], 500);
  EXPECT_FALSE(result.value()["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace tamrix::net
