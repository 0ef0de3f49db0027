#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/openclaw_discovery.hpp"

// How the gateway runtime starts the `openclaw` tool; shared by the runner and the gateway start.
namespace tolvane {

struct OpenclawLaunch {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path working_dir;  // empty: the application's own
};

// The Node.js form when the executable is an npm shim whose package script exists and a `node`
// is found (`node <script> args...` in the script's folder), else the executable itself.
// `executable` is already trimmed.
OpenclawLaunch plan_openclaw_launch(std::string_view executable, std::vector<std::string> args,
                                    const BinFolders& folders = {});

}  // namespace tolvane
