#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

// Finding the `openclaw` tool and Node.js, and the PATH every child of the gateway runtime gets.
namespace tolvane {

// Where the install script puts the per-user npm prefix, relative to the home folder. Its
// `bin` folder holds the `openclaw` shim.
inline constexpr std::string_view kUserNpmPrefix = ".openclaw-runtime/npm-global";
inline constexpr std::string_view kUserNpmPrefixBin = ".openclaw-runtime/npm-global/bin";

// Folders under the home folder searched after the application's PATH, in this order (the
// install script's prefix first).
inline constexpr std::string_view kUserBinFolders[] = {kUserNpmPrefixBin, ".npm-global/bin",
                                                       ".local/bin"};
// System folders searched after those, each only when it exists.
inline constexpr std::string_view kSystemBinFolders[] = {"/usr/local/bin", "/usr/bin", "/bin"};

// The folders searched after the application's PATH and the user folders. Callers keep the
// default; a test names folders it controls, so a tool installed on the machine itself cannot
// stand in for the one it set up. The folders are borrowed for the call only.
struct BinFolders {
  std::span<const std::string_view> system = kSystemBinFolders;
};

// The PATH of every child of the gateway runtime: the private Node.js's `bin` when it is there
// (gateway/private_node.hpp), the application's PATH entries (trimmed, empty and relative ones
// dropped), then the existing user folders, then the existing system folders; each folder once;
// joined with ":". Never fails; nothing is cached.
std::string augmented_path(const BinFolders& folders = {});

// Adds `entry` unless an equal entry (trailing slashes ignored) is already in `entries`.
void push_path_entry(std::vector<std::string>& entries, std::string entry);

// The first executable regular file named `node` along the augmented PATH.
std::optional<std::string> find_node_exe(const BinFolders& folders = {});

// The absolute path to run for a candidate (trimmed): an executable regular file, or the
// package script `openclaw.mjs` itself. Nothing otherwise.
std::optional<std::string> normalize_openclaw_candidate(std::string_view candidate);

// A configured path (trimmed, non-empty) is used alone: it resolves or gives nothing.
// Otherwise the first `openclaw` along the augmented PATH that normalises.
std::optional<std::string> resolve_openclaw_executable(
    std::optional<std::string_view> configured_path, const BinFolders& folders = {});

// The package script `openclaw.mjs` behind an npm shim: the shim itself when it is (or links
// to) that script, else `<bin>/../lib/node_modules/openclaw/openclaw.mjs`, else
// `<folder>/node_modules/openclaw/openclaw.mjs`; only existing regular files count.
std::optional<std::string> openclaw_mjs_beside_shim(std::string_view executable);

// `openclawExecutable` of a local settings record when it is a string that is not blank
// after trimming (the trimmed text).
std::optional<std::string> configured_openclaw_path(const nlohmann::json& record);

// resolve_openclaw_executable with the stored setting; fails with the database error text.
Result<std::optional<std::string>> resolve_openclaw_from_settings();

}  // namespace tolvane
