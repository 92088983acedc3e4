#include "platform/private_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/unique_fd.h"

namespace tamrix::platform {

std::string system_error_text(int code) { return std::system_category().message(code); }

Expected<void, std::string> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path target = dir.lexically_normal();
  if (target.has_relative_path() && !target.has_filename()) target = target.parent_path();  // "a/b/" -> "a/b"
  if (target.empty()) return {};

  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(system_error_text(ENOTDIR));
  }
  if (errno != ENOENT) return fail(system_error_text(errno));

  if (target.has_parent_path() && target.parent_path() != target) {
    if (auto parent = create_private_directories(target.parent_path()); !parent) return parent;
  }
  if (::mkdir(target.c_str(), 0700) != 0) {
    int error = errno;
    // Another process may have made it in the meantime.
    if (error == EEXIST && ::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return fail(system_error_text(error));
  }
  return {};
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* next = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = 0;
      return false;
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace tamrix::platform
