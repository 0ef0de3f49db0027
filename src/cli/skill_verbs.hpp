#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_json.hpp"

// The tool's `skills` verbs. Each answers the tool's JSON (list, check, info, search) or its
// texts (install, update, uninstall), or {ok: false, error}; none fails as a call.
namespace tolvane::cli {

// The search answers this many results at most, whatever the caller asks.
inline constexpr uint32_t kSkillSearchLimitMax = 100;

nlohmann::json skills_list(bool eligible_only, bool verbose);
nlohmann::json skills_check();
nlohmann::json skills_info(std::string_view skill_name);
nlohmann::json skills_search(std::string_view query, std::optional<uint32_t> limit,
                             const RegistryAuth& auth);
nlohmann::json skills_install(std::string_view slug, const std::optional<std::string>& version,
                              const RegistryAuth& auth);
nlohmann::json skills_update(std::string_view skill_name, const RegistryAuth& auth);
nlohmann::json skills_uninstall(std::string_view skill_name);

}  // namespace tolvane::cli
