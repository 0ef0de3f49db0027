#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.hpp"

// A child's pipes and exit, waited for on an I/O runtime: no thread is held while the child runs.
namespace tolvane::platform {

// Reads `fd` (owned from now on) to its end, whatever it holds, so the child never blocks on a
// full pipe. Each line goes to `on_line` as it arrives, in order: without its line feed and a
// carriage return right before it, invalid UTF-8 replaced by U+FFFD, empty lines kept, a last
// line without a line feed kept. `on_end` runs once after the last line (end or read error).
void read_pipe_lines(boost::asio::any_io_executor io, int fd,
                     std::function<void(std::string)> on_line, std::function<void()> on_end);

// Writes `bytes` to `fd` (owned from now on) `times` times, waiting `pause` after each write,
// then closes it. A failed write (the reader has gone) closes it at once.
void feed_pipe(boost::asio::any_io_executor io, int fd, std::string bytes, int times,
               std::chrono::milliseconds pause);

// Asks the child's process group to end (SIGTERM), or ends it at once (SIGKILL).
void end_child_group(ChildProcess& child, bool at_once);

// The exit code a caller reports: the code, or 128 + the signal that ended it.
int exit_code_of(const ExitStatus& status);

}  // namespace tolvane::platform
