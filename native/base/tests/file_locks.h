// Whether this process holds a POSIX lock on a file. An open SQLite connection in write-ahead-log
// mode always holds one on its database file, so a test can tell whether the program still has its
// lock after a step that may drop it.
//
// The kernel shows each lock under the descriptor it was taken through (/proc/self/fdinfo/N), so
// every descriptor of this process open on the file is looked at. The machine-wide list in
// /proc/locks is no substitute: it is read a page at a time, and when other processes' locks come
// and go between two pages an entry can slip past unread.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tamrix::testing {

inline bool process_locks(const std::filesystem::path& file) {
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) return false;
  const std::string pid = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    struct stat opened {};  // stat follows the descriptor's link to the open file
    if (::stat(descriptor.path().c_str(), &opened) != 0) continue;
    if (opened.st_dev != target.st_dev || opened.st_ino != target.st_ino) continue;
    std::ifstream info("/proc/self/fdinfo/" + descriptor.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
      // "lock:	1: POSIX  ADVISORY  READ 1234 fe:00:56789 1073741826 1073742335"
      if (words.size() >= 6 && words[0] == "lock:" && words[2] == "POSIX" && words[5] == pid) return true;
    }
  }
  return false;
}

}  // namespace tamrix::testing
