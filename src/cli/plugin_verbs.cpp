/*
 * Builds the argument lists for the tool's plugin verbs and opens the package file picker. Verbs
 * on a single plugin share plugin_verb, which checks the id, while the listing has no id and
 * builds its verb directly. run_verb then runs the tool and shapes the answer.
 */
#include "cli/plugin_verbs.hpp"

#include "cli/verb_runner.hpp"
#include "common/text.hpp"
#include "platform/file_dialog.hpp"

namespace tolvane::cli {
namespace {

// A verb on one plugin: the blank and option-like checks come before anything is read or run.
nlohmann::json plugin_verb(std::string_view plugin_id, std::string_view action, VerbStyle style,
                           ConfigUse config, bool force = false) {
  const std::string id(trim_unicode(plugin_id));
  if (id.empty()) return failure("plugin id 不能为空");
  if (auto refused = refuse_option(id)) return *refused;
  std::vector<std::string> args = {"--no-color", "plugins", std::string(action), id};
  // The same style is stored in the verb below, so the format asked of the tool and the way its
  // output is read stay in step.
  if (style == VerbStyle::Json) args.emplace_back("--json");
  if (force) args.emplace_back("--force");
  Verb verb{"plugins " + std::string(action), std::move(args), {}, style};
  // Says whether the tool only reads the configuration or rewrites it; a new verb that changes
  // plugins must pass Rewrites.
  verb.config = config;
  return run_verb(verb);
}

}  // namespace

nlohmann::json plugins_list(bool enabled_only) {
  std::vector<std::string> args = {"--no-color", "plugins", "list", "--json"};
  if (enabled_only) args.emplace_back("--enabled");
  return run_verb(Verb{"plugins list", std::move(args), {}, VerbStyle::Json});
}

nlohmann::json plugins_inspect(std::string_view plugin_id) {
  return plugin_verb(plugin_id, "inspect", VerbStyle::Json, ConfigUse::Reads);
}

nlohmann::json plugins_update(std::string_view plugin_id) {
  return plugin_verb(plugin_id, "update", VerbStyle::Plain, ConfigUse::Rewrites);
}

nlohmann::json plugins_uninstall(std::string_view plugin_id) {
  return plugin_verb(plugin_id, "uninstall", VerbStyle::Plain, ConfigUse::Rewrites,
                     /*force=*/true);
}

// One call covers two tool verbs: true runs `plugins enable`, false runs `plugins disable`.
nlohmann::json plugins_set_enabled(std::string_view plugin_id, bool enabled) {
  return plugin_verb(plugin_id, enabled ? "enable" : "disable", VerbStyle::Plain,
                     ConfigUse::Rewrites);
}

nlohmann::json pick_plugin_package_file() {
  platform::OpenFileRequest request;
  // Not translated: the name is the same in every locale.
  request.filters.push_back({"Plugin package", {"tgz", "tar", "gz", "zip"}});
  auto chosen = platform::file_dialogs().open_file(request);
  // No path becomes JSON null, not an error.
  if (!chosen) return nullptr;
  // JSON strings must be valid UTF-8, which a native path need not be.
  return utf8_lossy(chosen->string());
}

}  // namespace tolvane::cli
