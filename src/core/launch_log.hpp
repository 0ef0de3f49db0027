#pragma once

#include <filesystem>
#include <source_location>
#include <string_view>

namespace tolvane {

// `tolvane-launch.log` in a folder of this user's alone: $XDG_RUNTIME_DIR, else `tolvane` in the
// cache folder (made 0700 by init_launch_log), the temporary folder only when neither is known.
// A fixed name in the shared /tmp could be taken first by another user. Looked up on every call.
std::filesystem::path launch_log_path();

// Appends "[local time stamp] message" and a line end. Callable from any thread at any time;
// never fails and never reports a failure.
void append_launch_log(std::string_view message);

// Writes the header lines of a run and installs the panic hook: uncaught exceptions,
// std::terminate and fatal signals leave a "PANIC: " line before the default handling runs.
void init_launch_log();

// Logs "PANIC: panicked at {file}:{line}:{column}:" with `message` on the next line, repeats
// the report on standard error and aborts. For checks of our own that must never fail.
[[noreturn]] void panic_with(std::string_view message,
                             std::source_location location = std::source_location::current());

}  // namespace tolvane
