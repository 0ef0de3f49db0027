/*
 * Checks how a pasted attachment is decoded, named and stored in the workspace's ".attachments"
 * folder. The extension comes from the given file name, the rest of the name from an id source
 * that tests replace with a fixed list, which makes name clashes repeatable. The storing tests
 * work in a throwaway home and read the file back from disk. The last test goes through the
 * command, with real ids and the path of a fake home.
 */
#include "files/chat_attachment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "common/encoding.hpp"
#include "support/call_command.hpp"
#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/fake_openclaw.hpp"
#include "support/test_files.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using namespace std::string_literals;

TEST(ChatAttachment, KeepsTheExtensionOfTheLastComponentOrFallsBackToPng) {
  struct Case {
    std::string name;
    std::string extension;
  };
  // Both kinds of slash separate components, so "x.gif\evil" has "evil" as its last one and gets
  // png. A control character or invalid UTF-8 in the extension also leads to png, while other
  // scripts are kept. Case is kept too: "JPG" stays "JPG".
  const Case cases[] = {
      {"photo.JPG", "JPG"},
      {"  shot.webp \n", "webp"},
      {"archive.tar.gz", "gz"},
      {"photo", "png"},
      {".png", "png"},
      {"photo.", "png"},
      {"", "png"},
      {"dir/x.gif", "gif"},
      {"a\\b.gif", "gif"},
      {"C:\\Users\\me\\Pictures\\cat.jpeg", "jpeg"},
      {"x.gif\\evil", "png"},
      {"x.gif/..", "png"},
      {"x.p\x01g", "png"},
      {"x.pn\ng", "png"},
      {"x.p\xC2\x85g", "png"},  // U+0085, a C1 control
      {"x.\xFF", "png"},
      {"x.图片", "图片"},
  };
  for (const Case& c : cases) EXPECT_EQ(attachment_extension(c.name), c.extension) << c.name;
}

class SaveChatAttachment : public ::testing::Test {
 protected:
  // Hands out the given ids in order.
  AttachmentIds ids(std::vector<std::string> list) {
    // The returned function owns its list and position, which carry over from call to call. Once
    // the list is used up it gives an error, so a save that asks for more ids than the test
    // foresaw fails and doesn't go on.
    return [list = std::move(list), next = size_t{0}]() mutable -> Result<std::string> {
      if (next == list.size()) return make_error("out of ids");
      return list[next++];
    };
  }
  fs::path folder() const { return home_.path() / "workspace" / ".attachments"; }

  testing::TempFolder home_{"chat_attachment_test"};
};

TEST_F(SaveChatAttachment, StoresTheBytesUnderAFreshNameNotWritableByOthers) {
  // The s suffix keeps all 11 bytes; without it the string would end at the NUL after the first 8.
  const std::string bytes = "\x89PNG\r\n\x1a\n\0\x01\x02"s;
  const std::string data =
      base64_encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  auto path =
      save_chat_attachment(home_.path(), "  " + data + "\n", "photo.JPG", ids({"0a1b2c3d"}));
  ASSERT_TRUE(path) << path.message();
  EXPECT_EQ(*path, folder() / "paste-0a1b2c3d.JPG");
  EXPECT_EQ(read_file(*path), bytes);
  struct stat info {};
  ASSERT_EQ(stat(path->c_str(), &info), 0);
  // Only the write bits of group and others are looked at; the rest of the mode is left open.
  EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u);
}

// Another attachment, or a link planted under the next name, is never written through.
TEST_F(SaveChatAttachment, ATakenNameGetsAFreshIdAndNothingIsReplaced) {
  fs::create_directories(folder());
  testing::write_file(folder() / "paste-aaaaaaaa.png", "earlier attachment");
  const fs::path elsewhere = home_.path() / "elsewhere.txt";
  // The link's target doesn't exist, so a check that follows links would take this name for free.
  fs::create_symlink(elsewhere, folder() / "paste-bbbbbbbb.png");
  auto path =
      save_chat_attachment(home_.path(), "aGk=", "", ids({"aaaaaaaa", "bbbbbbbb", "cccccccc"}));
  ASSERT_TRUE(path) << path.message();
  EXPECT_EQ(*path, folder() / "paste-cccccccc.png");
  EXPECT_EQ(read_file(*path), "hi");
  EXPECT_EQ(read_file(folder() / "paste-aaaaaaaa.png"), "earlier attachment");
  // Would exist if the bytes had been written through the link.
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(SaveChatAttachment, FailuresCarryTheirTexts) {
  // Wrapped base64 is whole here only at its ends; the folder stays made.
  const std::string wrapped = std::string(76, 'A') + "\r\n" + "AAAA";
  auto bad = save_chat_attachment(home_.path(), wrapped, "a.png", ids({"00000000"}));
  ASSERT_FALSE(bad);
  // The decoder names the byte and its position: 13 is the carriage return, and 76 symbols come
  // before it.
  EXPECT_EQ(bad.message(), "Invalid base64: Invalid symbol 13, offset 76.");
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(fs::is_empty(folder()));

  // Three symbols where four are needed: the closing "=" is missing.
  auto padding = save_chat_attachment(home_.path(), "aGk", "a.png", ids({"00000000"}));
  EXPECT_EQ(padding.message(), "Invalid base64: Invalid padding");

  testing::TempFolder other("chat_attachment_test");
  // A plain file called "workspace" stands where the parent folder should be, so the attachments
  // folder can't be made.
  testing::write_file(other.path() / "workspace", "a file where the folder goes");
  auto no_folder = save_chat_attachment(other.path(), "aGk=", "a.png", ids({"00000000"}));
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.message().starts_with("Failed to create attachments dir: "))
      << no_folder.message();
}

TEST(SaveChatAttachmentCommand, AnswersThePathInTheOpenClawWorkspace) {
  testing::FakeOpenclawHome home;
  testing::FakeApp app;
  auto answer = testing::call_command("save_chat_attachment",
                                      {{"base64Data", "aGk="}, {"fileName", "clip.gif"}}, app);
  ASSERT_TRUE(answer) << answer.message();
  EXPECT_EQ((*answer)["ok"], true);
  const fs::path path = (*answer)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), home.openclaw_dir() / "workspace" / ".attachments");
  // The id differs from run to run, so only its form is checked: eight lower-case hex digits.
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("paste-[0-9a-f]{8}\\.gif")))
      << path;
  EXPECT_EQ(read_file(path), "hi");
}

}  // namespace
}  // namespace tolvane::files
