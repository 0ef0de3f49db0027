/*
 * Takes one snapshot of the environment and hands the same immutable copy to callers.
 * read_app_paths builds the struct, resolving the home folder first because the XDG fallbacks hang
 * off it, then walks the environment block once for the prefixed variables. The snapshot sits in
 * an atomic shared pointer that use_app_paths replaces and app_paths fills on demand, so a caller
 * keeps a valid copy even when another is stored later.
 */
#include "platform/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

extern char** environ;

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOverridePrefix = "TOLVANE_";
constexpr std::string_view kNpmConfigPrefix = "npm_config_";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Unset, empty and relative values all count as absent, so TMPDIR=tmp leaves temp_dir at /tmp.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> read_home() {
  if (auto h = absolute_env("HOME")) return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return fs::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> xdg_dir(const char* name, const std::optional<fs::path>& home,
                                const fs::path& under_home) {
  if (auto d = absolute_env(name)) return d;
  if (home) return *home / under_home;
  return std::nullopt;
}

std::atomic<std::shared_ptr<const AppPaths>>& current() {
  static std::atomic<std::shared_ptr<const AppPaths>> paths;
  return paths;
}

}  // namespace

// The view points into this object's map, so the caller must keep the AppPaths alive while using
// it.
std::optional<std::string_view> AppPaths::override_of(std::string_view name) const {
  auto it = overrides.find(name);
  if (it == overrides.end() || it->second.empty()) return std::nullopt;
  return std::string_view(it->second);
}

AppPaths read_app_paths() {
  AppPaths paths;
  paths.home = read_home();
  paths.data_dir = xdg_dir("XDG_DATA_HOME", paths.home, fs::path(".local") / "share");
  paths.config_dir = xdg_dir("XDG_CONFIG_HOME", paths.home, ".config");
  paths.runtime_dir = absolute_env("XDG_RUNTIME_DIR");
  paths.cache_dir = xdg_dir("XDG_CACHE_HOME", paths.home, ".cache");
  if (auto t = absolute_env("TMPDIR")) paths.temp_dir = *t;
  if (const char* v = std::getenv("LIBREOFFICE_PATH")) paths.libreoffice_path = v;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Only the first equals sign splits the entry; later ones belong to the value.
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq);
    if (name.starts_with(kOverridePrefix)) {
      paths.overrides.emplace(name, entry.substr(eq + 1));
    } else if (lower_ascii(name.substr(0, std::min(name.size(), kNpmConfigPrefix.size()))) ==
               kNpmConfigPrefix) {
      // Names differing only in case share a key: after npm_config_registry and
      // NPM_CONFIG_REGISTRY, "registry" holds whichever comes later in the block.
      paths.npm_config.insert_or_assign(lower_ascii(name.substr(kNpmConfigPrefix.size())),
                                        std::string(entry.substr(eq + 1)));
    }
  }
  return paths;
}

std::shared_ptr<const AppPaths> app_paths() {
  if (auto paths = current().load()) return paths;
  // First use without start-up having fixed them (tools, tests): read them now, once.
  std::shared_ptr<const AppPaths> expected;
  auto read = std::make_shared<const AppPaths>(read_app_paths());
  // Stores only if the pointer is still null. A thread that loses the race drops its own reading,
  // and the load below returns the winner's.
  current().compare_exchange_strong(expected, read);
  return current().load();
}

void use_app_paths(AppPaths paths) {
  current().store(std::make_shared<const AppPaths>(std::move(paths)));
}

}  // namespace tolvane::platform
