/*
 * Checks the open and save dialogs' commands with scripted dialogs, which record each request and
 * give back a preset path, or none for a cancelled dialog. Opening turns the chosen path into a
 * file URL. Saving either copies an existing file named by a file URL or writes decoded base64,
 * and a bad source or bad data must be turned down before the user is asked for a place. Expected
 * refusals are JSON answers with "ok" false, while a write that fails afterwards is a failed
 * result.
 */
#include "files/file_dialogs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/app_locale.hpp"
#include "support/call_command.hpp"
#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/scripted_dialogs.hpp"
#include "support/test_files.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;

TEST(OpenFileDialog, AnswersTheChosenFilesUrlOrNull) {
  testing::ScriptedDialogs dialogs;
  // No answer is set yet, which stands for a cancelled dialog; the result is JSON null.
  EXPECT_EQ(open_file_dialog(dialogs, true), nullptr);
  dialogs.answer = "/tmp/Q3 #1/100%.md";
  // The space, "#" and "%" are escaped as %20, %23 and %25, while the slashes stay.
  EXPECT_EQ(open_file_dialog(dialogs, true), "file:///tmp/Q3%20%231/100%25.md");
  dialogs.answer = "relative.md";
  // A relative path can't become a file URL, so it gives the same null as cancelling.
  EXPECT_EQ(open_file_dialog(dialogs, true), nullptr);

  ASSERT_EQ(dialogs.opened.size(), 3u);
  const auto& filters = dialogs.opened[0].filters;
  ASSERT_EQ(filters.size(), 4u);
  EXPECT_EQ(filters[0].name, "Office");
  EXPECT_EQ(filters[0].extensions,
            (std::vector<std::string>{"ppt", "pptx", "xls", "xlsx", "doc", "docx"}));
  EXPECT_EQ(filters[1].name, "Markdown / Text");
  EXPECT_EQ(filters[2].name, "PDF");
  EXPECT_EQ(filters[3].name, "Images");
  EXPECT_EQ(filters[3].extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "webp", "svg"}));
  EXPECT_FALSE(dialogs.opened[0].title || dialogs.opened[0].start_folder);

  (void)open_file_dialog(dialogs, false);
  // Index 3 is the fourth request, the one made with false, which selects the Chinese labels.
  EXPECT_EQ(dialogs.opened[3].filters[1].name, "Markdown / 文本");
  EXPECT_EQ(dialogs.opened[3].filters[3].name, "图片");
}

TEST(OpenFileDialog, TheCommandFollowsTheAppLocale) {
  testing::ScriptedDialogs dialogs;
  testing::ScopedDialogs scoped(dialogs);
  testing::FakeApp app;
  store_app_locale("zh");
  EXPECT_EQ(*testing::call_command("dialog_open_file", json::object(), app), nullptr);
  // The stored locale is global, so it is reset before the assertion below, which could leave the
  // test early.
  reset_app_locale_for_tests();
  ASSERT_EQ(dialogs.opened.size(), 1u);
  EXPECT_EQ(dialogs.opened[0].filters[3].name, "图片");
}

class SaveDialogs : public ::testing::Test {
 protected:
  testing::TempFolder dir_{"file_dialogs_test"};
  testing::ScriptedDialogs dialogs_;
};

