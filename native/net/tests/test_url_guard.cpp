// The URL parser and the two guards built on it: the request allow-list (with its local
// network rule and deployment origins) and the link check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/url.h"
#include "net/url_guard.h"

namespace tamrix::net {
namespace {

// ---- parser ----------------------------------------------------------------------------------

struct ParseCase {
  const char* input;
  const char* href;  // nullptr: the parser refuses the text
};

TEST(UrlParser, AbsoluteUrlsSerialiseAsTheStandardSays) {
  const ParseCase cases[] = {
      {"https://API.Tamrix.in/a/./b/../c?x=1#f", "https://api.tamrix.in/a/c?x=1#f"},
      {"  https://wa.me/1\t2\n ", "https://wa.me/12"},
      {"HTTP://127.1:8090", "http://127.0.0.1:8090/"},
      {"http://0x7f.0.0.1:8090/", "http://127.0.0.1:8090/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://10.0.0.5:08090/", "http://10.0.0.5:8090/"},
      {"http://host.example:80/", "http://host.example/"},
      {"https://host.example:443/", "https://host.example/"},
      {"https://api%2Etamrix.in/", "https://api.tamrix.in/"},
      {"https://evil.com\\@api.tamrix.in/", "https://evil.com/@api.tamrix.in/"},
      {"https://user:pa ss@host.example/", "https://user:pa%20ss@host.example/"},
      {"https://a@b@host.example/", "https://a%40b@host.example/"},
      {"https:///x", "https://x/"},
      {"https://host.example/%2e%2E/a/.%2e/b", "https://host.example/b"},
      {"https://host.example/a b?c d#e f", "https://host.example/a%20b?c%20d#e%20f"},
      {"https://[0:0:0:0:0:0:0:1]:8443/", "https://[::1]:8443/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"non-spec://h/p", "non-spec://h/p"},
      {"file:///C|/x", "file:///C:/x"},
      {"https://[::1", nullptr},
      {"https://[::1]x/", nullptr},
      {"https://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://exa%20mple.com/", nullptr},
      {"https://256.0.0.1/", nullptr},
      {"https://1.2.3.4.5/", nullptr},
      {"https://caf\xc3\xa9.example/", nullptr},
      {"http://host.example:65536/", nullptr},
      {"http://host.example:8o/", nullptr},
      {"https://", nullptr},
      {"https://user@/", nullptr},
      {"/relative", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << url->href();
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(UrlParser, ReferencesResolveAgainstTheBase) {
  const auto base = parse_url("http://127.0.0.1:8090/dir1/start?q#frag");
  ASSERT_TRUE(base);
  const ParseCase cases[] = {
      {"target", "http://127.0.0.1:8090/dir1/target"},
      {"/abs", "http://127.0.0.1:8090/abs"},
      {"../../../x", "http://127.0.0.1:8090/x"},
      {"?y", "http://127.0.0.1:8090/dir1/start?y"},
      {"#other", "http://127.0.0.1:8090/dir1/start?q#other"},
      {"", "http://127.0.0.1:8090/dir1/start?q"},
      {"//other.example/x", "http://other.example/x"},
      {"\\\\evil.example\\x", "http://evil.example/x"},
      {"https://x.example", "https://x.example/"},
      {"http:no-slashes", "http://127.0.0.1:8090/dir1/no-slashes"},
      {"//[bad", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input, &*base);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value());
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->href(), c.href);
    }
  }
  EXPECT_EQ(parse_url("x", &*base)->href_without_fragment(), "http://127.0.0.1:8090/dir1/x");
}

// ---- local network ---------------------------------------------------------------------------

TEST(LocalNetworkHost, PrivateRangesLoopbackAndLocalhostOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},          {" LocalHost ", true},       {"127.0.0.1", true},
      {"127.255.255.254", true},    {"10.255.0.1", true},        {"172.16.0.1", true},
      {"172.31.255.1", true},       {"192.168.1.20", true},      {"172.15.0.1", false},
      {"172.32.0.1", false},        {"192.169.0.1", false},      {"11.0.0.1", false},
      {"8.8.8.8", false},           {"::1", false},              {"[::1]", false},
      {"localhost.localdomain", false}, {"127.0.0.1.example.com", false},
      {"127.0.0.01", false},        {"256.0.0.1", false},        {"1.2.3", false},
      {"1.2.3.4.", false},          {"", false},
  };
  for (const auto& [host, local] : cases) {
    EXPECT_EQ(is_local_network_host(host), local) << host;
  }
}

// ---- request allow-list ----------------------------------------------------------------------

TEST(RequestAllowList, LocalRuleFixedHostsAndDomains) {
  const RequestAllowList list;
  const std::pair<const char*, bool> cases[] = {
      // Local network: plain http on the hub's port, named explicitly.
      {"http://192.168.1.20:8090/api/mesh/ping", true},
      {"http://192.168.1.20/api/mesh/ping", false},
      {"http://192.168.1.20:8091/api/mesh/ping", false},
      {"https://192.168.1.20:8090/api/mesh/ping", false},
      {"http://localhost:8090/", true},
      {"http://LOCALHOST:8090/", true},
      {"http://127.0.0.1:8090/", true},
      {"http://0x7f.1:8090/", true},
      {"http://10.0.0.5:08090/", true},
      {"http://172.31.255.1:8090/", true},
      {"http://172.15.0.1:8090/", false},
      {"http://172.32.0.1:8090/", false},
      {"http://11.0.0.1:8090/", false},
      {"http://[::1]:8090/", false},
      {"ws://127.0.0.1:8090/", false},
      {"http://127.0.0.1:8090@evil.com/", false},
      // Fixed hosts and their domains.
      {"https://tamrix.in/", true},
      {"https://x.tamrix.in/", true},
      {"https://bot.tamrix.in/session/status", true},
      {"https://api.groq.com/openai/v1/chat", true},
      {"https://console.groq.com/", true},
      {"https://groq.com/", false},
      {"https://tamrixpos.com/", true},
      {"https://api.tamrixpos.com/api/restaurant", true},
      {"https://API.TAMRIXPOS.COM/x", true},
      {"https://tamrix-pos.pages.dev/", true},
      {"https://other.pages.dev/", true},
      {"https://pages.dev/", false},
      {"https://tamrix-sync.tamrix.workers.dev/sync/pull", true},
      {"https://workers.dev/", false},
      {"https://dash.cloudflare.com/", true},
      {"https://cloudflare.com/", false},
      {"https://generativelanguage.googleapis.com/v1beta/models", true},
      {"https://googleapis.com/", false},
      {"https://tamrix.in:8443/", true},
      // Everything else.
      {"http://api.tamrixpos.com/", false},
      {"http://8.8.8.8/", false},
      {"https://evil.com/", false},
      {"https://tamrix.in.evil.com/", false},
      {"https://eviltamrix.in/", false},
      {"https://evil.com/?https://tamrix.in", false},
      {"https://evil.com\\@tamrix.in/", false},
      {"https://tamrix.in@evil.com/", false},
      {"https://evil.com#@tamrix.in", false},
      {"/api/mesh/ping", false},
      {"tamrix.in", false},
      {"mailto:x@tamrix.in", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(list.allows(url), allowed) << url;
  }
}

TEST(RequestAllowList, DeploymentOriginsAddExactlyTheirOrigin) {
  const RequestAllowList list({"http://127.0.0.1:40001/base/", "https://staging.example.org", "not a url", ""});
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:40001/anything", true},
      {"http://127.0.0.1:40002/anything", false},
      {"https://127.0.0.1:40001/", false},
      {"http://localhost:40001/", false},
      {"https://staging.example.org/api", true},
      {"https://staging.example.org:443/api", true},
      {"https://staging.example.org:444/api", false},
      {"http://staging.example.org/api", false},
      {"https://other.example.org/", false},
      {"https://tamrix.in/", true},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(list.allows(url), allowed) << url;
  }
}

TEST(RequestAllowList, SettingsAddOnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* setting;
    const char* request;
    bool allowed;
  };
  const Case cases[] = {
      {"http://203.0.113.5", "http://203.0.113.5/bot", false},
      {"http://192.168.1.20:9000", "http://192.168.1.20:9000/bot", false},
      {"http://localhost:40021", "http://localhost:40021/bot", true},
      {"http://[::1]:40022", "http://[::1]:40022/bot", true},
      {"https://203.0.113.6:8443", "https://203.0.113.6:8443/bot", true},
  };
  for (const auto& c : cases) {
    ::setenv("BOT_SERVER_URL", c.setting, 1);
    const RequestAllowList list = RequestAllowList::from_environment();
    ::unsetenv("BOT_SERVER_URL");
    EXPECT_EQ(list.allows(c.request), c.allowed) << c.setting;
  }
}

