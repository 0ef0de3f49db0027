#include "skills/commands.hpp"

#include "skills/clawhub_client.hpp"
#include "skills/skill_switch.hpp"

namespace tolvane::skills::commands {
namespace {

Result<ClawHubCall> registry_call(const CallArgs& args) {
  auto token = args.opt_text("clawhubToken");
  if (!token) return token.error();
  auto registry = args.opt_text("clawhubRegistry");
  if (!registry) return registry.error();
  return ClawHubCall{.token = *token, .registry = *registry};
}

}  // namespace

Answer write_open_claw_skill_enabled(const CallArgs& args, CommandContext&) {
  auto key = args.text("skillKey");
  if (!key) return key.error();
  auto enabled = args.boolean("enabled");
  if (!enabled) return enabled.error();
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
  return skills::clawhub_packages_search(*query, *limit, *family, *channel, *call);
}

Answer clawhub_download_skill_zip(const CallArgs& args, CommandContext&) {
  auto slug = args.text("slug");
  if (!slug) return slug.error();
  auto version = args.opt_text("version");
  if (!version) return version.error();
  auto call = registry_call(args);
  if (!call) return call.error();
  auto zip = skills::clawhub_download_skill_zip(*slug, *version, *call);
  if (!zip) return zip.error();
  return nlohmann::json(std::move(*zip));
}

}  // namespace tolvane::skills::commands
