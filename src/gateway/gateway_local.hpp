#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.hpp"

// The application's own record of how it reaches the local gateway (`GatewayLocalConfig`): the
// address and credentials the web UI connects with, `autoStartOpenClaw`,
// `stopManagedGatewayOnQuit` and `openclawExecutable`. It is stored by the key-value store under
// its native-only key; `token` and `password` are secrets and are never logged.

namespace tolvane {

inline constexpr std::size_t kMaxExecutablePathBytes = 4096;

// The settings view of a stored record: `url`, `token`, `password` and `openclawExecutable` when
// they are texts that are not blank (trimmed), `autoStartOpenClaw` and `stopManagedGatewayOnQuit`
// when they are booleans. Nothing else.
nlohmann::json gateway_local_view(const nlohmann::json& stored);

// The view of the stored record with a blank `token` filled from the gateway's own configuration
// (read_gateway_auth_token). What the web UI connects with; readers elsewhere that need the
// connection settings call this. Fails with the key-value store's text.
Result<nlohmann::json> read_gateway_local_settings();

// `gateway.auth.token` of `openclaw.json`, trimmed, when `gateway.auth.mode` is absent, blank or
// exactly "token" and the token is not blank; nothing in every other case, failures included.
std::optional<std::string> read_gateway_auth_token();

// Validates `data` and merges its members into the stored record, then saves the whole record
// (an empty record deletes it). Fails with "参数无效", "可执行文件路径过长",
// "可执行文件路径包含非法字符 '{c}'" or the key-value store's text; a failure writes nothing.
Status apply_gateway_local_patch(const nlohmann::json& data);

}  // namespace tolvane