TEST(RequestAllowList, ReadsTheThreeDeploymentSettings) {
  ::setenv("TAMRIX_API_URL", "http://127.0.0.1:40011", 1);
  ::setenv("TAMRIX_SYNC_URL", "http://127.0.0.1:40012/", 1);
  ::setenv("BOT_SERVER_URL", "http://127.0.0.1:40013/bot", 1);
  const RequestAllowList list = RequestAllowList::from_environment();
  ::unsetenv("TAMRIX_API_URL");
  ::unsetenv("TAMRIX_SYNC_URL");
  ::unsetenv("BOT_SERVER_URL");
  EXPECT_TRUE(list.allows("http://127.0.0.1:40011/api"));
  EXPECT_TRUE(list.allows("http://127.0.0.1:40012/sync/pull"));
  EXPECT_TRUE(list.allows("http://127.0.0.1:40013/session"));
  EXPECT_FALSE(list.allows("http://127.0.0.1:40014/"));
}

// ---- links -----------------------------------------------------------------------------------

TEST(OpenExternalUrl, SchemesHostsAndMessages) {
  constexpr const char* kOk = "";
  constexpr const char* kScheme = "Blocked: Invalid URL scheme";
  constexpr const char* kFormat = "Blocked: Invalid URL format";
  constexpr const char* kDomain = "Blocked: Domain not whitelisted";
  const std::pair<const char*, const char*> cases[] = {
      {"https://wa.me/919876543210?text=Hi", kOk},
      {"https://api.whatsapp.com/send?phone=91", kOk},
      {"https://web.whatsapp.com/", kOk},
      {"https://github.com/tamrix/releases", kOk},
      {"https://tamrix-pos.pages.dev/help", kOk},
      {"https://docs.tamrixpos.com/", kOk},
      {"https://tamrix-sync.tamrix.workers.dev/", kOk},
      {"https://tamrix.in", kOk},
      {"https://bot.tamrix.in/qr", kOk},
      {"https://WA.ME/1", kOk},
      {"https://wa.me/%0a", kOk},
      {"whatsapp://send?phone=91", kOk},
      {"tel:+911234567890", kOk},
      {"mailto:owner@example.com", kOk},
      {"https://other.workers.dev/", kDomain},
      {"https://evil.com/", kDomain},
      {"https://wa.me.evil.com/", kDomain},
      {"https://evilwa.me/", kDomain},
      {"https://[::1]/", kDomain},
      {"http://wa.me/", kScheme},
      {"HTTPS://wa.me/", kScheme},
      {"Tel:123", kScheme},
      {" https://wa.me/", kScheme},
      {"javascript:alert(1)", kScheme},
      {"file:///etc/passwd", kScheme},
      {"", kScheme},
      {"https://[::1", kFormat},
      {"https://", kFormat},
      {"https://wa.me/\n", kFormat},
      {"tel:123\r\nX-Evil: 1", kFormat},
      {"whatsapp://send\x01", kFormat},
  };
  for (const auto& [url, expected] : cases) {
    const auto result = check_open_external_url(url);
    EXPECT_EQ(result ? std::string() : result.error(), expected) << url;
  }
}

}  // namespace
}  // namespace tamrix::net
