/*
 * Stands in for a file dialog by replaying queued answers in the order they were added, and keeps
 * each request for later inspection. A mutex guards both lists.
 */
#include "platform/file_dialog.h"

namespace tamrix::platform {

void ScriptedFileDialog::answer_path(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(std::optional<std::filesystem::path>(std::move(path)));
}

void ScriptedFileDialog::answer_cancel() {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(std::optional<std::filesystem::path>());
}

void ScriptedFileDialog::answer_failure(std::string error) {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(fail(std::move(error)));
}

// The request is recorded even when no answer is queued; an empty queue then counts as a cancel.
FileDialogAnswer ScriptedFileDialog::show(const FileDialogRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  if (answers_.empty()) return std::optional<std::filesystem::path>();
  FileDialogAnswer next = std::move(answers_.front());
  answers_.pop_front();
  return next;
}

std::vector<FileDialogRequest> ScriptedFileDialog::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tamrix::platform
