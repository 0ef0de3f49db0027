#pragma once

#include <filesystem>
#include <memory>

#include "common/result.hpp"
#include "platform/tray.hpp"

// A stand-in tray for end-to-end runs, where no desktop tray host shows a menu to click: a test
// writes lines such as "click new_chat" into a named pipe, and each chosen item reaches the
// tray's menu handler on the GUI thread, as a click on the real menu would.
namespace tolvane::platform {

// Names the pipe; read only while the automation switch is on.
inline constexpr const char* kTrayTestPipeEnv = "TOLVANE_TEST_TRAY_FIFO";

// A tray backend fed by the named pipe at `pipe` (created, owner only, when missing). Refuses a
// path that is something other than a pipe of this user. Reading stops when the backend is
// dropped.
Result<std::unique_ptr<TrayBackend>> open_pipe_tray(const std::filesystem::path& pipe);

// With `automation` on and the pipe named in the environment, installs a pipe tray for the
// rest of the process in place of the real one. True when installed; without the switch or
// the variable nothing is touched.
Result<bool> install_tray_test_driver(bool automation);

}  // namespace tolvane::platform
