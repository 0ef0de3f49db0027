#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ipc/app_handle.hpp"

// `openclaw doctor` and `openclaw onboard`: whole-installation runs with their own answers.
namespace tolvane::cli {

inline constexpr std::string_view kOnboardLogEvent = "tolvane-onboard-log";

// {ok, exitCode, stdout, stderr} with the texts untrimmed. Only `executable` names a configured
// tool (the stored settings are not read). Fails when no tool is found or it cannot start.
Result<nlohmann::json> run_doctor(bool repair, const std::optional<std::string>& executable);

// Runs the onboarding for one sign-in method and relays its output lines as `tolvane-onboard-log`
// events: {ok, exitCode, log[, error]}. Fails only when the tool cannot start.
Result<nlohmann::json> run_onboard(AppHandle& app, std::string_view auth_choice);

}  // namespace tolvane::cli
