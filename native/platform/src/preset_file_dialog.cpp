/*
 * Builds a dialog whose preset path comes from an environment variable; unset or empty means no
 * path.
 */
#include "platform/preset_file_dialog.h"

#include <cstdlib>

namespace tamrix::platform {

PresetFileDialog PresetFileDialog::from_environment() {
  const char* value = std::getenv(kDialogAnswerVariable);
  if (value == nullptr || *value == '\0') return PresetFileDialog(std::nullopt);
  return PresetFileDialog(std::filesystem::path(value));
}

}  // namespace tamrix::platform
