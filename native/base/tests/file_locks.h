// Whether this process holds a POSIX lock on a file, as the kernel lists it in /proc/locks.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tamrix::testing {

inline bool process_locks(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  const std::string pid = std::to_string(::getpid());
  const std::string inode = ":" + std::to_string(info.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    // "1: POSIX  ADVISORY  READ 1234 fe:00:56789 1073741826 1073742335"
    if (words.size() >= 6 && words[4] == pid && words[5].ends_with(inode)) return true;
  }
  return false;
}

}  // namespace tamrix::testing