TEST_F(SaveDialogs, SaveCopyAsCopiesOverWhatTheUserChose) {
  const fs::path source = dir_.path() / "年报 final.docx";
  testing::write_file(source, "report bytes");
  // The name is percent-encoded as UTF-8, so both the lookup and the name offered below depend on
  // its being decoded.
  const std::string url = "file://" + dir_.path().string() + "/%E5%B9%B4%E6%8A%A5%20final.docx";

  // Cancelled: nothing written, the name offered is the file's own.
  EXPECT_EQ(*save_copy_as(url, dialogs_), (json{{"ok", true}, {"saved", false}}));
  ASSERT_EQ(dialogs_.saved.size(), 1u);
  EXPECT_EQ(dialogs_.saved[0].suggested_name, "年报 final.docx");
  EXPECT_TRUE(dialogs_.saved[0].filters.empty());

  const fs::path target = dir_.path() / "copy.docx";
  // 24 characters against the source's 12, so a copy that didn't cut the old file short would
  // leave a tail behind.
  testing::write_file(target, "an older and longer copy");
  dialogs_.answer = target;
  EXPECT_EQ(*save_copy_as(url, dialogs_), (json{{"ok", true}, {"saved", true}}));
  EXPECT_EQ(read_file(target), "report bytes");

  dialogs_.answer = dir_.path() / "missing" / "copy.docx";
  auto failed = save_copy_as(url, dialogs_);
  ASSERT_FALSE(failed);
  // Error 2 is "no such file or directory": the target's folder doesn't exist.
  EXPECT_NE(failed.message().find("(os error 2)"), std::string::npos) << failed.message();

  // The local file rule's texts come back as answers, before any dialog.
  const size_t asked = dialogs_.saved.size();
  EXPECT_EQ(*save_copy_as("C:\\x.txt", dialogs_), (json{{"ok", false}, {"error", "非 file URL"}}));
  // A folder is an existing path but not a file, so it is refused as well.
  EXPECT_EQ(*save_copy_as("file://" + dir_.path().string(), dialogs_),
            (json{{"ok", false}, {"error", "路径不存在或不是文件"}}));
  EXPECT_EQ(dialogs_.saved.size(), asked);
}

TEST_F(SaveDialogs, SaveBase64DecodesWhatTheRowLetThrough) {
  struct Case {
    std::string data;
    std::string default_name;
    std::string suggested;
    std::string bytes;
  };
  const std::string wrapped_text = std::string(57, 'z');
  std::string one_line;  // 57 bytes make one line of 76 symbols
  // "enp6" is "zzz" in base64, so 19 rounds give the 76 symbols that stand for 57 bytes.
  for (int i = 0; i < 19; ++i) one_line += "enp6";
  // White space is dropped wherever it stands in the data, even between symbols and before the
  // padding. The name is trimmed as well, and a blank one becomes "image.png".
  const Case cases[] = {
      {"aGk=", "  cat.gif ", "cat.gif", "hi"},
      {"aGk=", " \t", "image.png", "hi"},
      {" a G\nk\u3000=\r\n", "", "image.png", "hi"},
      {one_line.substr(0, 40) + "\r\n" + one_line.substr(40) + "\r\n", "z.txt", "z.txt",
       wrapped_text},
  };
  const fs::path target = dir_.path() / "out.bin";
  dialogs_.answer = target;
  for (const Case& c : cases) {
    auto answer = save_base64_file(c.data, c.default_name, dialogs_);
    ASSERT_TRUE(answer) << c.data << ": " << answer.message();
    EXPECT_EQ(*answer, (json{{"ok", true}, {"saved", true}})) << c.data;
    EXPECT_EQ(dialogs_.saved.back().suggested_name, c.suggested) << c.data;
    // Every case writes to the same target, so each one also has to replace what the one before
    // left.
    EXPECT_EQ(read_file(target), c.bytes) << c.data;
  }
  dialogs_.answer.reset();
  EXPECT_EQ(*save_base64_file("aGk=", "a.txt", dialogs_), (json{{"ok", true}, {"saved", false}}));
}

TEST_F(SaveDialogs, SaveBase64RefusesBeforeAskingWhere) {
  const size_t asked = dialogs_.saved.size();
  EXPECT_EQ(*save_base64_file("aGk", "a.txt", dialogs_),
            (json{{"ok", false},
                  {"errorKey", "saveBase64DecodeFailed"},
                  {"detail", "Invalid padding"},
                  {"error", "base64 decode failed: Invalid padding"}}));
  // 33 is the code of "!", which stands after two valid symbols.
  EXPECT_EQ((*save_base64_file("aG!k", "a.txt", dialogs_))["detail"],
            "Invalid symbol 33, offset 2.");
  // The limit applies to the length of the encoded text, and one character more is already
  // refused.
  EXPECT_EQ(*save_base64_file(std::string(kMaxSaveBase64Text + 1, 'A'), "a.txt", dialogs_),
            (json{{"ok", false},
                  {"errorKey", "saveBase64TooLarge"},
                  {"error", "文件过大（超过 50MB 限制）"}}));
  // None of the refusals above opened a dialog.
  EXPECT_EQ(dialogs_.saved.size(), asked);

  // The data is good this time, so the dialog is asked and the write itself fails.
  dialogs_.answer = dir_.path() / "no-folder" / "x.bin";
  auto failed = save_base64_file("aGk=", "x.bin", dialogs_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tolvane::files
