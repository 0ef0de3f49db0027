#pragma once

#include <functional>
#include <string_view>

namespace tolvane {

// Starts the application and runs it until it quits; returns the exit code.
// Fatal start-up errors end the process with exit code 101.
int run(int argc, char** argv);

// A switch such as TOLVANE_HTTP_LOOPBACK is on for exactly "1" or any casing
// of "true"; the value is not trimmed.
bool env_switch_on(const char* name);
bool switch_value_on(std::string_view value);

}  // namespace tolvane
