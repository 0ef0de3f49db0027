#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

// The skills shipped with the app, copied into the gateway's default skill folder at every start.
namespace tolvane::skills {

using LogLine = std::function<void(std::string_view)>;

// Copies every shipped skill folder that `workspace/skills` in the OpenClaw home does not hold
// yet; one that is there is never touched. Reports to the launch log only, never fails.
void install_bundled_skills();

// The same from `bundle` (nothing: no shipped folder found), reporting to `log`.
void install_bundled_skills_from(const std::optional<std::filesystem::path>& bundle,
                                 const LogLine& log);

}  // namespace tolvane::skills
