#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "common/result.hpp"

namespace tolvane::platform {

// The lines a test writes into a named pipe, handed one by one to `on_line` on a reader thread of
// their own (without the line feed; a trailing "\r" dropped). Lines longer than kMaxLine are
// dropped. Reading stops when the object is dropped.
class PipeLines {
 public:
  static constexpr size_t kMaxLine = 4096;

  // Creates the pipe (owner only) when missing. Refuses a path that is something other than a
  // pipe of this user that others may not write to: whoever writes there steers the app.
  // `what` names the pipe in errors ("the tray pipe").
  static Result<std::unique_ptr<PipeLines>> open(const std::filesystem::path& pipe,
                                                 std::string_view what,
                                                 std::function<void(std::string_view)> on_line);

  ~PipeLines();
  PipeLines(const PipeLines&) = delete;
  PipeLines& operator=(const PipeLines&) = delete;

 private:
  PipeLines(int pipe_fd, int keep_open_fd, int wake_read_fd, int wake_write_fd,
            std::function<void(std::string_view)> on_line);
  void read_lines();

  int pipe_fd_;
  int keep_open_fd_;
  int wake_read_fd_;
  int wake_write_fd_;
  std::function<void(std::string_view)> on_line_;
  std::thread reader_;
};

}  // namespace tolvane::platform
