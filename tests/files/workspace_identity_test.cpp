/*
 * Checks how a bold label's value is taken out of Markdown text, and how two workspace files are
 * joined into one JSON answer. The first test hands strings straight to the extractor. The fixture
 * test writes IDENTITY.md and USER.md into the workspace folder and compares what the reader
 * returns after each change, and the last test takes the home folder away to get the error form.
 */
#include "files/workspace_identity.hpp"

#include <gtest/gtest.h>

#include "support/gateway_home.hpp"

namespace tolvane::files {
namespace {

TEST(WorkspaceIdentity, ExtractsTheFirstFilledLabel) {
  struct Case {
    const char* text;
    const char* label;
    std::optional<std::string> value;
  };
  // A label whose value is blank, a placeholder or only a bracketed note is passed over and the
  // search goes on, so in the third case the third line wins and its own trailing note is cut,
  // leaving "Aria". Labels match by exact case, and a second label on the same line stays part of
  // the value.
  const Case cases[] = {
      {"- **Name:** Aria\n", "Name", "Aria"},
      {"**Name:** _(待定)_\n**Name:** _（待定）_\n**Name:** Aria", "Name", "Aria"},
      {"**Name:**\n**Name:** (a note)\n  **Name:**  Aria (the assistant)  \n", "Name", "Aria"},
      {"**name:** Aria\n", "Name", std::nullopt},
      {"- **Name:** Aria\r\n", "Name", "Aria"},
      {"text **Name:** Aria **Name:** Bea", "Name", "Aria **Name:** Bea"},
      {"\u3000**Name:** Aria\u3000\n", "Name", "Aria"},
      {"", "Name", std::nullopt},
      {"**What to call them:** Sam\n**Name:** Samuel\n", "What to call them", "Sam"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_bold_label(c.text, c.label), c.value) << c.text;
  }
}

class WorkspaceIdentityHome : public testing::GatewayHomeTest {
 protected:
  void write_workspace(const std::string& name, const std::string& text) {
    testing::write_file(openclaw_dir() / "workspace" / name, text);
  }
};

TEST_F(WorkspaceIdentityHome, ReadsBothFilesAndFallsBackToTheUsersName) {
  EXPECT_EQ(read_workspace_identity(),
            (nlohmann::json{{"ok", true}, {"aiName", nullptr}, {"userName", nullptr}}));
  write_workspace("IDENTITY.md", "# Identity\n- **Name:** Aria\n");
  write_workspace("USER.md", "- **What to call them:** Sam\n- **Name:** Samuel\n");
  EXPECT_EQ(read_workspace_identity(),
            (nlohmann::json{{"ok", true}, {"aiName", "Aria"}, {"userName", "Sam"}}));
  // The placeholder counts as unfilled, so the name comes from the line below it.
  write_workspace("USER.md", "- **What to call them:** _(待定)_\n- **Name:** Samuel\n");
  EXPECT_EQ(read_workspace_identity()["userName"], "Samuel");
  // Not UTF-8: as if absent.
  write_workspace("IDENTITY.md", "- **Name:** \xff\xfe\n");
  EXPECT_EQ(read_workspace_identity()["aiName"], nullptr);
}

TEST(WorkspaceIdentity, WithoutAHomeFolderAnswersTheError) {
  testing::ScopedAppPaths no_home([](platform::AppPaths& paths) { paths.home.reset(); });
  EXPECT_EQ(read_workspace_identity(),
            (nlohmann::json{{"ok", false}, {"error", "无法解析用户主目录"}}));
}

}  // namespace
}  // namespace tolvane::files
