/*
 * Repeats write() from where the last call stopped until the whole buffer is taken or an error
 * other than an interruption occurs.
 */
#include "base/unique_fd.h"

#include <cerrno>

namespace tamrix {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* next = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      // A zero result sets no errno, so an older value is cleared.
      errno = 0;
      return false;
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace tamrix
