#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tolvane::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // XDG says relative values are to be ignored
  return p;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  if (auto h = absolute_env("HOME")) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::filesystem::path(pw->pw_dir);
  }
  return make_error("unable to determine the home directory");
}

Result<std::filesystem::path> roaming_app_data_dir() {
  if (auto d = absolute_env("XDG_DATA_HOME")) return *d;
  auto home = home_dir();
  if (!home) return home.error();
  return *home / ".local" / "share";
}

std::filesystem::path temp_dir() {
  if (auto t = absolute_env("TMPDIR")) return *t;
  return "/tmp";
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace tolvane::platform
