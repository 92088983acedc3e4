/*
 * Starts real programs through PosixLauncher and judges them by the files they leave in a
 * temporary folder. Those files may turn up after start has returned, so the tests poll for them
 * before looking at their content. The last test covers the case where the program does not exist.
 */
#include "platform/launcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <thread>

#include "base/tests/temp_folder.h"

namespace tamrix::platform {
namespace {

using namespace std::chrono_literals;

// Waits up to 1000 times 5 ms, about 5 seconds; the final check decides the answer when the loop
// runs out.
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
  // Gives a wrongly run shell command time to leave its own file, which would make the count below
  // 2.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(PosixLauncher, StartedProgramsInheritOnlyTheStandardStreams) {
  tamrix::testing::TempFolder folder;
  // An open descriptor without close-on-exec, like a client connection of the loopback host.
  const int opened = ::open((folder.path() / "held").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(opened, 0);
  // F_DUPFD takes the lowest free number from 50 up and leaves close-on-exec off, so a leak stands
  // out from 0 to 3.
  const int held = ::fcntl(opened, F_DUPFD, 50);
  ::close(opened);
  ASSERT_GE(held, 50);
  const std::filesystem::path listing = folder.path() / "fds";
  PosixLauncher launcher;
  // The list is written under another name and then renamed, so appears cannot see it half
  // written.
  ASSERT_TRUE(launcher.start("sh", {"-c", "ls /proc/self/fd > '" + listing.string() + ".tmp' && mv '" +
                                             listing.string() + ".tmp' '" + listing.string() + "'"})
                  .ok());
  ASSERT_TRUE(appears(listing));
  ::close(held);
  std::ifstream in(listing);
  std::vector<int> fds;
  for (int fd; in >> fd;) fds.push_back(fd);
  // Without this an empty list would pass the loop below unchecked.
  ASSERT_FALSE(fds.empty());
  // 0-2 plus the one ls itself opens to read the folder.
  for (int fd : fds) EXPECT_LE(fd, 3) << "inherited descriptor " << fd;
}

TEST(PosixLauncher, ReportsAProgramThatCannotStart) {
  PosixLauncher launcher;
  const auto missing = launcher.start("tamrix-no-such-program", {"x"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace tamrix::platform
