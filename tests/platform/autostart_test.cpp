/*
 * Exercises starting at login through desktop entry files, with the config folder moved into a
 * temporary folder so that the user's own entries are not touched. One group of tests checks the
 * text: where the entry goes, what it holds, and how is_enabled reads it back. Another hands
 * entries to the real "gio launch" and looks for a marker file that the launched script writes.
 * The results have three outcomes that the tests keep apart: an error, a plain false and a plain
 * true.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.hpp"
#include "support/facility_fakes.hpp"
#include "support/facility_gui_thread.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedAppPaths;
using testing::TempFolder;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class XdgAutostart : public ::testing::Test {
 protected:
  TempFolder root_{"xdg_autostart_test"};
  // Must stay below root_, whose path it uses: members are built in the order of declaration and
  // destroyed in reverse.
  ScopedAppPaths config_{&platform::AppPaths::config_dir, root_.path() / "config"};
};

TEST_F(XdgAutostart, TheFolderFollowsTheConfigHome) {
  EXPECT_EQ(*autostart_dir(), root_.path() / "config" / "autostart");
  // Clearing config_dir on top of the fixture's override forces the path through the home folder's
  // .config.
  ScopedAppPaths home([&](platform::AppPaths& paths) {
    paths.home = root_.path() / "home";
    paths.config_dir = std::nullopt;
  });
  EXPECT_EQ(*autostart_dir(), root_.path() / "home" / ".config" / "autostart");
}

// The desktop reads the entry with its own parser: GLib's launcher must run exactly the program
// named, whatever its path holds.
TEST_F(XdgAutostart, TheExecLineRunsTheProgramWhateverItsPathHolds) {
  const char* names[] = {
      "plain",       "with space",          "quote \" and 'single'", "dollar $HOME and `tick`",
      "back\\slash", "semi;amp&pipe|star*",
  };
  int n = 0;
  for (const char* name : names) {
    fs::path dir = root_.path() / "bin" / name;
    fs::create_directories(dir);
    fs::path marker = root_.path() / ("ran-" + std::to_string(n));
    fs::path program = dir / "run me.sh";
    // The script writes its argument count. A count of 0 shows that the path reached the launcher
    // as one program name, with no part split off as an argument.
    std::ofstream(program) << "#!/bin/sh\necho \"$#\" > " << shell_quote(marker.string()) << "\n";
    fs::permissions(program, fs::perms::owner_all);

    fs::path entry = root_.path() / ("entry-" + std::to_string(n++) + ".desktop");
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Check\nExec="
                         << desktop_exec_value(program) << "\n";
    // The quoting here is for the shell that std::system starts, so that only the launcher
    // interprets the Exec line.
    std::string command = "gio launch " + shell_quote(entry.string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << name << ": " << read_all(entry);
    // The launcher can return before the script has run. The redirection also creates the marker
    // before echo fills it, so the wait is for the content and not for the file.
    EXPECT_TRUE(testing::wait_until([&] { return read_all(marker) == "0\n"; }))
        << name << ": " << read_all(entry);
  }
}

TEST(DesktopExecValue, EscapesFieldCodesAndTheFileFormat) {
  // GLib's launcher looks the program up before it expands "%%", so this one is checked by text.
  EXPECT_EQ(desktop_exec_value("/opt/100%/app"), "/opt/100%%/app");
}

TEST_F(XdgAutostart, EnablingWritesAnEntryForThisExecutable) {
  ASSERT_TRUE(autostart().enable("Tolvane"));
  fs::path entry = root_.path() / "config" / "autostart" / "Tolvane.desktop";
  std::string text = read_all(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Tolvane\n"), std::string::npos);
  // The line feed in front ties the match to the start of a line, so a longer key ending in "Exec"
  // would not pass.
  EXPECT_NE(text.find("\nExec=" + desktop_exec_value(*executable_path()) + "\n"),
            std::string::npos);
  EXPECT_TRUE(*autostart().is_enabled("Tolvane"));
  EXPECT_FALSE(*autostart().is_enabled("Other"));
}

TEST_F(XdgAutostart, AnEntryTheDesktopSwitchedOffCountsAsDisabled) {
  struct Case {
    const char* extra;
    bool enabled;
  };
  // Either key can switch the entry off, each with its own polarity: Hidden=true disables, and so
  // does X-GNOME-Autostart-enabled=false. With neither key the entry counts as enabled.
  const Case cases[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled=true\n", true},
  };
  fs::path dir = root_.path() / "config" / "autostart";
  fs::create_directories(dir);
  for (const Case& c : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // is_enabled opens the file. Opening it also truncates what the previous case wrote.
    std::ofstream(dir / "Tolvane.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tolvane\nExec=/bin/true\n"
        << c.extra;
    auto enabled = autostart().is_enabled("Tolvane");
    ASSERT_TRUE(enabled) << enabled.message();
    EXPECT_EQ(*enabled, c.enabled) << c.extra;
  }
  // Enabling again rewrites a switched-off entry.
  ASSERT_TRUE(autostart().enable("Tolvane"));
  EXPECT_TRUE(*autostart().is_enabled("Tolvane"));
}

TEST_F(XdgAutostart, AnEntryThatIsNotADesktopFileIsAnError) {
  fs::path dir = root_.path() / "config" / "autostart";
  fs::create_directories(dir);
  std::ofstream(dir / "Tolvane.desktop") << "\x01 not a key file";
  // The result itself is tested here, without a dereference: an unreadable entry must be reported
  // as an error and not as "disabled".
  EXPECT_FALSE(autostart().is_enabled("Tolvane"));
}

TEST_F(XdgAutostart, DisablingRemovesTheEntryAndToleratesNone) {
  ASSERT_TRUE(autostart().enable("Tolvane"));
  ASSERT_TRUE(autostart().disable("Tolvane"));
  EXPECT_FALSE(fs::exists(root_.path() / "config" / "autostart" / "Tolvane.desktop"));
  // A missing entry is a valid answer of false, unlike the broken one above, and disabling a
  // second time still succeeds.
  EXPECT_FALSE(*autostart().is_enabled("Tolvane"));
  EXPECT_TRUE(autostart().disable("Tolvane"));
}

TEST_F(XdgAutostart, NamesThatWouldLeaveTheFolderAreRefused) {
  // The name becomes a file name, as "Tolvane" becomes "Tolvane.desktop", so an empty name, the
  // dot names and names with a slash must all fail.
  for (const char* name : {"", ".", "..", "../Tolvane", "a/b"}) {
    EXPECT_FALSE(autostart().enable(name)) << name;
  }
  EXPECT_FALSE(fs::exists(root_.path() / "Tolvane.desktop"));
}

}  // namespace
}  // namespace tolvane::platform
