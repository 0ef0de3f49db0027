/*
 * Checks the JSON answer that the preview gives for a local file: its kind and MIME type, its
 * base64 content, the size limits and the failure texts. The fixture writes the files and passes
 * in a fake converter, so Office files are previewed without LibreOffice. That converter notes the
 * paths it was asked for, which shows which files were sent to conversion. Failures are expected
 * as answers with "ok" false, not as errors thrown at the caller.
 */
#include "files/local_preview.hpp"

#include <gtest/gtest.h>

#include "common/encoding.hpp"
#include "support/env.hpp"
#include "support/test_files.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

class LocalPreview : public ::testing::Test {
 protected:
  testing::TempFolder dir{"tolvane-preview"};
  std::vector<fs::path> converted;

  // Puts the name into the URL unescaped, so it must not contain characters such as %, # or ?.
  std::string url_of(const std::string& name, const std::string& bytes) {
    testing::write_file(dir.path() / name, bytes);
    return "file://" + (dir.path() / name).string();
  }
  nlohmann::json preview(const std::string& url) {
    // The name broken.xlsx picks the failing conversion; other sources get fixed bytes that begin
    // like a PDF.
    return preview_local_file(url, [this](const fs::path& source) -> Result<std::string> {
      converted.push_back(source);
      if (source.filename() == "broken.xlsx") return make_error("LibreOffice 转换失败（退出码 1）");
      return std::string("%PDF-converted");
    });
  }
};

TEST_F(LocalPreview, DecidesTheKindByTheExtension) {
  struct Case {
    const char* name;
    const char* mime;  // null: unsupported
    const char* kind;
  };
  // Extensions are compared without case. Dockerfile and Containerfile are known by their whole
  // name, while Makefile is not. ".md" needs care: std::filesystem sees a name with a leading dot
  // and no extension there, yet it must count as Markdown. An Office file is reported as the PDF
  // it was turned into.
  const Case cases[] = {
      {"REPORT.PDF", "application/pdf", "pdf"},
      {"notes.MD", "text/markdown;charset=utf-8", "markdown"},
      {"a.mkd", "text/markdown;charset=utf-8", "markdown"},
      {"Dockerfile", "text/plain;charset=utf-8", "text"},
      {"CONTAINERFILE", "text/plain;charset=utf-8", "text"},
      {"main.rs", "text/plain;charset=utf-8", "text"},
      {"logo.svg", "image/svg+xml", "image"},
      {"photo.JPG", "image/jpeg", "image"},
      {"favicon.ico", "image/x-icon", "image"},
      {"page.htm", "text/html;charset=utf-8", "html"},
      {"Q3.XLSX", "application/pdf", "pdf"},
      {"Makefile", nullptr, nullptr},
      {"archive.zip", nullptr, nullptr},
      {".md", "text/markdown;charset=utf-8", "markdown"},
  };
  for (const Case& c : cases) {
    // The content is the same for all names, so the kind cannot come from the bytes.
    auto answer = preview(url_of(c.name, "content"));
    if (c.mime == nullptr) {
      EXPECT_EQ(answer, (nlohmann::json{{"ok", false},
                                        {"error",
                                         "不支持的文件类型（图片、PDF、Office、Markdown、"
                                         "HTML、纯文本与常见源码）"}}))
          << c.name;
      continue;
    }
    EXPECT_EQ(answer["ok"], true) << c.name;
    EXPECT_EQ(answer["mimeType"], c.mime) << c.name;
    EXPECT_EQ(answer["displayKind"], c.kind) << c.name;
  }
  // Over the whole table, the spreadsheet alone went to the converter.
  EXPECT_EQ(converted, std::vector<fs::path>{dir.path() / "Q3.XLSX"});
  // The length of 6 is needed because the bytes hold a NUL, at which a plain literal would be cut
  // off after "%PDF".
  auto pdf = preview(url_of("REPORT.PDF", std::string("%PDF\0\xff", 6)));
  EXPECT_EQ(pdf["base64"], base64_encode(std::vector<unsigned char>{'%', 'P', 'D', 'F', 0, 0xff}));
}

TEST_F(LocalPreview, TextAndHtmlStopAtTwoMebibytes) {
  // The limit itself is still allowed; one byte more is refused, with a text of its own for each
  // of the two kinds.
  const std::string at_limit(kPreviewTextLimit, 'a');
  for (const char* name : {"big.txt", "big.html"}) {
    EXPECT_EQ(preview(url_of(name, at_limit))["ok"], true) << name;
  }
  EXPECT_EQ(preview(url_of("big.txt", at_limit + "a"))["error"],
            "文本文件过大（>2MB），请使用外部编辑器打开");
  EXPECT_EQ(preview(url_of("big.html", at_limit + "a"))["error"],
            "HTML 文件过大（>2MB），请使用外部浏览器打开");
}

TEST_F(LocalPreview, FailuresAreAnswersNeverErrors) {
  EXPECT_EQ(preview("x.txt"), (nlohmann::json{{"ok", false}, {"error", "无效的 URL"}}));
  EXPECT_EQ(preview("file://" + dir.path().string())["error"], "路径不存在或不是文件");
  EXPECT_EQ(preview(url_of("broken.xlsx", "x"))["error"], "LibreOffice 转换失败（退出码 1）");
  // A file past the bridge's reach is refused before it is read.
  const fs::path huge = dir.path() / "huge.png";
  testing::write_file(huge, "");
  // Growing an empty file gives it the size without a string of that length in memory. The .png
  // name keeps the smaller text limit out of the case.
  fs::resize_file(huge, kPreviewFileLimit + 1);
  EXPECT_EQ(preview("file://" + huge.string())["ok"], false);
}

}  // namespace
}  // namespace tolvane::files
