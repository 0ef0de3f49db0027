/*
 * Takes the real tray() through creation, a menu change, activation and a refused second creation.
 * The suite starts a GUI thread before the test and stops it afterwards. The menu handler collects
 * the chosen ids under a mutex, while the icon's file and folder are checked directly on disk.
 */
#include "platform/tray.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "config/window_icon.hpp"
#include "support/facility_fakes.hpp"
#include "support/facility_gui_thread.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

// Width and height from a PNG file's header chunk.
std::pair<int, int> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // 24 bytes reach just past the size: 8 of signature, 4 of chunk length, 4 of chunk type, then
  // width at offset 16 and height at 20.
  std::vector<unsigned char> head(24);
  in.read(reinterpret_cast<char*>(head.data()), 24);
  // A missing, short or foreign file gives {0, 0}, which no expected icon size equals.
  if (!in || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return {0, 0};
  auto be32 = [&](int at) {
    // PNG stores numbers with the high byte first, so bytes 0, 0, 0, 32 give 32.
    return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
  };
  return {be32(16), be32(20)};
}

class IndicatorTray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::start_gui_thread()) << "needs a display"; }
  static void TearDownTestSuite() { testing::stop_gui_thread(); }
};

// The icon lives for the whole process, so one case walks through its life.
TEST_F(IndicatorTray, CreatesTheIconAndServesItsMenu) {
  testing::TempFolder root("indicator_tray_test");
  auto icon = config::default_window_icon();
  TrayIconSpec spec{"tolvane-tray", "Tolvane",   icon.rgba,
                    icon.width,     icon.height, root.path() / "icons"};
  // The third field marks a separator, whose id and label are empty.
  const std::vector<TrayMenuItem> first = {{"show", "Show"}, {"", "", true}, {"quit", "Quit"}};
  std::mutex mu;
  std::vector<std::string> chosen;

  ASSERT_TRUE(tray().create(spec, first, [&](const std::string& id) {
    std::lock_guard lock(mu);
    chosen.push_back(id);
  }));
  EXPECT_TRUE(tray().exists());
  EXPECT_EQ(png_size(root.path() / "icons" / "tolvane-tray.png"), std::pair(32, 32));
  EXPECT_EQ(fs::status(root.path() / "icons").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(tray().menu(), first);

  const std::vector<TrayMenuItem> second = {
      {"show", "显示 Tolvane"}, {"new_chat", "新建对话"}, {"", "", true}, {"quit", "退出 Tolvane"}};
  ASSERT_TRUE(tray().set_menu(second));
  EXPECT_EQ(tray().menu(), second);

  // This id is only in the second menu, so success shows that set_menu replaced what activate
  // looks up.
  EXPECT_TRUE(tray().activate("new_chat"));
  EXPECT_TRUE(tray().activate("quit"));
  EXPECT_FALSE(tray().activate("missing"));
  {
    std::lock_guard lock(mu);
    // Checked without waiting: the handler must have run by the time activate returns, and the
    // unknown id must not have reached it.
    EXPECT_EQ(chosen, (std::vector<std::string>{"new_chat", "quit"}));
  }

  // One icon exists already, so a second create is an error.
  auto again = tray().create(spec, first, [](const std::string&) {});
  EXPECT_FALSE(again);
}

}  // namespace
}  // namespace tolvane::platform
