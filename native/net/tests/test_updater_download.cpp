#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/temp_folder.h"
#include "net/tests/loopback_server.h"
#include "net/tests/updater_test_support.h"
#include "net/updater.h"
#include "tests/fakes/update_feed/update_feed.h"

namespace tamrix::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeUpdateFeed;
using testing::manifest_text;
using testing::RecordingEmitter;
using testing::sha512_base64;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  FakeUpdateFeed::fill_generated(0, bytes.data(), size);
  return bytes;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = build_http_client({ProxySettings{}, {}});
    ASSERT_TRUE(client.ok());
    client_ = *client;
    updater_ = resolve_update_feed_url("2.0.2", feed_.base_url());
  }

  // Serves a newer release whose installer is `bytes` at "/Setup.exe".
  void offer(const std::string& bytes, const std::string& sha512) {
    feed_.set_manifest(manifest_text("2.1.0", "Setup.exe", sha512));
    feed_.set_installer("/Setup.exe", bytes);
  }

  Expected<std::optional<DownloadedUpdate>, std::string> check(std::chrono::milliseconds manifest_timeout = 15s) {
    UpdateCheck request{*client_, *updater_, dir_.path(), events_,
                        [this](const fs::path& installer) { recorded_.push_back(installer); }};
    request.manifest_timeout = manifest_timeout;
    return check_for_update(request);
  }

  std::string failure(std::chrono::milliseconds manifest_timeout = 15s) {
    auto outcome = check(manifest_timeout);
    return outcome.ok() ? std::string("<no failure>") : outcome.error();
  }

  std::vector<nlohmann::json> progress() {
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : events_.events()) {
      EXPECT_EQ(name, "update-download-progress");
      out.push_back(payload);
    }
    return out;
  }

  fs::path pending(const std::string& name = "Setup.exe") const { return dir_.path() / "pending-updates" / name; }

  void expect_nothing_kept() {
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_FALSE(fs::exists(pending("Setup.exe.part")));
    EXPECT_TRUE(recorded_.empty());
  }

  FakeUpdateFeed feed_;
  tamrix::testing::TempFolder dir_;
  RecordingEmitter events_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<UpdaterState> updater_;
  std::vector<fs::path> recorded_;
};

TEST_F(UpdateCheckTest, SameVersionIsNotNewerAndFetchesNoInstaller) {
  feed_.set_manifest(manifest_text("v2.0.2", "Setup.exe", sha512_base64("x")));
  feed_.set_installer("/Setup.exe", "x");

  auto outcome = check();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(feed_.count_requests("/latest.yml"), 1u);
  EXPECT_EQ(feed_.count_requests("/Setup.exe"), 0u);
  EXPECT_FALSE(fs::exists(dir_.path() / "pending-updates"));
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(UpdateCheckTest, NewerReleaseIsStreamedVerifiedAndCached) {
  const std::string bytes = pattern(1024);
  offer(bytes, sha512_base64(bytes));
  feed_.set_installer_delivery(FakeUpdateFeed::Delivery().in_chunks(256, 60ms));
  fs::create_directories(pending().parent_path());
  std::ofstream(pending()) << "an older installer of the same name";

  auto outcome = check();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->manifest.version, "2.1.0");
  EXPECT_EQ((*outcome)->installer, pending());
  EXPECT_EQ(read_file(pending()), bytes);
  EXPECT_FALSE(fs::exists(pending("Setup.exe.part")));
  EXPECT_EQ(cached_installer_path(*updater_), pending());
  EXPECT_EQ(recorded_, std::vector<fs::path>{pending()});

  const auto events = progress();
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i], (nlohmann::json{{"percent", 25.0 * static_cast<double>(i + 1)},
                                         {"transferred", 256 * (i + 1)},
                                         {"total", 1024}}));
    EXPECT_TRUE(events[i]["percent"].is_number_float());
    EXPECT_TRUE(events[i]["transferred"].is_number_unsigned());
  }
}

