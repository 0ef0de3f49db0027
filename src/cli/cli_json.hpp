#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "gateway/openclaw_runner.hpp"

// Reading the `openclaw` tool's JSON out of its output, and the skill registry's credentials
// for its children.
namespace tolvane::cli {

// The first JSON value found in the tool's output: stdout, then stderr, then both joined; per
// candidate the whole text, else the slice from its first "{" or "[" to one of the last 64
// matching closers, longest first. The error names `label` (the verb's words).
Result<nlohmann::json> extract_cli_json(std::string_view label, std::string_view stdout_text,
                                        std::string_view stderr_text);

// The skill registry's token and address as the web UI sends them.
struct RegistryAuth {
  std::optional<std::string> token;
  std::optional<std::string> registry;
};

// OPENCLAW_CLAWHUB_TOKEN and CLAWHUB_TOKEN (the trimmed token), then OPENCLAW_CLAWHUB_URL and
// CLAWHUB_URL (the trimmed address without trailing slashes); blank values add nothing.
std::vector<EnvPair> clawhub_child_env(const RegistryAuth& auth);

}  // namespace tolvane::cli
