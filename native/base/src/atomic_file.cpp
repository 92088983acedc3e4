#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/system_error.h"
#include "base/unique_fd.h"

namespace tamrix {
namespace {

std::string last_error_text() { return system_error_text(errno == 0 ? EIO : errno); }

// A rename is only durable once the folder entry itself reaches the disk.
Expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(last_error_text());
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return fail(last_error_text());  // EINVAL: no folder sync here
  return {};
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += ".tmp";
  return temp;
}

Expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                                                  mode_t mode) {
  const std::filesystem::path temp = temp_path_for(target);
  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!file.valid()) return fail(last_error_text());

  // The temporary file may be left from an earlier run with a wider mode.
  bool written = ::fchmod(file.get(), mode) == 0 && write_all(file.get(), contents.data(), contents.size()) &&
                 ::fsync(file.get()) == 0;
  if (!written || file.close() != 0) {
    std::string error = last_error_text();
    ::unlink(temp.c_str());
    return fail(std::move(error));
  }

  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_error_text());
  return sync_folder(target.parent_path());
}

}  // namespace tamrix
