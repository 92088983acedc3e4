// Starting, stopping and restarting the hub, the pairing secret and its rotation, and the
// state's locks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "app/secure_store.h"
#include "mesh/commands.h"
#include "mesh/protocol.h"
#include "mesh/tests/mesh_test_support.h"

namespace tamrix::mesh::testing {
namespace {

// A TCP socket listening on 127.0.0.1 at a free port, closed at the end.
class LoopbackListener {
 public:
  LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port. bind() does not write the choice back into
    // address, so getsockname() has to read it after the bind.
    address.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  // A copy would hold the same descriptor, and the second destructor would close a number that may
  // by then belong to another socket.
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// A port that was free a moment ago.
std::uint16_t free_port() { return LoopbackListener().port(); }

// An empty text passes, because all_of is true when there is nothing to check. The tests therefore
// check the length of 64 as well.
bool is_lower_hex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

class LifecycleTest : public HubTest {
 protected:
  // The base sets up first. A failed load ends SetUp before the result is dereferenced, and gtest
  // then skips the test body, so no test runs with a null store_.
  void SetUp() override {
    HubTest::SetUp();
    auto loaded = app::load_secure_store(dir_.path() / "tamrix-desktop-app");
    ASSERT_TRUE(loaded.ok()) << loaded.error().shown();
    store_ = *loaded;
  }

  // -1 means that no HTTP answer came at all, which is how the tests see a closed port. The ping
  // sends no token, so it shows whether a hub listens whatever its secret is.
  static int ping_status(std::uint16_t port) {
    auto reply = TestHttpClient("127.0.0.1", port, std::chrono::seconds(2)).get("/api/mesh/ping");
    return reply ? reply->status : -1;
  }
  // 200 means the hub took this token and 401 that it refused it, so a pull shows which secret the
  // running hub checks against.
  static int pull_status(std::uint16_t port, const std::string& token) {
    auto reply = TestHttpClient("127.0.0.1", port).get("/api/mesh/pull", {{"x-mesh-auth-token", token}});
    return reply ? reply->status : -1;
  }
  // 0 stands for no running hub. No listening hub has that port, so a comparison with a real port
  // fails instead of throwing.
  std::uint16_t running_port() const { return mesh_server_port(*state_).value_or(0); }
  std::string token() const { return *state_->pairing_token->lock(); }
  std::string restaurant() const { return *state_->active_restaurant_id->lock(); }
  std::string stored_secret() const { return store_->get_string(app::kMeshSecretKey).value_or(""); }

