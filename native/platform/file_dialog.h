// Native save and open dialogs. The desktop window supplies the real one; tests and headless
// runs use the scripted one, which answers from a prepared list.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file_dialog_request.h"

namespace tamrix::platform {


class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Blocks until the user picks a path or closes the dialog.
  virtual FileDialogAnswer show(const FileDialogRequest& request) = 0;
};

// Answers each show() with the next scripted answer and records what was asked. With nothing
// left to answer it behaves like a dialog the user closed.
class ScriptedFileDialog : public FileDialog {
 public:
  void answer_path(std::filesystem::path path);
  void answer_cancel();
  void answer_failure(std::string error);

  FileDialogAnswer show(const FileDialogRequest& request) override;
  std::vector<FileDialogRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<FileDialogAnswer> answers_;
  std::vector<FileDialogRequest> requests_;
};

}  // namespace tamrix::platform
