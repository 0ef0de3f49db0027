/*
 * Tells where the user's folders and the running program are, taking the folders from app_paths()
 * and the program from the kernel's link.
 */
#include "platform/paths.hpp"

#include <system_error>

#include "platform/app_paths.hpp"

namespace tolvane::platform {

Result<std::filesystem::path> home_dir() {
  if (auto home = app_paths()->home) return *home;
  return make_error("unable to determine the home directory");
}

Result<std::filesystem::path> roaming_app_data_dir() {
  // Without a data folder, a home of /home/u gives /home/u/.local/share; without either, the error
  // of home_dir() is passed on.
  if (auto dir = app_paths()->data_dir) return *dir;
  auto home = home_dir();
  if (!home) return home.error();
  return *home / ".local" / "share";
}

std::filesystem::path temp_dir() {
  return app_paths()->temp_dir;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace tolvane::platform
