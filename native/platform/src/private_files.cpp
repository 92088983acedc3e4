/*
 * Creates a folder and its missing parents with mode 0700, leaving the permissions of existing
 * folders alone.
 */
#include "platform/private_files.h"

#include <sys/stat.h>

#include <cerrno>

namespace tamrix::platform {

Expected<void, std::string> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path target = dir.lexically_normal();
  if (target.has_relative_path() && !target.has_filename()) target = target.parent_path();  // "a/b/" -> "a/b"
  if (target.empty()) return {};

  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(system_error_text(ENOTDIR));
  }
  // Only a missing folder leads to creation; other errors, such as denied access, are returned.
  if (errno != ENOENT) return fail(system_error_text(errno));

  // The root is its own parent, so this test ends the recursion there.
  if (target.has_parent_path() && target.parent_path() != target) {
    if (auto parent = create_private_directories(target.parent_path()); !parent) return parent;
  }
  if (::mkdir(target.c_str(), 0700) != 0) {
    // Saved first because the stat below may overwrite errno.
    int error = errno;
    // Another process may have made it in the meantime.
    if (error == EEXIST && ::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return fail(system_error_text(error));
  }
  return {};
}

}  // namespace tamrix::platform
