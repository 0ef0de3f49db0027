/*
 * Builds the tool's skill verbs and hands them to run_verb. Names and queries are trimmed, then
 * checked for being blank or option-like, before any verb is made. Search, install and update go
 * through registry_verb, which adds the registry credentials; the others need none and build their
 * verb directly. Verbs that change installed skills are marked as rewriting the configuration.
 */
#include "cli/skill_verbs.hpp"

#include <algorithm>

#include "cli/verb_runner.hpp"
#include "common/text.hpp"

namespace tolvane::cli {
namespace {

// Trimmed the same way as in clawhub_child_env, so the verb holds the very text the child
// receives. A token of blanks gives an empty string, not an absent one.
std::optional<std::string> trimmed_token(const RegistryAuth& auth) {
  if (!auth.token) return std::nullopt;
  return std::string(trim_unicode(*auth.token));
}

// The credentials travel in the child's environment and not among its arguments. `config` defaults
// to Reads, so a caller whose verb changes anything must pass Rewrites.
Verb registry_verb(std::string words, std::vector<std::string> args, VerbStyle style,
                   const RegistryAuth& auth, ConfigUse config = ConfigUse::Reads) {
  Verb verb{std::move(words), std::move(args), clawhub_child_env(auth), style, trimmed_token(auth)};
  verb.config = config;
  return verb;
}

}  // namespace

nlohmann::json skills_list(bool eligible_only, bool verbose) {
  std::vector<std::string> args = {"--no-color", "skills", "list", "--json"};
  if (eligible_only) args.emplace_back("--eligible");
  if (verbose) args.emplace_back("--verbose");
  return run_verb(Verb{"skills list", std::move(args), {}, VerbStyle::Json});
}

nlohmann::json skills_check() {
  return run_verb(
      Verb{"skills check", {"--no-color", "skills", "check", "--json"}, {}, VerbStyle::Json});
}

nlohmann::json skills_info(std::string_view skill_name) {
  const std::string name(trim_unicode(skill_name));
  if (name.empty()) return failure("skill_name 不能为空");
  // Comes after trimming, so blanks in front cannot hide an option-like name from the check.
  if (auto refused = refuse_option(name)) return *refused;
  return run_verb(
      Verb{"skills info", {"--no-color", "skills", "info", name, "--json"}, {}, VerbStyle::Json});
}

nlohmann::json skills_search(std::string_view query, std::optional<uint32_t> limit,
                             const RegistryAuth& auth) {
  const std::string text(trim_unicode(query));
  // A blank query is no error: it answers an empty result list without running the tool.
  if (text.empty()) return {{"results", nlohmann::json::array()}};
  if (auto refused = refuse_option(text)) return *refused;
  std::vector<std::string> args = {"--no-color", "skills", "search", text, "--json"};
  // Zero counts as no limit given. Larger values are capped at kSkillSearchLimitMax, so the tool
  // is never asked for more.
  if (limit && *limit != 0) {
    args.emplace_back("--limit");
    args.push_back(std::to_string(std::min(*limit, kSkillSearchLimitMax)));
  }
  return run_verb(registry_verb("skills search", std::move(args), VerbStyle::Json, auth));
}

nlohmann::json skills_install(std::string_view slug, const std::optional<std::string>& version,
                              const RegistryAuth& auth) {
  const std::string name(trim_unicode(slug));
  if (name.empty()) return failure("skill slug 不能为空");
  if (auto refused = refuse_option(name)) return *refused;
  std::vector<std::string> args = {"--no-color", "skills", "install", name};
  // Absent and blank versions both become an empty string, which adds no argument; " 1.2.0 "
  // becomes `--version=1.2.0`.
  const std::string wanted(version ? trim_unicode(*version) : std::string_view());
  // One argument: the tool reads a separate `--version` as its own flag and installs nothing.
  if (!wanted.empty()) args.push_back("--version=" + wanted);
  return run_verb(registry_verb("skills install", std::move(args), VerbStyle::Plain, auth,
                                ConfigUse::Rewrites));
}

// Updates the one named skill; a blank name is refused and never reaches the tool as an update
// without a name.
nlohmann::json skills_update(std::string_view skill_name, const RegistryAuth& auth) {
  const std::string name(trim_unicode(skill_name));
  if (name.empty()) return failure("skill name 不能为空");
  if (auto refused = refuse_option(name)) return *refused;
  return run_verb(registry_verb("skills update", {"--no-color", "skills", "update", name},
                                VerbStyle::Plain, auth, ConfigUse::Rewrites));
}

nlohmann::json skills_uninstall(std::string_view skill_name) {
  const std::string name(trim_unicode(skill_name));
  if (name.empty()) return failure("skill name 不能为空");
  if (auto refused = refuse_option(name)) return *refused;
  Verb verb{"skills uninstall", {"--no-color", "skills", "uninstall", name}, {}, VerbStyle::Plain};
  // Set by hand because this verb does not pass through registry_verb, where install and update
  // hand over the same mark.
  verb.config = ConfigUse::Rewrites;
  return run_verb(verb);
}

}  // namespace tolvane::cli
