#include "skills/commands.hpp"

#include "platform/file_dialog.hpp"
#include "skills/skill_folders.hpp"
#include "skills/skill_install.hpp"

namespace tolvane::skills::commands {
namespace {

Answer path_or_null(const std::optional<std::filesystem::path>& chosen) {
  if (!chosen) return nlohmann::json(nullptr);
  return nlohmann::json(path_text(*chosen));
}

}  // namespace

Answer skills_default_install_root(const CallArgs&, CommandContext&) {
  auto root = default_install_root();
  if (!root) return root.error();
  return nlohmann::json(path_text(*root));
}

Answer skills_list_installed(const CallArgs& args, CommandContext&) {
  auto root = args.text("installRoot");
  if (!root) return root.error();
  return list_installed(*root);
}

Answer skills_delete(const CallArgs& args, CommandContext&) {
  auto root = args.text("installRoot");
  if (!root) return root.error();
  auto slug = args.text("slug");
  if (!slug) return slug.error();
  return null_or_error(delete_skill(*root, *slug));
}

Answer skills_pick_zip_file(const CallArgs&, CommandContext&) {
  platform::OpenFileRequest request;
  request.filters = {{"ZIP", {"zip"}}};
  return path_or_null(platform::file_dialogs().open_file(request));
}

Answer skills_pick_folder(const CallArgs&, CommandContext&) {
  return path_or_null(platform::file_dialogs().pick_folder({}));
}

Answer skills_install_zip_path(const CallArgs& args, CommandContext&) {
  auto root = args.text("installRoot");
  if (!root) return root.error();
  auto slug = args.text("slug");
  if (!slug) return slug.error();
  auto zip_path = args.text("zipPath");
  if (!zip_path) return zip_path.error();
  return install_zip_path(*root, *slug, *zip_path);
}

Answer skills_install_zip_base64(const CallArgs& args, CommandContext&) {
  auto root = args.text("installRoot");
  if (!root) return root.error();
  auto slug = args.text("slug");
  if (!slug) return slug.error();
  auto zip_base64 = args.text("zipBase64");
  if (!zip_base64) return zip_base64.error();
  auto origin = args.opt_json("origin");
  if (!origin) return origin.error();
  return install_zip_base64(*root, *slug, *zip_base64, *origin);
}

Answer skills_install_from_folder(const CallArgs& args, CommandContext&) {
  auto root = args.text("installRoot");
  if (!root) return root.error();
  auto slug = args.text("slug");
  if (!slug) return slug.error();
  auto source = args.text("sourcePath");
  if (!source) return source.error();
  return install_from_folder(*root, *slug, *source);
}

}  // namespace tolvane::skills::commands
