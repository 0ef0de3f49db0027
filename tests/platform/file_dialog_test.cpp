#include "platform/file_dialog.hpp"

#include <gtest/gtest.h>

namespace tolvane::platform {
namespace {

// With no event loop to show it on, a dialog answers "nothing chosen" instead of waiting for
// ever.
TEST(FileDialogs, WithoutAnEventLoopNothingIsChosen) {
  OpenFileRequest request;
  request.filters.push_back({"Plugin package", {"tgz", "zip"}});
  EXPECT_EQ(file_dialogs().open_file(request), std::nullopt);
  EXPECT_EQ(file_dialogs().pick_folder({}), std::nullopt);
  EXPECT_EQ(file_dialogs().save_file({.suggested_name = "a.zip"}), std::nullopt);
}

}  // namespace
}  // namespace tolvane::platform
