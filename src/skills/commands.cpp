/*
 * Adapts the page's named arguments to the skill functions and their results to JSON answers. A
 * handler reads its arguments one after another and returns the first error before doing any work,
 * then calls into the folder, install, switch or registry code. The registry handlers share
 * registry_call for the token and registry, and the two pickers share path_or_null. No state is
 * held between commands.
 */
#include "skills/commands.hpp"

#include "platform/file_dialog.hpp"
#include "skills/clawhub_client.hpp"
#include "skills/skill_folders.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_switch.hpp"

namespace tolvane::skills::commands {
namespace {

// A dialog that yields no path answers JSON null, which is not an error, so the page can tell a
// cancelled choice from a failure.
Answer path_or_null(const std::optional<std::filesystem::path>& chosen) {
  if (!chosen) return nlohmann::json(nullptr);
  return nlohmann::json(path_text(*chosen));
}

// Gathers the options shared by the registry commands. The clock stays null, which makes the
// client sleep its rate-limit waits on the system clock.
Result<ClawHubCall> registry_call(const CallArgs& args) {
  auto token = args.opt_text("clawhubToken");
  if (!token) return token.error();
  auto registry = args.opt_text("clawhubRegistry");
  if (!registry) return registry.error();
  return ClawHubCall{.token = *token, .registry = *registry};
}

}  // namespace

// Only names the folder; it is not created until a command that resolves the install root runs.
Answer skills_default_install_root(const CallArgs&, CommandContext&) {
  auto root = default_install_root();
  if (!root) return root.error();
  return nlohmann::json(path_text(*root));
}

// Not purely a read: list_installed resolves the root first, which creates a missing folder, so a
// new root answers an empty array.
Answer skills_list_installed(const CallArgs& args, CommandContext&) {
  auto root = args.text("installRoot");
  if (!root) return root.error();
  return list_installed(*root);
}

// A blank root means the default one here too, since delete_skill resolves it the same way as the
// listing.
Answer skills_delete(const CallArgs& args, CommandContext&) {
  auto root = args.text("installRoot");
  if (!root) return root.error();
  auto slug = args.text("slug");
  if (!slug) return slug.error();
  return null_or_error(delete_skill(*root, *slug));
}

Answer skills_pick_zip_file(const CallArgs&, CommandContext&) {
  platform::OpenFileRequest request;
  // The filter only steers the dialog. Whether the path is a regular file within the size limit is
  // checked by install_zip_path.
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
  // An origin that is absent or JSON null installs the skill without writing a provenance file.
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

Answer write_open_claw_skill_enabled(const CallArgs& args, CommandContext&) {
  auto key = args.text("skillKey");
  if (!key) return key.error();
  auto enabled = args.boolean("enabled");
  if (!enabled) return enabled.error();
  // The qualifier matters: a plain call would find this handler first, which takes other
  // arguments.
  return skills::write_open_claw_skill_enabled(*key, *enabled);
}

Answer clawhub_skill_detail(const CallArgs& args, CommandContext&) {
  auto slug = args.text("slug");
  if (!slug) return slug.error();
  auto call = registry_call(args);
  if (!call) return call.error();
  return skills::clawhub_skill_detail(*slug, *call);
}

Answer clawhub_package_detail(const CallArgs& args, CommandContext&) {
  auto name = args.text("name");
  if (!name) return name.error();
  auto call = registry_call(args);
  if (!call) return call.error();
  return skills::clawhub_package_detail(*name, *call);
}

Answer clawhub_packages_search(const CallArgs& args, CommandContext&) {
  auto query = args.text("query");
  if (!query) return query.error();
  auto limit = args.opt_u32("limit");
  if (!limit) return limit.error();
  auto family = args.opt_text("family");
  if (!family) return family.error();
  auto channel = args.opt_text("channel");
  if (!channel) return channel.error();
  auto call = registry_call(args);
  if (!call) return call.error();
  // The limit goes through as given; the client fills in a missing one and clamps the rest.
  return skills::clawhub_packages_search(*query, *limit, *family, *channel, *call);
}

Answer clawhub_download_skill_zip(const CallArgs& args, CommandContext&) {
  auto slug = args.text("slug");
  if (!slug) return slug.error();
  auto version = args.opt_text("version");
  if (!version) return version.error();
  auto call = registry_call(args);
  if (!call) return call.error();
  // Nothing is written to disk here. The answer is the archive as base64 text, the form that
  // skills_install_zip_base64 takes in its zipBase64 argument.
  auto zip = skills::clawhub_download_skill_zip(*slug, *version, *call);
  if (!zip) return zip.error();
  return nlohmann::json(std::move(*zip));
}

}  // namespace tolvane::skills::commands