  // Set while the fixture is constructed, so the variable is in place before SetUp loads the
  // store. Being declared before store_, it also outlives the fixture's hold on the store.
  tamrix::testing::ScopedEnv key_dir_{"TAMRIX_KEY_DIR", dir_.path() / "keys"};
  std::shared_ptr<app::SecureStore> store_;
};

TEST_F(LifecycleTest, DefaultsListenOnEveryInterfaceAtPort8090) {
  // The test builds its own state, so nothing a fixture has set on state_ can pass for a default.
  MeshServerState fresh(db_);
  EXPECT_EQ(fresh.bind_host, "0.0.0.0");
  EXPECT_EQ(fresh.default_port, 8090);
  EXPECT_EQ(mesh_server_port(fresh), std::nullopt);
  EXPECT_EQ(*fresh.pairing_token->lock(), "");
  EXPECT_EQ(*fresh.active_restaurant_id->lock(), "");
}

TEST_F(LifecycleTest, StartStopAndRestartOnAnotherPort) {
  const std::uint16_t first = free_port();
  EXPECT_EQ(mesh_start_server(*state_, *store_, first), json::parse(R"({"success":true,"error":null})"));
  EXPECT_EQ(running_port(), first);
  EXPECT_EQ(ping_status(first), 200);
  // The test puts no secret in the store itself. After the start the store holds 64 hex digits,
  // which is 32 bytes, and the checks below tie the state's token and the hub's answer to that
  // same text.
  const std::string secret = stored_secret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_TRUE(is_lower_hex(secret));
  EXPECT_EQ(token(), secret);
  EXPECT_EQ(pull_status(first, secret), 200);

  EXPECT_EQ(mesh_stop_server(*state_).dump(), R"({"success":true})");
  EXPECT_EQ(mesh_server_port(*state_), std::nullopt);
  // The stop clears the token in the state but not the secret in the store, which is why the
  // second start can serve the same one.
  EXPECT_EQ(token(), "");
  EXPECT_EQ(ping_status(first), -1) << "nothing listens after a stop";

  const std::uint16_t second = free_port();
  EXPECT_EQ(mesh_start_server(*state_, *store_, second)["success"], true);
  EXPECT_EQ(ping_status(second), 200);
  EXPECT_EQ(ping_status(first), -1);
  EXPECT_EQ(pull_status(second, secret), 200) << "a stop and start serve the same secret";

  // Stopping twice, or when nothing runs, still answers success.
  EXPECT_EQ(mesh_stop_server(*state_).dump(), R"({"success":true})");
  EXPECT_EQ(mesh_stop_server(*state_).dump(), R"({"success":true})");
}

TEST_F(LifecycleTest, SecondStartKeepsThePortAndTakesTheNewTokenAndRestaurant) {
  start(kToken, "R1");
  const std::uint16_t port = running_port();
  const std::string other(64, 'f');
  // The secret and the id are trimmed: "  R2 " becomes "R2", and the spaces and newline around the
  // 64 f's go. The free port passed here has no effect, because a hub already runs.
  ASSERT_TRUE(start_mesh_server(*state_, "  " + other + "\n", "  R2 ", free_port()).ok());
  EXPECT_EQ(running_port(), port);
  EXPECT_EQ(token(), other);
  EXPECT_EQ(restaurant(), "R2");
  // The old token is refused without a restart, so the running hub must check against the current
  // token and not one copied at its start.
  EXPECT_EQ(pull_status(port, kToken), 401);
  EXPECT_EQ(pull_status(port, other), 200);

  // A blank secret and a blank restaurant keep what is set.
  ASSERT_TRUE(start_mesh_server(*state_, " ", " ", 0).ok());
  EXPECT_EQ(token(), other);
  EXPECT_EQ(restaurant(), "R2");
}

TEST_F(LifecycleTest, BusyPortAnswersTheBindError) {
  // Kept in scope to the end of the test, so the port is still held when the hub tries to bind it.
  LoopbackListener taken;
  const json answer = mesh_start_server(*state_, *store_, taken.port());
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["error"],
            "Failed to bind mesh server on port " + std::to_string(taken.port()) + ": Address already in use");
  EXPECT_EQ(mesh_server_port(*state_), std::nullopt);
}

TEST_F(LifecycleTest, NoSecretRefusesToStart) {
  // The secret is blank once trimmed and no earlier start has set a token, so there is nothing to
  // keep. With a token already set, a blank secret is accepted.
  auto started = start_mesh_server(*state_, " \t", std::nullopt, 0);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), kNoPairingSecretText);
  EXPECT_EQ(mesh_server_port(*state_), std::nullopt);
}

TEST_F(LifecycleTest, ShortStoredSecretIsReplacedAtTheNextStart) {
  const std::string short_secret(31, 'a');
  ASSERT_TRUE(store_->set(app::kMeshSecretKey, short_secret).ok());
  EXPECT_EQ(mesh_start_server(*state_, *store_, std::nullopt)["success"], true);
  const std::string secret = stored_secret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_TRUE(is_lower_hex(secret));
  EXPECT_EQ(pull_status(running_port(), short_secret), 401);
  EXPECT_EQ(pull_status(running_port(), secret), 200);
  // Asking for the token returns the replacement already stored and does not create another.
  EXPECT_EQ(mesh_get_pairing_token(*store_).value(), json({{"token", secret}}));
}

TEST_F(LifecycleTest, RotationWhenStoppedStartsTheHubWithANewToken) {
  // This creates and stores a secret without starting a hub, as the empty port below shows.
  auto first = mesh_get_pairing_token(*store_);
  ASSERT_TRUE(first.ok());
  const std::string old_secret = (*first)["token"];
  EXPECT_EQ(mesh_server_port(*state_), std::nullopt);

  auto rotated = mesh_rotate_pairing_token(*state_, *store_);
  ASSERT_TRUE(rotated.ok()) << rotated.error();
  const std::string new_secret = (*rotated)["token"];
  EXPECT_NE(new_secret, old_secret);
  EXPECT_EQ(new_secret.size(), 64u);
  EXPECT_EQ(stored_secret(), new_secret);
  // A fatal check, because the pulls below would otherwise go to port 0.
  ASSERT_TRUE(mesh_server_port(*state_).has_value()) << "the rotation leaves a hub running";
  EXPECT_EQ(pull_status(running_port(), old_secret), 401);
  EXPECT_EQ(pull_status(running_port(), new_secret), 200);
}

