#include "platform/launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/tests/temp_folder.h"

namespace tamrix::platform {
namespace {

using namespace std::chrono_literals;

bool appears(const std::filesystem::path& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(5ms);
  return std::filesystem::exists(path);
}

TEST(PosixLauncher, PassesEachArgumentThroughUntouched) {
  tamrix::testing::TempFolder folder;
  // Shell syntax in an argument is just part of the name.
  const std::filesystem::path odd = folder.path() / "bill; touch hacked $(id) `id` *";
  PosixLauncher launcher;
  ASSERT_TRUE(launcher.start("touch", {odd.string()}).ok());
  EXPECT_TRUE(appears(odd));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(PosixLauncher, ReportsAProgramThatCannotStart) {
  PosixLauncher launcher;
  const auto missing = launcher.start("tamrix-no-such-program", {"x"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace tamrix::platform
