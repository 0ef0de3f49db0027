/*
 * Lets an agent's two file paths through only when no existing part of them below the home folder
 * is a symbolic link; both entry points pass the gateway's path result to one walker, which
 * returns it unchanged or puts an error in its place.
 */
#include "models/agent_paths.hpp"

#include <fmt/format.h>

#include "gateway/openclaw_home.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;

// Walks from `<home>/agents` down to the file; stops at the first part that does not exist.
Result<fs::path> without_symlinks(Result<fs::path> file) {
  if (!file) return file;
  auto home = openclaw_home_dir();
  if (!home) return home.error();
  fs::path part = *home;
  for (const fs::path& name : file->lexically_relative(*home)) {
    part /= name;
    std::error_code ec;
    // symlink_status describes the entry itself; plain status would follow a link and never report
    // one.
    fs::file_status status = fs::symlink_status(part, ec);
    if (ec || !fs::exists(status)) break;
    if (fs::is_symlink(status)) {
      return make_error(fmt::format(fmt::runtime(kSymlinkedAgentPath), part.string()));
    }
  }
  return file;
}

}  // namespace

Result<fs::path> agent_models_file(std::string_view agent_id) {
  return without_symlinks(agent_models_json_path(agent_id));
}

Result<fs::path> agent_auth_profiles_file(std::string_view agent_id) {
  return without_symlinks(agent_auth_profiles_path(agent_id));
}

}  // namespace tolvane::models
