// What the backup commands ask of a native file dialog, and what it answers. Here, below both,
// so the platform layer implements it and the core asks it without either knowing the other.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace tamrix {

struct FileDialogRequest {
  enum class Kind { Save, Open };
  Kind kind = Kind::Open;
  std::string title;
  std::string preset_name;  // empty: none
  std::string filter_name;
  std::vector<std::string> extensions;  // without the dot
};

// A chosen path, no path when the user closed the dialog, or the text of a dialog job that
// failed (which rejects the command).
using FileDialogAnswer = Expected<std::optional<std::filesystem::path>, std::string>;

// Shows the dialog (on the pool for blocking work) and waits for it.
using FileDialogRunner = std::function<FileDialogAnswer(const FileDialogRequest&)>;

}  // namespace tamrix
