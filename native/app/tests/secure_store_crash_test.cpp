// A process killed at any moment while it rewrites the store must leave a store that still
// loads: the old content or the new one, never an empty or half-written file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "app/secure_store.h"
#include "base/tests/temp_folder.h"

namespace tamrix::app {
namespace {

using nlohmann::json;
using testing::ScopedEnv;
using testing::TempFolder;

// Runs in the child: rewrites the store as fast as it can until it is killed.
[[noreturn]] void rewrite_forever(const std::filesystem::path& data_dir) {
  auto store = load_secure_store(data_dir);
  if (!store) ::_exit(2);
  const std::string padding(2000, 'p');
  for (long round = 0;; ++round) {
    if (!(*store)->set("printer.config", json{{"round", round}, {"padding", padding}}).ok()) ::_exit(3);
    if (!(*store)->set("auth.token", "token-" + std::to_string(round)).ok()) ::_exit(4);
  }
}

TEST(SecureStoreCrash, KillingAWriterNeverLeavesAStoreThatLoadsEmpty) {
  TempFolder dir;
  ScopedEnv key_dir{"TAMRIX_KEY_DIR", dir.path() / "keys"};
  const auto data_dir = dir.path() / "data";
  {
    auto store = load_secure_store(data_dir);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->set("restaurant.id", "r-1").ok());
    ASSERT_TRUE((*store)->set("auth.token", "token-start").ok());
  }

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause_us(0, 4000);
  int killed_mid_run = 0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) rewrite_forever(data_dir);

    ::usleep(static_cast<useconds_t>(pause_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
    ++killed_mid_run;

    auto store = load_secure_store(data_dir);
    ASSERT_TRUE(store.ok());
    ASSERT_EQ((*store)->get_string("restaurant.id"), "r-1") << "attempt " << attempt;
    auto token = (*store)->get_string("auth.token");
    ASSERT_TRUE(token.has_value() && token->starts_with("token-")) << "attempt " << attempt;
  }
  EXPECT_EQ(killed_mid_run, 200);
}

}  // namespace
}  // namespace tamrix::app
