#pragma once

#include <filesystem>

namespace tolvane::platform {

// Makes the fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) append
// "[time stamp] PANIC: fatal signal NAME" to `log_path` before the default action ends the
// process. A handler may only make async-signal-safe calls, so the path and the local time's
// offset from UTC are taken now; calling again replaces them.
void install_crash_signal_log(const std::filesystem::path& log_path);

// Gives the calling thread its own spare stack for those handlers (once per thread, freed when the
// thread ends), so a stack overflow there is logged too. Every long-lived thread calls it first.
void use_alternate_signal_stack();

// Tells the handlers that the crash under way has been logged already, so the SIGABRT that
// follows a logged panic adds no second line.
void mark_crash_logged();

}  // namespace tolvane::platform
