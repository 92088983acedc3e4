/*
 * Checks, on real files in a temporary folder, that an atomic write replaces a file completely
 * with owner-only access, and that a failed write leaves the target in place and reports the
 * system's reason. It also checks the access bits of folders made by create_private_directories().
 */
#include "base/atomic_file.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/tests/temp_folder.h"
#include "platform/private_files.h"

namespace tamrix::platform {
namespace {

using testing::TempFolder;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Keeps the permission and special bits and drops the file type, so the result compares directly
  // with values like 0600.
  return info.st_mode & 07777;
}

TEST(AtomicFile, ReplacesTheWholeFileWithAPrivateOne) {
  TempFolder dir;
  const auto target = dir.path() / "settings.json";
  std::ofstream(target) << "old content that is longer than the new one";
  // A temporary file left by an earlier run, readable by everyone.
  std::ofstream(temp_path_for(target)) << "stale";
  // With mode 0777 on the leftover, the later check for 0600 fails if its permissions are carried
  // over to the target.
  std::filesystem::permissions(temp_path_for(target), std::filesystem::perms::all);

  ASSERT_TRUE(write_file_atomically(target, "new").ok());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(temp_path_for(target)));
  EXPECT_EQ(temp_path_for(target).filename(), "settings.json.tmp");
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNamesTheCause) {
  TempFolder dir;
  auto missing = write_file_atomically(dir.path() / "no-such-folder" / "file.json", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");

  // The rename cannot replace a folder: the old "file" stays as it was.
  const auto target = dir.path() / "taken";
  std::filesystem::create_directory(target);
  auto blocked = write_file_atomically(target, "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(std::filesystem::is_directory(target));
}

TEST(PrivateDirectories, CreatesMissingFoldersOwnerOnlyAndLeavesExistingOnes) {
  TempFolder dir;
  // 0740 differs from the 0700 given to new folders, so any change to an existing folder would
  // show.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
  // The trailing slash gives the path an empty last part, which must not count as a folder to
  // create or cause an error.
  ASSERT_TRUE(create_private_directories(dir.path() / "a" / "b/").ok());
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir.path()), 0740u);
  EXPECT_TRUE(create_private_directories(dir.path() / "a").ok());

  // A regular file where a parent folder is needed has to be reported as a failure.
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(create_private_directories(dir.path() / "file" / "sub").ok());
}

}  // namespace
}  // namespace tamrix::platform
