/*
 * Checks dialogs that take their answers from a named pipe, so that a test can run without anyone
 * clicking. The answer helper writes lines into the pipe, each dialog call takes the next line and
 * interprets it for its kind, and the note callback records what was asked. File and message
 * dialogs share one queue of lines, so the order of calls must match the order of answers. The
 * last test covers when the driver is installed behind the process-wide file_dialogs and
 * message_boxes.
 */
#include "platform/dialog_test_driver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/env.hpp"
#include "support/test_files.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

// Writes as the end-to-end helper does: open, write, close.
void answer(const fs::path& pipe, std::string_view text) {
  // Opening a pipe for writing normally waits for a reader. With O_NONBLOCK it fails at once when
  // nobody reads, which turns a missing reader into a test failure instead of a hang.
  int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "nobody reads " << pipe;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

struct Notes {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> said;
  // The callback holds a pointer to this object, so Notes must outlive the dialogs that use it;
  // the test therefore declares it first.
  DialogNote note() {
    return [this](std::string_view asked) {
      {
        std::lock_guard lock(mu);
        said.emplace_back(asked);
      }
      changed.notify_all();
    };
  }
  // Whether `count` dialogs have asked within a generous bound.
  bool wait_for(size_t count) {
    std::unique_lock lock(mu);
    // The condition is checked before the first wait too, so a dialog that asked earlier is not
    // missed.
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return said.size() >= count; });
  }
};

TEST(DialogTestDriver, EachDialogTakesTheNextAnswerInOrder) {
  testing::TempFolder root("dialog_driver_test");
  const fs::path pipe = root.path() / "dialogs";
  Notes notes;
  auto dialogs = open_pipe_dialogs(pipe, notes.note());
  ASSERT_TRUE(dialogs) << dialogs.message();
  FileDialogBackend& files = (*dialogs)->files();
  MessageBoxBackend& boxes = (*dialogs)->boxes();

  // Answers written before the dialogs come wait for them; a line may arrive in pieces.
  answer(pipe, "cancel\n/tmp/saved copy.txt\r\naccept\ndis");
  // The pieces "dis" and "miss" join into one line, so six answers are queued: cancel, a path
  // whose carriage return is dropped, accept, dismiss, yes, and a folder. The six calls below use
  // them up in that order.
  answer(pipe, "miss\nyes\n/home/u/folder\n");
  EXPECT_EQ(files.open_file({}), std::nullopt);
  EXPECT_EQ(files.save_file({.suggested_name = "report.pdf"}), fs::path("/tmp/saved copy.txt"));
  EXPECT_TRUE(boxes.show({.title = "需要 LibreOffice"}));
  EXPECT_FALSE(boxes.show({}));
  EXPECT_FALSE(boxes.show({}));  // anything but "accept" dismisses
  EXPECT_EQ(files.pick_folder({}), fs::path("/home/u/folder"));

  // A dialog with no answer yet waits for one, however long it takes.
  auto waiting = std::async(std::launch::async, [&] { return files.save_file({}); });
  // Six dialogs have asked so far, so a count of seven means the new one has asked. Only then is
  // its answer written, which makes it truly wait.
  ASSERT_TRUE(notes.wait_for(7));
  answer(pipe, "/tmp/late.png\n");
  EXPECT_EQ(waiting.get(), fs::path("/tmp/late.png"));
  std::lock_guard lock(notes.mu);
  EXPECT_EQ(notes.said, (std::vector<std::string>{"open_file", "save_file report.pdf",
                                                  "message_box 需要 LibreOffice", "message_box ",
                                                  "message_box ", "pick_folder", "save_file "}));
}

TEST(DialogTestDriver, RefusesAFileThatIsNoPipe) {
  testing::TempFolder root("dialog_driver_test");
  const fs::path plain = root.path() / "plain";
  // The content would be a valid answer for a file dialog, so the refusal must come from the kind
  // of file and not from what it holds.
  std::ofstream(plain) << "/etc/passwd\n";
  auto dialogs = open_pipe_dialogs(plain);
  ASSERT_FALSE(dialogs);
  EXPECT_EQ(dialogs.message(), "the dialog pipe is not a pipe of this user's own");
}

TEST(DialogTestDriver, InstalledOnlyWithTheAutomationSwitchAndThePipeNamed) {
  testing::TempFolder root("dialog_driver_test");
  const fs::path pipe = root.path() / "dialogs";
  struct Case {
    bool automation;
    std::optional<std::string> pipe_env;
    bool installed;
  };
  // Both conditions are needed, and an empty variable counts as unset. The installing case comes
  // last: the pipe must not exist after the earlier ones, and the dialogs below need the driver in
  // place.
  const Case cases[] = {
      {false, pipe.string(), false},
      {true, std::nullopt, false},
      {true, "", false},
      {true, pipe.string(), true},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv pipe_env(kDialogTestPipeEnv, c.pipe_env);
    auto installed = install_dialog_test_driver(c.automation);
    ASSERT_TRUE(installed) << installed.message();
    EXPECT_EQ(*installed, c.installed) << c.automation << " " << c.pipe_env.value_or("(unset)");
    EXPECT_EQ(fs::exists(pipe), c.installed);
  }
  // Both kinds of dialog now read the pipe.
  answer(pipe, "/tmp/a.txt\naccept\n");
  EXPECT_EQ(file_dialogs().open_file({}), fs::path("/tmp/a.txt"));
  EXPECT_TRUE(message_boxes().show({}));
  // The backends are shared by the whole process, so they are reset before other tests can use
  // them.
  set_file_dialogs_for_tests(nullptr);
  set_message_boxes_for_tests(nullptr);
}

}  // namespace
}  // namespace tolvane::platform
