#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Whether the npm registry offers a newer `openclaw` than the one installed here.
namespace tolvane {

// (major, minor, patch, build), ordered member by member; a missing build number is 0.
struct OpenclawVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t build = 0;

  auto operator<=>(const OpenclawVersion&) const = default;
};

// `--version` is the tool's own fast path, but a broken install can hang in Node.js start-up;
// the update prompt must not wait for ever.
inline constexpr std::chrono::milliseconds kVersionProbeTimeLimit = std::chrono::seconds(30);
inline constexpr std::chrono::seconds kRegistryTimeout{12};

// Matches `^(\d+)\.(\d+)\.(\d+)(?:-(\d+))?$` on the trimmed text, where \d is any Unicode decimal
// digit. Major, minor and patch must be ASCII and fit 32 bits, else none; a build number that
// does not convert counts as 0.
std::optional<OpenclawVersion> parse_openclaw_version(std::string_view text);

// The version in the first line of `openclaw --version`: the last token that, after dropping one
// leading "v" (else one "V"), starts with an ASCII digit. Empty when there is none.
std::string extract_cli_version(std::string_view stdout_bytes);

// Tuples when both sides parse, else byte order of the texts. False for an empty current version.
bool openclaw_update_available(std::string_view current, std::string_view latest);

// The `version` of the registry's `openclaw/latest`, or the registry error text.
Result<std::string> fetch_latest_openclaw_version(std::chrono::seconds timeout = kRegistryTimeout);

// The whole check; every failure is folded into the answer object. Blocks for the version run and
// the registry request.
nlohmann::json find_openclaw_update();

}  // namespace tolvane
