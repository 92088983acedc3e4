// The native file dialogs of the desktop window: GTK's file chooser, modal to the window.
#pragma once

#include <memory>

#include "platform/desktop_window.h"
#include "platform/file_dialog.h"

namespace tamrix::platform {

class GtkFileDialog final : public FileDialog {
 public:
  explicit GtkFileDialog(std::shared_ptr<DesktopWindow> window);
  // Called on the pool for blocking work; the dialog itself runs on the window's UI thread
  // while this waits. A window that is gone counts as a closed dialog.
  FileDialogAnswer show(const FileDialogRequest& request) override;

 private:
  std::shared_ptr<DesktopWindow> window_;
};

}  // namespace tamrix::platform
