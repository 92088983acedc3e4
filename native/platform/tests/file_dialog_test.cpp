/*
 * Scripts a path, a failure and a cancel, then checks that a fourth show, with the script used up,
 * answers like a closed dialog.
 */
#include <gtest/gtest.h>

#include "platform/file_dialog.h"

namespace tamrix::platform {
namespace {

TEST(ScriptedFileDialog, AnswersInOrderThenBehavesAsClosed) {
  ScriptedFileDialog dialog;
  dialog.answer_path("/tmp/chosen.sqlite");
  dialog.answer_failure("dialog task panicked");
  dialog.answer_cancel();

  FileDialogRequest request;
  request.title = "Select Tamrix Database Backup to Restore";
  const auto chosen = dialog.show(request);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->value(), std::filesystem::path("/tmp/chosen.sqlite"));
  const auto failed = dialog.show(request);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "dialog task panicked");
  for (int i = 0; i < 2; ++i) {  // the scripted cancel, then nothing left
    // ok() alone does not mean a file was chosen: a closed dialog is a success holding an empty
    // optional.
    const auto closed = dialog.show(request);
    ASSERT_TRUE(closed.ok());
    EXPECT_FALSE(closed->has_value());
  }
  // One path, one failure and two closed answers make four; failed and cancelled shows are
  // recorded too.
  ASSERT_EQ(dialog.requests().size(), 4u);
  EXPECT_EQ(dialog.requests()[0].title, "Select Tamrix Database Backup to Restore");
}

}  // namespace
}  // namespace tamrix::platform
