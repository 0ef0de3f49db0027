#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "platform/file_dialog.hpp"
#include "platform/message_box.hpp"

// Stand-in dialogs for end-to-end runs, where nobody clicks a real one: a test writes one answer
// a line into a named pipe, and each dialog takes the next answer in order, waiting for it as
// long as a user would. A file dialog takes a path, or "cancel"; a message box "accept", or
// "dismiss" (anything else dismisses too).
namespace tolvane::platform {

// Names the pipe; read only while the automation switch is on.
inline constexpr const char* kDialogTestPipeEnv = "TOLVANE_TEST_DIALOGS_FIFO";

class PipeDialogs {
 public:
  virtual ~PipeDialogs() = default;
  virtual FileDialogBackend& files() = 0;
  virtual MessageBoxBackend& boxes() = 0;
};

// Says which dialog is waiting for its answer, e.g. "save_file image.png".
using DialogNote = std::function<void(std::string_view)>;

// Dialogs answered from the pipe at `pipe` (created, owner only, when missing). Refuses a path
// that is something other than a pipe of this user's own.
Result<std::unique_ptr<PipeDialogs>> open_pipe_dialogs(const std::filesystem::path& pipe,
                                                       DialogNote note = {});

// With `automation` on and the pipe named in the environment, answers every file dialog and
// message box from the pipe for the rest of the process. True when installed; without the
// switch or the variable nothing is touched.
Result<bool> install_dialog_test_driver(bool automation, DialogNote note = {});

}  // namespace tolvane::platform
