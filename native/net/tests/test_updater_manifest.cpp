#include <gtest/gtest.h>

#include "net/updater.h"

namespace tamrix::net {
namespace {

struct ManifestCase {
  const char* name;
  std::string text;
  std::optional<ReleaseManifest> expected;
};

class ParseReleaseManifest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ParseReleaseManifest, ReadsTheLineSubset) {
  EXPECT_EQ(parse_release_manifest(GetParam().text), GetParam().expected);
}

const std::string kSha = "q83vEjRWeJq8LR5o+v8P4uLj5ObnaQ==";

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseReleaseManifest,
    ::testing::Values(
        ManifestCase{"Plain", "version: 2.1.0\npath: Setup.exe\nsha512: " + kSha + "\nreleaseDate: '2026-03-05'\n",
                     ReleaseManifest{"2.1.0", "Setup.exe", kSha, "2026-03-05"}},
        ManifestCase{"QuotesOfBothKindsAndMixed", "version: \"2.1.0\"\npath: '\"Setup.exe'\"\n",
                     ReleaseManifest{"2.1.0", "Setup.exe", std::nullopt, std::nullopt}},
        ManifestCase{"CrLfAndNoFinalLineFeed", "version: 2.1.0\r\npath: Setup.exe\r\nsha512: abc\r\n",
                     ReleaseManifest{"2.1.0", "Setup.exe", "abc", std::nullopt}},
        ManifestCase{"TimeKeepsItsColons", "version: 1\npath: a\nreleaseDate: '2026-03-05T10:20:30.000Z'",
                     ReleaseManifest{"1", "a", std::nullopt, "2026-03-05T10:20:30.000Z"}},
        ManifestCase{"CapitalisedKeyIsIgnored", "Version: 2.1.0\npath: Setup.exe\n", std::nullopt},
        ManifestCase{"LaterLineWins", "version: 1.0.0\nversion: 2.0.0\npath: a\n",
                     ReleaseManifest{"2.0.0", "a", std::nullopt, std::nullopt}},
        ManifestCase{"EmptyPathLineIsSkipped", "version: 1\npath: \"\"\n", std::nullopt},
        ManifestCase{"EmptyDocument", "", std::nullopt},
        ManifestCase{"HtmlPage", "<html><body>Not here</body></html>", std::nullopt},
        ManifestCase{"CommentsListItemsAndUnicodeSpaces",
                     "# release\n- path: nope.exe\n\xC2\xA0version:\xE3\x80\x80 3.0.0 \xE2\x80\x83\npath: ok.exe\n",
                     ReleaseManifest{"3.0.0", "ok.exe", std::nullopt, std::nullopt}},
        ManifestCase{"FilesListUrlStandsInForPath",
                     "version: 2.1.0\nfiles:\n  - url: listed.exe\n    sha512: nested\n    size: 10\n  url: 'first.exe'\n"
                     "  url: second.exe\nsha512: top\n",
                     ReleaseManifest{"2.1.0", "first.exe", "top", std::nullopt}},
        ManifestCase{"TopLevelPathReplacesFilesUrl", "version: 2.1.0\nfiles:\n\turl: nested.exe\npath: top.exe\n",
                     ReleaseManifest{"2.1.0", "top.exe", std::nullopt, std::nullopt}},
        ManifestCase{"TopLevelUrlIsIgnored", "version: 2.1.0\nurl: top.exe\n", std::nullopt},
        ManifestCase{"IndentedUrlIsTakenEvenWhenEmpty", "version: 2.1.0\n  url: ''\n  url: later.exe\n",
                     ReleaseManifest{"2.1.0", "", std::nullopt, std::nullopt}},
        ManifestCase{"IndentedUrlWithBlankBeforeColonIsSkipped", "version: 2.1.0\n  url : a.exe\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct VersionCase {
  const char* remote;
  const char* current;
  bool newer;
};

TEST(CompareVersions, ComparesThreeNumbersOnly) {
  const VersionCase cases[] = {
      {"2.1.0", "2.0.2", true},         {"v2.0.3", "2.0.2", true},      {"2.0.2", "2.0.2", false},
      {"2.0.10", "2.0.9", true},        {"2.0.9", "2.0.10", false},     {"2.0.3-beta.1", "2.0.3", false},
      {"2.0.3-beta.1", "2.0.2", true},  {"2.0.3+build.7", "2.0.3", false}, {"2.1", "2.0.9", true},
      {"2.1", "2.1.0", false},          {"2.0.2.7", "2.0.2", false},    {"V2.1.0", "0.1.0", false},
      {"V2.1.0", "0.0.9", true},        {"2.x.5", "2.0.4", true},       {"2.x.5", "2.0.5", false},
      {" vv3.0.0 ", "2.9.9", true},     {"1.0.99999999999999999999", "1.0.1", false},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", true},  {"", "0.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.remote, c.current), c.newer) << c.remote << " vs " << c.current;
  }
}

