#pragma once

#include <chrono>
#include <functional>

// The GTK event loop on a thread of its own, as the application runs it, so that code under test
// may post to it and wait. One per process; started on first use.
namespace tolvane::testing {

// False when there is no display to open.
bool start_gui_thread();

// Ends the loop so that another suite may drive GTK itself.
void stop_gui_thread();

// Polls `done` until it holds or `limit` passes; true when it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tolvane::testing
