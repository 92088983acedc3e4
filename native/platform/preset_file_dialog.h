// The file dialog of a program without a window: every dialog answers the same prepared path,
// or counts as closed when there is none. Tests prepare the path with TAMRIX_TEST_DIALOG_ANSWER.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/file_dialog.h"

namespace tamrix::platform {

inline constexpr const char* kDialogAnswerVariable = "TAMRIX_TEST_DIALOG_ANSWER";

class PresetFileDialog final : public FileDialog {
 public:
  explicit PresetFileDialog(std::optional<std::filesystem::path> answer) : answer_(std::move(answer)) {}
  // The path from TAMRIX_TEST_DIALOG_ANSWER; unset or empty: every dialog is closed.
  static PresetFileDialog from_environment();

  FileDialogAnswer show(const FileDialogRequest&) override { return answer_; }
  // Whether a path is prepared; without one every dialog counts as closed.
  bool has_answer() const { return answer_.has_value(); }

 private:
  std::optional<std::filesystem::path> answer_;
};

}  // namespace tamrix::platform