TEST(InstallerLocation, AddressAndFileNameFollowThePath) {
  const std::string base = "https://feed.example/app/";
  struct Case {
    std::string path, address, file_name;
  };
  const Case cases[] = {
      {"releases/Setup.exe", base + "releases/Setup.exe", "Setup.exe"},
      {"/Setup.exe", base + "Setup.exe", "Setup.exe"},
      {"//Setup.exe", base + "Setup.exe", "Setup.exe"},
      {"https://cdn.example/x/Setup.exe?x=1", "https://cdn.example/x/Setup.exe?x=1", "Setup.exe?x=1"},
      {"http://cdn.example/Setup.exe", base + "http://cdn.example/Setup.exe", "Setup.exe"},
      {"HTTPS://cdn.example/Setup.exe", base + "HTTPS://cdn.example/Setup.exe", "Setup.exe"},
      {"dir\\Win Setup.exe", base + "dir\\Win Setup.exe", "Win Setup.exe"},
      {"dir/Setup.exe/", base + "dir/Setup.exe/", "Setup.exe"},
      {"", base, "Tamrix-Update-Setup.exe"},
      {"dir/..", base + "dir/..", "Tamrix-Update-Setup.exe"},
      {"dir/.", base + "dir/.", "Tamrix-Update-Setup.exe"},
  };
  for (const auto& c : cases) {
    const ReleaseManifest manifest{"1.0.0", c.path, std::nullopt, std::nullopt};
    EXPECT_EQ(installer_address(manifest, base), c.address) << c.path;
    EXPECT_EQ(installer_file_name(manifest), c.file_name) << c.path;
  }
}

TEST(InstallerLocation, PartialFileReplacesTheExtension) {
  EXPECT_EQ(partial_installer_path("/d/Tamrix-Update-Setup.exe"), "/d/Tamrix-Update-Setup.exe.part");
  EXPECT_EQ(partial_installer_path("/d/Setup"), "/d/Setup.exe.part");
  EXPECT_EQ(partial_installer_path("/d/Setup.msi"), "/d/Setup.exe.part");
}

TEST(ReleaseManifestJson, WritesAbsentFieldsAsNull) {
  const ReleaseManifest manifest{"2.1.0", "Setup.exe", std::nullopt, "2026-03-05"};
  EXPECT_EQ(manifest.to_json(), (nlohmann::json{{"version", "2.1.0"},
                                                {"path", "Setup.exe"},
                                                {"sha512", nullptr},
                                                {"releaseDate", "2026-03-05"}}));
}

TEST(UpdateFeedBase, OnlyHttpsOrLoopbackHttp) {
  EXPECT_TRUE(is_acceptable_feed_base("https://releases.example/desktop/"));
  EXPECT_TRUE(is_acceptable_feed_base("http://127.0.0.1:8123/"));
  EXPECT_TRUE(is_acceptable_feed_base("http://localhost:8123/feed/"));
  EXPECT_TRUE(is_acceptable_feed_base("http://[::1]:8123/"));
  EXPECT_FALSE(is_acceptable_feed_base("http://releases.example/"));
  EXPECT_FALSE(is_acceptable_feed_base("http://192.168.1.5/"));
  EXPECT_FALSE(is_acceptable_feed_base("http://127.0.0.1.evil.example/"));
  EXPECT_FALSE(is_acceptable_feed_base("ftp://releases.example/"));
  EXPECT_FALSE(is_acceptable_feed_base("not a url"));

  EXPECT_EQ(resolve_update_feed_url("2.0.2", std::nullopt)->feed_base, kDefaultUpdateFeedUrl);
  const auto state = resolve_update_feed_url("2.0.2", "http://127.0.0.1:9/feed");
  EXPECT_EQ(state->feed_base, "http://127.0.0.1:9/feed/");
  EXPECT_EQ(state->current_version, "2.0.2");
  EXPECT_EQ(cached_installer_path(*state), std::nullopt);
}

TEST(UpdateFeedBase, EnvironmentSettingIsChecked) {
  ::setenv(kUpdateFeedUrlVariable, "http://updates.example/", 1);
  const auto refused = update_feed_url_from_environment();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find(kUpdateFeedUrlVariable), std::string::npos);

  ::setenv(kUpdateFeedUrlVariable, "http://127.0.0.1:4000/feed/", 1);
  const auto loopback = update_feed_url_from_environment();
  ASSERT_TRUE(loopback.ok());
  EXPECT_EQ(*loopback, "http://127.0.0.1:4000/feed/");

  ::unsetenv(kUpdateFeedUrlVariable);
  const auto unset = update_feed_url_from_environment();
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(*unset, std::nullopt);
}

}  // namespace
}  // namespace tamrix::net
