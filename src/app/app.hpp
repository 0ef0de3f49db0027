#pragma once

#include <functional>
#include <string_view>

namespace tolvane {

// Starts the application and runs it until it quits; returns the exit code.
// Fatal start-up errors end the process with exit code 101.
int run(int argc, char** argv);

}  // namespace tolvane
