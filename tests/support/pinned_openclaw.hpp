#pragma once

#include <stdio.h>

#include <array>
#include <filesystem>
#include <string>

// The pinned gateway tool in .cache/gateway, run as a real peer with a HOME of the test's own.
namespace tolvane::testing {

inline const std::filesystem::path kPinnedOpenclawScript =
    std::filesystem::path(TOLVANE_SOURCE_DIR) / ".cache/gateway/node_modules/openclaw/openclaw.mjs";
inline const std::filesystem::path kPinnedNode =
    std::filesystem::path(TOLVANE_SOURCE_DIR) / "tools/node/bin/node";

inline bool pinned_openclaw_present() {
  return std::filesystem::exists(kPinnedOpenclawScript) && std::filesystem::exists(kPinnedNode);
}

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs the tool with fixed arguments (no outside input reaches the command line), stdout and
// stderr together.
inline ToolRun run_pinned_openclaw(const std::filesystem::path& home,
                                   const std::string& arguments) {
  const std::string command =
      "HOME='" + home.string() +
      "' OPENCLAW_DISABLE_BONJOUR=1 DO_NOT_TRACK=1 OPENCLAW_NO_AUTO_UPDATE=1 '" +
      kPinnedNode.string() + "' '" + kPinnedOpenclawScript.string() + "' " + arguments +
      " 2>&1 </dev/null";
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    run.output.append(buffer.data(), n);
  run.status = ::pclose(pipe);
  return run;
}

}  // namespace tolvane::testing
