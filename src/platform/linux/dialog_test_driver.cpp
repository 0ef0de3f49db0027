/*
 * Answers file and message dialogs from a pipe during automated runs. A dialog request reports
 * what was asked through the note, then blocks until a line is queued and takes that line as the
 * user's answer; the pipe's callback queues lines under a mutex and wakes the waiter.
 * install_dialog_test_driver() puts this in place only when automation is on and the environment
 * names a pipe, and otherwise returns false and leaves the backends as they were.
 */
#include "platform/dialog_test_driver.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "platform/linux/pipe_lines.hpp"

namespace tolvane::platform {
namespace {

class AnsweredDialogs final : public PipeDialogs,
                              private FileDialogBackend,
                              private MessageBoxBackend {
 public:
  explicit AnsweredDialogs(DialogNote note) : note_(std::move(note)) {}

  ~AnsweredDialogs() override {
    // Dropped first because its callback uses the queue, mutex and condition variable.
    lines_.reset();
    {
      std::lock_guard lock(mu_);
      // A dialog waiting on an empty queue wakes and gets an empty string, which path_answer()
      // reads as cancelled and show() as not accepted.
      closed_ = true;
    }
    arrived_.notify_all();
  }

  Status listen(const std::filesystem::path& pipe) {
    auto lines = PipeLines::open(pipe, "the dialog pipe", [this](std::string_view line) {
      {
        std::lock_guard lock(mu_);
        answers_.emplace_back(line);
      }
      arrived_.notify_all();
    });
    if (!lines) return lines.error();
    lines_ = std::move(lines.value());
    return {};
  }

  FileDialogBackend& files() override { return *this; }
  MessageBoxBackend& boxes() override { return *this; }

 private:
  std::optional<std::filesystem::path> open_file(const OpenFileRequest&) override {
    return path_answer("open_file");
  }
  std::optional<std::filesystem::path> save_file(const SaveFileRequest& request) override {
    return path_answer("save_file " + request.suggested_name);
  }
  std::optional<std::filesystem::path> pick_folder(const PickFolderRequest&) override {
    return path_answer("pick_folder");
  }
  bool show(const MessageBoxRequest& request) override {
    return next_answer("message_box " + request.title) == "accept";
  }

  std::optional<std::filesystem::path> path_answer(const std::string& asked) {
    std::string answer = next_answer(asked);
    // An empty line and "cancel" both mean no choice; other text becomes the path as it stands, so
    // "/tmp/a.txt" gives that path.
    if (answer.empty() || answer == "cancel") return std::nullopt;
    return std::filesystem::path(answer);
  }

  // One dialog at a time takes answers, in the order the dialogs came, as modal ones would.
  std::string next_answer(const std::string& asked) {
    // Held across the wait, so a second dialog is not even noted until the first has its answer.
    // The separate mu_ lets the callback go on queueing lines meanwhile.
    std::lock_guard turn(turn_);
    if (note_) note_(asked);
    std::unique_lock lock(mu_);
    // Lines that came before the dialog are still queued and answer it at once, even after
    // closing.
    arrived_.wait(lock, [this] { return closed_ || !answers_.empty(); });
    if (answers_.empty()) return {};
    std::string answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  DialogNote note_;
  std::mutex turn_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<std::string> answers_;
  bool closed_ = false;
  std::unique_ptr<PipeLines> lines_;
};

}  // namespace

Result<std::unique_ptr<PipeDialogs>> open_pipe_dialogs(const std::filesystem::path& pipe,
                                                       DialogNote note) {
  auto dialogs = std::make_unique<AnsweredDialogs>(std::move(note));
  if (auto listening = dialogs->listen(pipe); !listening) return listening.error();
  return std::unique_ptr<PipeDialogs>(std::move(dialogs));
}

Result<bool> install_dialog_test_driver(bool automation, DialogNote note) {
  if (!automation) return false;
  const char* named = std::getenv(kDialogTestPipeEnv);
  if (named == nullptr || *named == '\0') return false;
  auto opened = open_pipe_dialogs(named, std::move(note));
  if (!opened) return opened.error();
  // Kept for the rest of the process: a dialog may still wait on it while the app exits.
  PipeDialogs* dialogs = opened.value().release();
  set_file_dialogs_for_tests(&dialogs->files());
  set_message_boxes_for_tests(&dialogs->boxes());
  return true;
}

}  // namespace tolvane::platform