TEST_F(UpdateCheckTest, ProgressClimbsToTheFileSize) {
  const std::string bytes = pattern(300'001);
  offer(bytes, sha512_base64(bytes));
  feed_.set_installer_delivery(FakeUpdateFeed::Delivery().in_chunks(7'000));

  ASSERT_TRUE(check().ok());
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  std::uint64_t previous = 0;
  for (const auto& event : events) {
    EXPECT_GT(event["transferred"].get<std::uint64_t>(), previous);
    previous = event["transferred"].get<std::uint64_t>();
    EXPECT_EQ(event["total"], 300'001);
  }
  EXPECT_EQ(previous, 300'001u);
  EXPECT_DOUBLE_EQ(events.back()["percent"].get<double>(), 100.0);
}

TEST_F(UpdateCheckTest, WithoutContentLengthTotalAndPercentStayZero) {
  const std::string bytes = pattern(50'000);
  offer(bytes, sha512_base64(bytes));
  feed_.set_installer_delivery(FakeUpdateFeed::Delivery().in_chunks(10'000, 20ms).without_length());

  ASSERT_TRUE(check().ok());
  const auto events = progress();
  ASSERT_GE(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event["total"], 0);
    EXPECT_EQ(event["percent"], 0.0);
  }
  EXPECT_EQ(events.back()["transferred"], 50'000);
  EXPECT_EQ(read_file(pending()), bytes);
}

TEST_F(UpdateCheckTest, DigestWithSurroundingBlanksStillMatches) {
  const std::string bytes = pattern(4096);
  feed_.set_manifest("version: 2.1.0\npath: /Setup.exe\nsha512: \"" + sha512_base64(bytes) + " \"\n");
  feed_.set_installer("/Setup.exe", bytes);
  ASSERT_TRUE(check().ok());
  EXPECT_EQ(read_file(pending()), bytes);
}

TEST_F(UpdateCheckTest, WrongOrRecasedDigestKeepsNothing) {
  const std::string bytes = pattern(4096);
  std::string recased = sha512_base64(bytes);
  for (char& c : recased) c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
  for (const std::string& digest : {sha512_base64("another installer"), recased}) {
    SCOPED_TRACE(digest);
    *updater_->cached_installer.lock() = fs::path("/earlier/Setup.exe");
    offer(bytes, digest);

    EXPECT_EQ(failure(), kChecksumMismatchMessage);
    expect_nothing_kept();
    EXPECT_EQ(cached_installer_path(*updater_), fs::path("/earlier/Setup.exe"));
  }
}

TEST_F(UpdateCheckTest, ManifestWithoutDigestIsRefusedBeforeAnyDownload) {
  feed_.set_manifest("version: 2.1.0\npath: Setup.exe\n");
  feed_.set_installer("/Setup.exe", "unverifiable");
  fs::create_directories(pending().parent_path());
  std::ofstream(pending("Setup.exe.part")) << "left over";

  EXPECT_EQ(failure(), kMissingChecksumMessage);
  EXPECT_EQ(feed_.count_requests("/Setup.exe"), 0u);
  expect_nothing_kept();
  EXPECT_EQ(cached_installer_path(*updater_), std::nullopt);
}

TEST_F(UpdateCheckTest, FeedFailuresHaveTheirTexts) {
  struct Case {
    FakeUpdateFeed::Reply reply;
    std::string message;
  };
  const Case cases[] = {
      {{404, "missing", {}, "text/plain"}, "Update feed returned HTTP 404 Not Found"},
      {{500, "", {}, "text/plain"}, "Update feed returned HTTP 500 Internal Server Error"},
      {{302, "", {{"Location", "https://elsewhere.example/latest.yml"}}, "text/plain"},
       "Update feed returned HTTP 302 Found"},
      {{599, "", {}, "text/plain"}, "Update feed returned HTTP 599 <unknown status code>"},
      {{200, "<html><body>Maintenance</body></html>", {}, "text/html"}, "Malformed latest.yml release manifest"},
  };
  for (const auto& c : cases) {
    feed_.set_manifest_reply(c.reply);
    EXPECT_EQ(failure(), c.message);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "pending-updates"));
}

TEST_F(UpdateCheckTest, SlowOrUnreachableFeedIsAnHttpError) {
  feed_.set_manifest(manifest_text("2.1.0", "Setup.exe", "x"));
  feed_.set_manifest_delivery(FakeUpdateFeed::Delivery().after(3s));
  EXPECT_TRUE(failure(300ms).starts_with("HTTP error: "));

  updater_ = resolve_update_feed_url("2.0.2", "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/");
  EXPECT_TRUE(failure().starts_with("HTTP error: "));
}

TEST_F(UpdateCheckTest, InstallerFailuresKeepNothing) {
  const std::string bytes = pattern(200'000);
  offer(bytes, sha512_base64(bytes));

  feed_.set_installer_status(404);
  EXPECT_EQ(failure(), "Installer download failed with HTTP 404 Not Found");
  expect_nothing_kept();

  feed_.set_installer_status(200);
  feed_.set_installer_delivery(FakeUpdateFeed::Delivery().in_chunks(16'384).cut_at(100'000));
  EXPECT_TRUE(failure().starts_with("HTTP error: "));
  expect_nothing_kept();
  EXPECT_EQ(cached_installer_path(*updater_), std::nullopt);
}

TEST_F(UpdateCheckTest, OverlappingChecksRunOneAfterTheOther) {
  const std::string bytes = pattern(64 * 1024);
  offer(bytes, sha512_base64(bytes));
  feed_.set_installer_delivery(FakeUpdateFeed::Delivery().in_chunks(8 * 1024, 10ms));

  std::optional<Expected<std::optional<DownloadedUpdate>, std::string>> first;
  std::thread other([&] { first.emplace(check()); });
  auto second = check();
  other.join();

  ASSERT_TRUE(first->ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(read_file(pending()), bytes);
  const auto log = feed_.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].path, "/latest.yml");
  EXPECT_EQ(log[1].path, "/Setup.exe");
  EXPECT_EQ(log[2].path, "/latest.yml");
  EXPECT_EQ(log[3].path, "/Setup.exe");
}

}  // namespace
}  // namespace tamrix::net
