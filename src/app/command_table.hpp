#pragma once

#include <span>

#include "ipc/command.hpp"

namespace tolvane {

// Every command the page may call.
std::span<const CommandEntry> command_table();

}  // namespace tolvane
