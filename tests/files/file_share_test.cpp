/*
 * Checks the ways a local file is handed on to other programs: as share text on the clipboard, as
 * a file shown in the file manager with its path copied, and through the dialog that offers the
 * LibreOffice download. Fakes and recording lambdas stand in for the clipboard, the file manager,
 * the message box and the browser. The tests that use them compare the returned JSON and the
 * recorded calls, so a step that must not happen shows as an unchanged count. A refusal takes one
 * of two shapes: an answer with "ok" false, or a failed result that carries a message.
 */
#include "files/file_share.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/libreoffice_dialog.hpp"
#include "files/office_convert.hpp"
#include "support/call_command.hpp"
#include "support/env.hpp"
#include "support/facility_fakes.hpp"
#include "support/fake_app.hpp"
#include "support/test_files.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ShareText, ThreeLinesOfNamePathAndAddress) {
  // The space tells the last two lines apart: the path keeps it, while the address has %20 in its
  // place.
  const fs::path file = "/tmp/docs/Q3 report.pdf";
  const std::string tail = "/tmp/docs/Q3 report.pdf\nfile:///tmp/docs/Q3%20report.pdf";
  struct Case {
    std::optional<std::string> label;
    bool english;
    std::string text;
  };
  // A label that is absent, empty or nothing but white space gives way to the file name; U+3000,
  // the ideographic space, counts as white space too. A label with text is trimmed and takes the
  // place of the name, so "  季度报告 " gives "季度报告". The english flag changes the word before the
  // path and nothing else.
  const Case cases[] = {
      {std::nullopt, true, "Q3 report.pdf\nPath: " + tail},
      {"", true, "Q3 report.pdf\nPath: " + tail},
      {" \t\u3000", true, "Q3 report.pdf\nPath: " + tail},
      {"  季度报告 ", false, "季度报告\n路径： " + tail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(share_text(file, c.label, c.english), c.text) << c.label.value_or("(none)");
  }
  // A name that is not UTF-8 is "file"; the path shows U+FFFD, the address the escaped byte.
  EXPECT_EQ(share_text("/tmp/\xFF.txt", std::nullopt, true),
            "file\nPath: /tmp/\xEF\xBF\xBD.txt\nfile:///tmp/%FF.txt");
}

