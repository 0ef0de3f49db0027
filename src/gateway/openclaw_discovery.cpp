/*
 * Finds the openclaw executable, its package script and node. path_entries builds one ordered
 * folder list, which augmented_path joins into a PATH string for finding node and
 * resolve_openclaw_executable walks itself. A path from the settings takes the place of that
 * search, and candidates from either source pass through normalize_openclaw_candidate.
 */
#include "gateway/openclaw_discovery.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/text.hpp"
#include "core/kv_store.hpp"
#include "gateway/private_node.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackageScript = "openclaw.mjs";

// Used for comparing only: "/usr/bin//" counts as "/usr/bin", and the root "/" stays whole.
std::string_view without_trailing_slashes(std::string_view entry) {
  while (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
  return entry;
}

// With an error_code a missing or unreadable path is simply false instead of an exception; the two
// helpers below do the same.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The search order of augmented_path, each entry once.
std::vector<std::string> path_entries(const BinFolders& folders) {
  std::vector<std::string> entries;
  // Ahead of the user's PATH: the gateway's `#!/usr/bin/env node` must not meet an older node
  // there. It exists only when no usable Node.js was found when the gateway was installed.
  if (auto bin = private_node_bin()) push_path_entry(entries, bin->string());
  // A PATH that is unset or not valid UTF-8 is passed over whole; the folders below are still
  // searched.
  if (const char* path = std::getenv("PATH"); path != nullptr && is_valid_utf8(path)) {
    std::string_view rest(path);
    while (true) {
      const auto colon = rest.find(':');
      // With no colon left, find gives npos and substr takes the rest as the last piece.
      // "/a::b:/c" yields "/a" and "/c".
      const std::string_view piece = trim_unicode(rest.substr(0, colon));
      // A relative entry would make the search depend on the working folder.
      if (!piece.empty() && piece.front() == '/') push_path_entry(entries, std::string(piece));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // These folders are guesses, so they are added only if they exist, and after PATH so that the
  // user's own order wins.
  if (auto home = platform::home_dir()) {
    for (std::string_view folder : kUserBinFolders) {
      const fs::path p = *home / folder;
      if (is_dir(p)) push_path_entry(entries, p.string());
    }
  }
  for (std::string_view folder : folders.system) {
    if (is_dir(fs::path(folder))) push_path_entry(entries, std::string(folder));
  }
  return entries;
}

// Makes the path absolute without following symlinks, so a shim stays a shim. If the working
// folder cannot be read, the path is only normalized.
std::string absolute_text(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal().string();
}

}  // namespace

// The first spelling of a folder keeps its place, since position is search priority. key views
// entry, so entry is moved only after the last comparison.
void push_path_entry(std::vector<std::string>& entries, std::string entry) {
  const std::string_view key = without_trailing_slashes(entry);
  for (const auto& e : entries) {
    if (without_trailing_slashes(e) == key) return;
  }
  entries.push_back(std::move(entry));
}

std::string augmented_path(const BinFolders& folders) {
  std::string out;
  for (const auto& entry : path_entries(folders)) {
    if (!out.empty()) out += ':';
    out += entry;
  }
  return out;
}

std::optional<std::string> find_node_exe(const BinFolders& folders) {
  if (auto found = platform::find_in_path("node", augmented_path(folders))) {
    return found->string();
  }
  return std::nullopt;
}

// Accepts a regular file that is either the package script or executable, and returns its absolute
// path; a folder or a missing file gives nothing.
std::optional<std::string> normalize_openclaw_candidate(std::string_view candidate) {
  const std::string_view trimmed = trim_unicode(candidate);
  if (trimmed.empty()) return std::nullopt;
  const fs::path p(trimmed);
  if (!path_exists(p) || !is_file(p)) return std::nullopt;
  // The package script itself runs through Node.js and needs no execute bit.
  if (p.filename() == kPackageScript) return absolute_text(p);
  if (platform::is_executable_file(p)) return absolute_text(p);
  return std::nullopt;
}

// A configured path that is not blank is final: if it is unusable the result is nothing, not some
// other openclaw found by the search. A blank one counts as not configured.
std::optional<std::string> resolve_openclaw_executable(
    std::optional<std::string_view> configured_path, const BinFolders& folders) {
  if (configured_path) {
    const std::string_view trimmed = trim_unicode(*configured_path);
    if (!trimmed.empty()) return normalize_openclaw_candidate(trimmed);
  }
  for (const auto& entry : path_entries(folders)) {
    const fs::path candidate = fs::path(entry) / "openclaw";
    if (!is_file(candidate)) continue;
    // An openclaw file that cannot be executed does not end the search; the next folder is tried.
    if (auto found = normalize_openclaw_candidate(candidate.string())) return found;
  }
  return std::nullopt;
}

// Finds the package script behind a launcher: first by following symlinks, then, for a launcher
// that is a file of its own, by looking in the usual npm folders around it.
std::optional<std::string> openclaw_mjs_beside_shim(std::string_view executable) {
  const std::string_view trimmed = trim_unicode(executable);
  if (trimmed.empty()) return std::nullopt;
  const fs::path shim(trimmed);
  std::error_code ec;
  const fs::path target = fs::canonical(shim, ec);
  if (!ec && target.filename() == kPackageScript && is_file(target)) {
    return target.string();
  }
  // A bare name such as "openclaw" has no folder to look beside.
  if (!shim.has_parent_path()) return std::nullopt;
  const fs::path folder = shim.parent_path();
  // For "/usr/local/bin/openclaw" the first candidate normalizes to
  // "/usr/local/lib/node_modules/openclaw/openclaw.mjs"; the second covers a node_modules folder
  // next to the launcher.
  for (const fs::path& script :
       {folder / ".." / "lib" / "node_modules" / "openclaw" / kPackageScript,
        folder / "node_modules" / "openclaw" / kPackageScript}) {
    if (is_file(script)) return script.lexically_normal().string();
  }
  return std::nullopt;
}

// Anything but a non-blank string counts as not configured, so a malformed record leads to the
// search and not to an exception.
std::optional<std::string> configured_openclaw_path(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find("openclawExecutable");
  if (it == record.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An error means the settings could not be read; finding no openclaw is a success that holds
// nothing, so callers must check both.
Result<std::optional<std::string>> resolve_openclaw_from_settings() {
  auto record = read_gateway_local_merged();
  if (!record) return record.error();
  const auto configured = configured_openclaw_path(*record);
  return resolve_openclaw_executable(configured ? std::optional<std::string_view>(*configured)
                                                : std::nullopt);
}

}  // namespace tolvane
