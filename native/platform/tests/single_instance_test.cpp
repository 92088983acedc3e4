/*
 * Checks that one holder at a time can claim a name and that a later start can send it a message.
 * A name is derived from the user and the data folder, claimed through SingleInstanceGuard and
 * released when the guard is destroyed. send_to_running_instance succeeds only while a holder
 * exists.
 */
#include "platform/single_instance.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamrix::platform {
namespace {

using namespace std::chrono_literals;

// The process id keeps parallel test runs apart, and the label keeps the tests of one run apart.
std::string unique_name(const char* what) {
  return single_instance_name(::getuid(), std::string("/tmp/single-instance-test/") + what + "/" +
                                              std::to_string(::getpid()));
}

TEST(SingleInstance, NameDependsOnUserAndFolderOnly) {
  EXPECT_EQ(single_instance_name(1000, "/data/a"), single_instance_name(1000, "/data/./a"));
  EXPECT_NE(single_instance_name(1000, "/data/a"), single_instance_name(1000, "/data/b"));
  EXPECT_NE(single_instance_name(1000, "/data/a"), single_instance_name(1001, "/data/a"));
  // A 500-character folder must still give a short name, so the folder cannot simply be copied
  // into it.
  EXPECT_LT(single_instance_name(1000, std::string(500, 'x')).size(), 100u);
}

TEST(SingleInstance, ASecondClaimFailsAndItsMessageReachesTheFirst) {
  const std::string name = unique_name("claim");
  auto first = SingleInstanceGuard::claim(name);
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)->holds_name());

  // Guards received, which the handler fills while the loop below polls it.
  std::mutex mutex;
  std::vector<std::string> received;
  (*first)->set_message_handler([&](const std::string& message) {
    std::lock_guard lock(mutex);
    received.push_back(message);
  });

  EXPECT_FALSE(SingleInstanceGuard::claim(name));
  EXPECT_TRUE(send_to_running_instance(name, kRaiseMessage));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (!received.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    // Sleeps with the lock released so the handler can append; after 5 seconds the list stays
    // empty and the comparison fails.
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, std::vector<std::string>{"raise"});
}

TEST(SingleInstance, TheNameIsFreeAgainOnceTheHolderGoes) {
  // The inner scope destroys the guard, and that frees the name.
  const std::string name = unique_name("release");
  { auto held = SingleInstanceGuard::claim(name); ASSERT_TRUE(held); }
  EXPECT_FALSE(send_to_running_instance(name, kRaiseMessage));
  EXPECT_TRUE(SingleInstanceGuard::claim(name));
}

}  // namespace
}  // namespace tamrix::platform