TEST(ShareText, TheCommandPutsItOnTheClipboard) {
  testing::TempFolder dir("file_share_test");
  testing::write_file(dir.path() / "a.md", "# a");
  const std::string url = "file://" + dir.path().string() + "/a.md";
  testing::FakeClipboard clipboard;
  testing::ScopedClipboard scoped(clipboard);
  testing::FakeApp app;
  // Null and blank labels must act like the missing one in the call after the loop, so the three
  // calls leave three texts of the same form.
  for (const json& label : {json(nullptr), json("  ")}) {
    json args = {{"fileUrl", url}, {"label", label}};
    EXPECT_EQ(*testing::call_command("shell_copy_local_file_for_share", args, app),
              (json{{"ok", true}}));
  }
  EXPECT_EQ(*testing::call_command("shell_copy_local_file_for_share", {{"fileUrl", url}}, app),
            (json{{"ok", true}}));
  ASSERT_EQ(clipboard.texts.size(), 3u);
  for (const std::string& text : clipboard.texts) {
    // Two newlines make three lines with none trailing. The word before the path is not compared,
    // so the check holds in either language.
    EXPECT_TRUE(text.starts_with("a.md\n")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  }
  EXPECT_EQ(*testing::call_command("shell_copy_local_file_for_share", {{"fileUrl", "x.txt"}}, app),
            (json{{"ok", false}, {"error", "无效的 URL"}}));
  // Unlike the bad URL above, which is an "ok" false answer, a clipboard that refuses makes the
  // command itself fail, with the clipboard's message unchanged.
  clipboard.refuse = true;
  auto refused = testing::call_command("shell_copy_local_file_for_share", {{"fileUrl", url}}, app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "no clipboard here");
}

TEST(PrepareEmail, ShowsTheFileThenPutsItsPathOnTheClipboard) {
  testing::TempFolder dir("file_share_test");
  testing::write_file(dir.path() / "a b.txt", "x");
  const fs::path file = dir.path() / "a b.txt";
  const std::string url = "file://" + dir.path().string() + "/a%20b.txt";
  std::vector<std::string> clipboard;
  auto copy = [&](std::string_view text) -> Status {
    clipboard.emplace_back(text);
    return {};
  };
  std::vector<fs::path> revealed;
  // Builds a reveal callback that notes the path and gives a fixed outcome. The outcome is
  // captured by copy because the parameter is gone by the time the inner lambda runs.
  auto reveal_with = [&](Result<platform::RevealOutcome> outcome) {
    return [&, outcome](const fs::path& path) {
      revealed.push_back(path);
      return outcome;
    };
  };

  // The %20 of the URL must be decoded before either callback sees the path: both are compared
  // with the name "a b.txt".
  EXPECT_EQ(*prepare_email_with_file(url, reveal_with(platform::RevealOutcome::Asked), copy),
            (json{{"ok", true}}));
  EXPECT_EQ(revealed, std::vector<fs::path>{file});
  EXPECT_EQ(clipboard, std::vector<std::string>{file.string()});

  // Without a file manager the page is told so, and the clipboard is left alone.
  auto none =
      prepare_email_with_file(url, reveal_with(platform::RevealOutcome::NoFileManager), copy);
  // A missing file manager is a successful result whose JSON says "ok" false. Its text has to hold
  // the path, since the user gets it from nowhere else here.
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["ok"], false);
  EXPECT_EQ((*none)["errorKey"], "emailPrepareUnsupported");
  EXPECT_NE((*none)["error"].get<std::string>().find(file.string()), std::string::npos);
  auto refused = prepare_email_with_file(url, reveal_with(make_error("not this folder")), copy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "not this folder");
  // Still the one text of the first call: neither the missing file manager nor the failed reveal
  // may reach the copy step.
  EXPECT_EQ(clipboard.size(), 1u);

  EXPECT_EQ(*prepare_email_with_file("file://server/share/a.txt",
                                     reveal_with(platform::RevealOutcome::Asked), copy),
            (json{{"ok", false}, {"error", "无法解析为本地路径"}}));
  // Three calls came before the server URL, so that URL was refused without a reveal.
  EXPECT_EQ(revealed.size(), 3u);
}

TEST(LibreOfficeInstallDialog, ShowsThePartsTextsAndOpensTheDownloadPageOnAccept) {
  testing::FakeMessageBoxes boxes;
  std::vector<std::string> opened;
  Status open_result;
  // Returns open_result through a reference, so the assignment further down changes what later
  // calls get.
  auto open = [&](std::string_view uri) {
    opened.emplace_back(uri);
    return open_result;
  };
  EXPECT_EQ(show_libre_office_install_dialog(boxes, open), (json{{"openedDownload", false}}));
  EXPECT_TRUE(opened.empty());
  ASSERT_EQ(boxes.shown.size(), 1u);
  const platform::MessageBoxRequest& box = boxes.shown[0];
  EXPECT_EQ(box.icon, platform::MessageIcon::Info);
  EXPECT_EQ(box.title, "需要 LibreOffice");
  EXPECT_EQ(
      box.text,
      "在应用内预览 Word / Excel / PowerPoint 需本机安装 LibreOffice（免费开源）。\n\n"
      "点击「打开下载页」将在浏览器中打开官网。安装后若仍无法预览，请重启本应用或设置环境变量 "
      "LIBREOFFICE_PATH 指向 soffice.exe。\n\n"
      "若已安装 Microsoft Office 或 WPS，可使用「用系统应用打开」，无需 LibreOffice。");
  EXPECT_EQ(box.accept_label, "打开下载页");
  EXPECT_EQ(box.dismiss_label, "稍后");

  boxes.accept = true;
  EXPECT_EQ(show_libre_office_install_dialog(boxes, open), (json{{"openedDownload", true}}));
  // A page that cannot be opened is no failure of the dialog.
  open_result = make_error("no browser");
  EXPECT_EQ(show_libre_office_install_dialog(boxes, open), (json{{"openedDownload", true}}));
  // Two accepted dialogs make two openings, the failed one included; the dismissed dialog added
  // none.
  EXPECT_EQ(opened, (std::vector<std::string>(2, std::string(kLibreOfficeDownloadPage))));
}

}  // namespace
}  // namespace tolvane::files
