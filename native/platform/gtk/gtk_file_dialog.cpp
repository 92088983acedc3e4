/*
 * Runs a GTK file chooser on the UI thread while the calling thread blocks for its result. show()
 * hands open_dialog to the window, then waits on a Choice shared with the signal handlers. The
 * handlers settle that Choice, which ends the wait. show() must therefore not run on the UI
 * thread, as its wait would hold up the handlers.
 */
#include "platform/gtk_file_dialog.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace tamrix::platform {
namespace {

// The user's choice, handed from the UI thread to the waiting caller.
struct Choice {
  std::mutex mutex;
  std::condition_variable made;
  bool done = false;
  std::optional<std::filesystem::path> path;

  // The first call wins. An accepted dialog settles with its path in on_response; the empty settle
  // that follows from on_destroy finds `done` set and changes nothing.
  void settle(std::optional<std::filesystem::path> chosen) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      path = std::move(chosen);
    }
    made.notify_all();
  }
};

struct OpenDialog {
  std::shared_ptr<Choice> choice;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& open = *static_cast<OpenDialog*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK returns an allocated string, or null when the choice has no local path; null leaves
    // `chosen` empty, just like a cancel.
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); file != nullptr) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  open.choice->settle(std::move(chosen));
  // Destroying runs on_destroy, which frees `open`, so the path must be settled before this and
  // `open` not used after it.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also reached when the window goes while the dialog is open: that counts as closing it.
void on_destroy(GtkWidget*, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  open->choice->settle(std::nullopt);
}

void open_dialog(GtkWidget* parent, const FileDialogRequest& request, std::shared_ptr<Choice> choice) {
  const bool save = request.kind == FileDialogRequest::Kind::Save;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.c_str(), parent != nullptr ? GTK_WINDOW(parent) : nullptr,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
      save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Ties the dialog to its parent, so closing the window reaches on_destroy and releases the
  // waiting caller.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.preset_name.empty()) gtk_file_chooser_set_current_name(chooser, request.preset_name.c_str());
  }
  if (!request.extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    // Extensions come without the dot: "pdf" becomes "*.pdf".
    for (const auto& extension : request.extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
  }
  auto* open = std::make_unique<OpenDialog>(OpenDialog{std::move(choice)}).release();
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), open);  // frees `open`
  gtk_widget_show(dialog);
}

}  // namespace

GtkFileDialog::GtkFileDialog(std::shared_ptr<DesktopWindow> window) : window_(std::move(window)) {}

FileDialogAnswer GtkFileDialog::show(const FileDialogRequest& request) {
  auto choice = std::make_shared<Choice>();
  const bool opened = window_->run_on_ui([window = window_, request, choice] {
    GtkWidget* parent = window->toplevel();
    if (parent == nullptr) return choice->settle(std::nullopt);
    open_dialog(parent, request, choice);
  });
  // Nothing will settle the choice in this case, so waiting would never end.
  if (!opened) return std::optional<std::filesystem::path>();
  std::unique_lock lock(choice->mutex);
  // The predicate also covers a choice settled before the wait starts.
  choice->made.wait(lock, [&] { return choice->done; });
  return choice->path;
}

}  // namespace tamrix::platform
