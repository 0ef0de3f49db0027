#pragma once

#include <filesystem>

namespace tolvane::platform {

// Makes the fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) append
// "[time stamp] PANIC: fatal signal NAME" to `log_path` before the default action ends the
// process. A handler may only make async-signal-safe calls, so the path and the local time's
// offset from UTC are taken now; calling again replaces them.
void install_crash_signal_log(const std::filesystem::path& log_path);

// A library may put its own handler over those later: JavaScriptCore does for SIGSEGV and SIGBUS
// when it makes its first virtual machine, and passes the faults that are not its own on to the
// handler it found, ours. Its handler is set up without SA_ONSTACK, so on a stack overflow the
// kernel finds no stack to run it on and ends the process with no line. This adds SA_ONSTACK to
// every such handler and leaves the rest of it (whose faults are whose) to the library. Cheap;
// call it after each point that may have set one up.
void keep_fatal_signal_handlers_on_spare_stack();

// Gives the calling thread its own spare stack for those handlers (once per thread, freed when the
// thread ends), so a stack overflow there is logged too. Every long-lived thread calls it first.
void use_alternate_signal_stack();

// Test-only: with `automation` on and TOLVANE_TEST_CRASH set to "worker-stack-overflow", starts
// a thread with its spare stack that recurses until its stack runs out, as a deeply nested value
// once did on a worker, so that an end-to-end run can look for the line in the launch log.
void crash_if_asked_for_tests(bool automation);

// Tells the handlers that the crash under way has been logged already, so the SIGABRT that
// follows a logged panic adds no second line.
void mark_crash_logged();

}  // namespace tolvane::platform