// Two rotations at once once left the hub refusing the stored token or not listening at all.
TEST_F(LifecycleTest, ConcurrentRotationsLeaveTheStoredTokenListening) {
  // A rotation restarts the hub on default_port, so one fixed port makes all the threads stop and
  // bind the same address, 4 at a time over 10 rounds.
  state_->default_port = free_port();
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> rotations;
    for (int i = 0; i < 4; ++i) {
      rotations.emplace_back([this] { EXPECT_TRUE(mesh_rotate_pairing_token(*state_, *store_).ok()); });
    }
    // The checks need a settled state, so every rotation finishes first. Destroying a thread that
    // is still joinable would also end the program.
    for (std::thread& rotation : rotations) rotation.join();
    ASSERT_TRUE(mesh_server_port(*state_).has_value()) << "round " << round;
    // Any of the four rotations may be the last. What must hold is that the hub and the store
    // agree on its secret.
    EXPECT_EQ(pull_status(running_port(), stored_secret()), 200) << "round " << round;
  }
}

TEST_F(LifecycleTest, RotationRestartsOnTheDefaultPort) {
  const std::uint16_t custom = free_port();
  ASSERT_EQ(mesh_start_server(*state_, *store_, custom)["success"], true);
  const std::uint16_t rotation_port = free_port();
  // Changed only after the hub runs on the custom port, so the port found after the rotation can
  // come only from default_port.
  state_->default_port = rotation_port;
  auto rotated = mesh_rotate_pairing_token(*state_, *store_);
  ASSERT_TRUE(rotated.ok());
  EXPECT_EQ(running_port(), rotation_port);
  EXPECT_EQ(ping_status(custom), -1);
  EXPECT_EQ(pull_status(rotation_port, (*rotated)["token"]), 200);
}

TEST_F(LifecycleTest, RestaurantComesFromTheStore) {
  ASSERT_TRUE(store_->set("auth.restaurant_id", "  R-auth ").ok());
  EXPECT_EQ(mesh_start_server(*state_, *store_, std::nullopt)["success"], true);
  EXPECT_EQ(restaurant(), "R-auth");
  mesh_stop_server(*state_);

  // "restaurant.id" wins when it holds a text, even an empty one, which keeps the current id.
  ASSERT_TRUE(store_->set("restaurant.id", "").ok());
  ASSERT_TRUE(store_->set("auth.restaurant_id", "R-other").ok());
  EXPECT_EQ(stored_restaurant_id(*store_), "");
  EXPECT_EQ(mesh_start_server(*state_, *store_, std::nullopt)["success"], true);
  // "R-auth" has outlived the stop, which clears the token but not the id. The empty
  // "restaurant.id" hid "R-other", and a blank id at a start changes nothing.
  EXPECT_EQ(restaurant(), "R-auth");

  hub_restaurant_id(*state_, "  R3\t");
  EXPECT_EQ(restaurant(), "R3");
  // Here a blank id clears the current one, unlike a blank id given to a start.
  hub_restaurant_id(*state_, "   ");
  EXPECT_EQ(restaurant(), "");
}

TEST_F(LifecycleTest, PoisonedStateLocks) {
  state_->running_hub.poison_for_test();
  EXPECT_EQ(mesh_start_server(*state_, *store_, std::nullopt),
            json({{"success", false}, {"error", "Mesh server state mutex poisoned"}}));
  EXPECT_EQ(mesh_stop_server(*state_).dump(), R"({"success":true})");

  // A poisoned token lock fails the start too, and the stop leaves that token alone.
  auto other = init_mesh_state(db_);
  other->bind_host = "127.0.0.1";
  other->pairing_token->poison_for_test();
  auto started = start_mesh_server(*other, kToken, std::nullopt, 0);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), kMeshStatePoisonedText);
  stop_mesh_server(*other);

  // A poisoned restaurant lock leaves the id unchanged.
  auto third = init_mesh_state(db_);
  hub_restaurant_id(*third, "R1");
  third->active_restaurant_id->poison_for_test();
  hub_restaurant_id(*third, "R2");
  // A poisoned lock can still be taken to read the value, which lets the test see that "R1"
  // stayed.
  EXPECT_EQ(*third->active_restaurant_id->lock(), "R1");
}

TEST_F(LifecycleTest, DroppingTheStateStopsTheHub) {
  start();
  // Copied out first, since running_port() reads through state_, which is null after the reset.
  const std::uint16_t port = running_port();
  EXPECT_EQ(ping_status(port), 200);
  state_.reset();
  // The ping follows at once, so the hub must have stopped listening by the time reset() returns.
  EXPECT_EQ(ping_status(port), -1);
}

}  // namespace
}  // namespace tamrix::mesh::testing
