// One running copy per user and data folder. The first copy binds an abstract Unix socket whose
// name comes from the user id and the data folder; a later copy finds the name taken, sends
// "raise" to the first copy and ends. Copies with different data folders (say, tests side by
// side) never meet. The kernel drops the name when the owning process ends, however it ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace tamrix::platform {

inline constexpr const char* kRaiseMessage = "raise";

// "tamrix-pos-<uid>-<32 hex digits of the SHA-256 of the data folder's absolute path>": short
// enough for a socket name whatever the folder's length.
std::string single_instance_name(uid_t user, const std::filesystem::path& data_dir);

class SingleInstanceGuard {
 public:
  using MessageHandler = std::function<void(const std::string& message)>;

  // Claims `name`. Nothing when another process holds it. When the socket cannot be made at all
  // the answer is a guard that holds nothing, so the start goes on as the only copy.
  static std::optional<std::unique_ptr<SingleInstanceGuard>> claim(const std::string& name);

  struct PrivateTag {};
  SingleInstanceGuard(PrivateTag, UniqueFd listener);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // Messages from later copies go to `handler` on the guard's own thread; those that arrive
  // before a handler is set are dropped (there is no window to raise yet).
  void set_message_handler(MessageHandler handler);

  bool holds_name() const { return listener_.valid(); }

 private:
  void serve();
  void deliver(const std::string& message);

  UniqueFd listener_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::mutex mutex_;
  MessageHandler handler_;
  std::thread thread_;
};

// Sends `message` to the copy that holds `name`. False when no copy answered.
bool send_to_running_instance(const std::string& name, const std::string& message);

}  // namespace tamrix::platform
