/*
 * Checks the content policies generated for the page and the shell, and the deployment settings
 * behind them. The policy in web/index.html is located by swapping in a marker and is then
 * compared with the generated text; origins passed to the generators are looked for in single
 * directives. The settings tests turn addresses into origins, then set and clear process
 * environment variables around two from_environment calls, so the order of those steps decides
 * what each call sees.
 */
#include "app/content_policy.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "app/deployment_settings.h"

namespace tamrix::app {
namespace {

// A file that cannot be opened reads as an empty string, which the caller has to check.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Finds the policy without parsing HTML. The text before the replaced value is unchanged, so the
// marker's index is also where the policy starts in the untouched page: for content="old" it is
// the index of the o. Without a policy tag the marker never appears and the result is empty.
std::string meta_policy(const std::string& html) {
  const std::string marked = with_page_policy(html, "\x01");
  const auto start = marked.find('\x01');
  if (start == std::string::npos) return {};
  // Put the original back: the text between the same two points of the untouched page.
  const auto end_in_original = html.find('"', start);
  // The first double quote ends the value; quotes inside a policy are single ones, as in 'none',
  // and do not cut it short.
  return html.substr(start, end_in_original - start);
}

// The page carries its policy in index.html; the host replaces it with the generated one. The
// two must not drift apart, or the page would run differently outside the shell.
TEST(ContentPolicy, TheIndexMetaIsThePagePolicyWithoutConfiguredOrigins) {
  const std::string html = read_text(std::string(TAMRIX_SOURCE_DIR) + "/web/index.html");
  ASSERT_FALSE(html.empty());
  EXPECT_EQ(meta_policy(html), page_content_policy());
}

TEST(ContentPolicy, ConfiguredOriginsJoinConnectionsInBothPoliciesAndImagesInTheShells) {
  const std::vector<std::string> origins = {"http://127.0.0.1:4100", "https://api.example.test"};
  const std::string page = page_content_policy(origins);
  const std::string shell = shell_content_policy(origins);
  // The space after the name keeps a longer directive with the same beginning from matching. The
  // last directive has no semicolon after it, and substr then runs to the end.
  auto directive = [](const std::string& policy, const std::string& name) {
    const auto start = policy.find(name + " ");
    return policy.substr(start, policy.find(';', start) - start);
  };
  EXPECT_NE(directive(page, "connect-src").find("http://127.0.0.1:4100 https://api.example.test"), std::string::npos);
  EXPECT_NE(directive(shell, "connect-src").find("http://127.0.0.1:4100 https://api.example.test"), std::string::npos);
  EXPECT_NE(directive(shell, "img-src").find("https://api.example.test"), std::string::npos);
  EXPECT_NE(shell.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(shell.find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(shell_content_policy().find("127.0.0.1:4100"), std::string::npos);
}

TEST(ContentPolicy, OnlyTheMetaContentIsReplaced) {
  const std::string html =
      "<head><meta charset=\"UTF-8\" />\n<meta\n  http-equiv=\"Content-Security-Policy\"\n  content=\"old\"\n/>"
      "<meta name=\"x\" content=\"keep\"></head>";
  EXPECT_EQ(with_page_policy(html, "new"),
            "<head><meta charset=\"UTF-8\" />\n<meta\n  http-equiv=\"Content-Security-Policy\"\n  content=\"new\"\n/>"
            "<meta name=\"x\" content=\"keep\"></head>");
  // A page without a policy tag comes back unchanged; meta_policy relies on this to notice that
  // nothing was replaced.
  EXPECT_EQ(with_page_policy("<head></head>", "new"), "<head></head>");
}

TEST(DeploymentSettings, WebOriginsComeOnlyFromPlainHttpAddresses) {
  // An origin keeps scheme, lower-cased host and port, without the path; 443 is dropped for https
  // because it is the default. A semicolon in the host would end a directive in a policy, so that
  // address gives none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://API.Example.test/v1/", "https://api.example.test"},
      {"http://127.0.0.1:4100/sync", "http://127.0.0.1:4100"},
      {"https://example.test:443/", "https://example.test"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"ftp://example.test/", std::nullopt},
      {"not a url", std::nullopt},
      {"https://exa mple.test/", std::nullopt},
      {"https://example.test;script-src *", std::nullopt},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(web_origin_of(url), origin) << url;
}

TEST(DeploymentSettings, EnvironmentOverridesDefaultsAndReachesThePageConfig) {
  ::setenv("TAMRIX_API_URL", "http://127.0.0.1:4100/api", 1);
  ::setenv("TAMRIX_SYNC_URL", "", 1);  // empty counts as unset
  ::setenv("TAMRIX_DEMO_PIN", "1234", 1);
  ::setenv("TAMRIX_PIN_LEGACY_SUFFIX", "SuffixFromEnv", 1);
  ::setenv("TAMRIX_LOCAL_SUBNET", "127.0.0", 1);
  ::unsetenv("BOT_SERVER_URL");
  ::unsetenv("PIN_SALT");
  ::unsetenv("VITE_PIN_SALT");
  const DeploymentSettings settings = DeploymentSettings::from_environment();
  ::unsetenv("TAMRIX_API_URL");
  ::unsetenv("TAMRIX_SYNC_URL");
  ::unsetenv("TAMRIX_DEMO_PIN");
  ::unsetenv("TAMRIX_PIN_LEGACY_SUFFIX");
  ::unsetenv("TAMRIX_LOCAL_SUBNET");
  // Read once the variables are gone, so this one holds the built-in values, while settings must
  // still answer with what it read earlier.
  const DeploymentSettings defaults = DeploymentSettings::from_environment();

  // The sync address fell back to its default and adds no origin here: only the address set
  // through the environment counts as configured.
  EXPECT_EQ(settings.configured_origins(), std::vector<std::string>{"http://127.0.0.1:4100"});
  const auto config = settings.page_config();
  EXPECT_EQ(config["apiUrl"], "http://127.0.0.1:4100/api");
  EXPECT_EQ(config["syncUrl"], "https://tamrix-sync.tamrix.workers.dev");
  EXPECT_EQ(config["botServerUrl"], "https://bot.tamrix.in");
  EXPECT_EQ(config["demoPin"], "1234");
  EXPECT_EQ(config["pinLegacySuffix"], "SuffixFromEnv");
  EXPECT_EQ(defaults.page_config()["pinLegacySuffix"], "TamrixLegacy");
  EXPECT_EQ(config["localSubnet"], "127.0.0");
  EXPECT_EQ(config["pinSalt"], "TamrixClear@12");
  EXPECT_EQ(config["apiKey"], "zt_warm_fennelgrass_cod");
}

}  // namespace
}  // namespace tamrix::app
