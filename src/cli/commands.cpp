/*
 * Unpacks the arguments of each command and passes them to the function that does the work. A body
 * returns the first argument error it meets before it calls that function, so an argument that
 * cannot be read starts no tool. Such an error fails the call, whereas the skill and plugin verbs
 * put their own refusals into the JSON they return. Only onboarding uses the command context, for
 * its app handle.
 */
#include "cli/commands.hpp"

#include "cli/diagnostics.hpp"
#include "cli/plugin_install.hpp"
#include "cli/plugin_verbs.hpp"
#include "cli/skill_verbs.hpp"

namespace tolvane::cli::commands {
namespace {

// Both values stay optional and are passed on as received; clawhub_child_env later trims them and
// drops blank ones.
Result<RegistryAuth> registry_auth(const CallArgs& args) {
  auto token = args.opt_text("clawhubToken");
  if (!token) return token.error();
  auto registry = args.opt_text("clawhubRegistry");
  if (!registry) return registry.error();
  return RegistryAuth{std::move(*token), std::move(*registry)};
}

// An optional boolean: absent or null is false.
Result<bool> flag(const CallArgs& args, std::string_view key) {
  auto value = args.opt_bool(key);
  if (!value) return value.error();
  // Two layers are unwrapped here: the outer result holds a reading error, the inner optional
  // tells an absent value from a given one.
  return value->value_or(false);
}

}  // namespace

Answer openclaw_skills_list(const CallArgs& args, CommandContext&) {
  auto eligible = flag(args, "eligibleOnly");
  if (!eligible) return eligible.error();
  auto verbose = flag(args, "verbose");
  if (!verbose) return verbose.error();
  return skills_list(*eligible, *verbose);
}

Answer openclaw_skills_check(const CallArgs&, CommandContext&) {
  return skills_check();
}

// The name goes on untrimmed; skills_info trims it and refuses a blank or option-like one.
Answer openclaw_skills_info(const CallArgs& args, CommandContext&) {
  auto name = args.text("skillName");
  if (!name) return name.error();
  return skills_info(*name);
}

Answer openclaw_skills_search(const CallArgs& args, CommandContext&) {
  auto query = args.text("query");
  if (!query) return query.error();
  // Stays optional all the way down: skills_search leaves out `--limit` for an absent or zero
  // value and caps larger ones.
  auto limit = args.opt_u32("limit");
  if (!limit) return limit.error();
  auto auth = registry_auth(args);
  if (!auth) return auth.error();
  return skills_search(*query, *limit, *auth);
}

Answer openclaw_skills_install(const CallArgs& args, CommandContext&) {
  auto slug = args.text("skillSlug");
  if (!slug) return slug.error();
  // An absent version and a blank one end the same way, as an install without a version argument.
  auto version = args.opt_text("version");
  if (!version) return version.error();
  auto auth = registry_auth(args);
  if (!auth) return auth.error();
  return skills_install(*slug, *version, *auth);
}

Answer openclaw_skills_update(const CallArgs& args, CommandContext&) {
  auto name = args.text("skillName");
  if (!name) return name.error();
  auto auth = registry_auth(args);
  if (!auth) return auth.error();
  return skills_update(*name, *auth);
}

// Takes no registry credentials, unlike install and update.
Answer openclaw_skills_uninstall(const CallArgs& args, CommandContext&) {
  auto name = args.text("skillName");
  if (!name) return name.error();
  return skills_uninstall(*name);
}

Answer openclaw_plugins_list(const CallArgs& args, CommandContext&) {
  auto enabled = flag(args, "enabledOnly");
  if (!enabled) return enabled.error();
  return plugins_list(*enabled);
}

Answer openclaw_plugins_inspect(const CallArgs& args, CommandContext&) {
  auto id = args.text("pluginId");
  if (!id) return id.error();
  return plugins_inspect(*id);
}

Answer openclaw_plugins_update(const CallArgs& args, CommandContext&) {
  auto id = args.text("pluginId");
  if (!id) return id.error();
  return plugins_update(*id);
}

Answer openclaw_plugins_uninstall(const CallArgs& args, CommandContext&) {
  auto id = args.text("pluginId");
  if (!id) return id.error();
  return plugins_uninstall(*id);
}

Answer openclaw_plugins_set_enabled(const CallArgs& args, CommandContext&) {
  auto id = args.text("pluginId");
  if (!id) return id.error();
  // Read with `boolean` and not with `flag`, which would turn an absent value into false and so
  // into a request to disable the plugin.
  auto enabled = args.boolean("enabled");
  if (!enabled) return enabled.error();
  return plugins_set_enabled(*id, *enabled);
}

Answer openclaw_plugins_install(const CallArgs& args, CommandContext&) {
  auto spec = args.text("packageSpec");
  if (!spec) return spec.error();
  auto auth = registry_auth(args);
  if (!auth) return auth.error();
  // The real clock means this call blocks through the pauses between rate-limited runs, which can
  // add up to minutes.
  return install_plugin(*spec, *auth, platform::system_clock());
}

// A null answer is a success here: no file was chosen.
Answer plugins_pick_package_file(const CallArgs&, CommandContext&) {
  return pick_plugin_package_file();
}

Answer run_openclaw_doctor(const CallArgs& args, CommandContext&) {
  auto repair = flag(args, "repair");
  if (!repair) return repair.error();
  // run_doctor treats a blank path like an absent one.
  auto executable = args.opt_text("executable");
  if (!executable) return executable.error();
  return run_doctor(*repair, *executable);
}

// The choice is checked in run_onboard, which answers an unsupported one with a refusal object and
// not with a failed call. The app handle is needed because progress is sent as events.
Answer run_openclaw_onboard(const CallArgs& args, CommandContext& ctx) {
  auto choice = args.text("authChoice");
  if (!choice) return choice.error();
  return run_onboard(ctx.app, *choice);
}

}  // namespace tolvane::cli::commands
