#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

// Adds, changes and removes provider definitions and their keys for the default agent across
// its `models.json`, its `auth-profiles.json` and `openclaw.json`, each copied before it is
// rewritten.
namespace tolvane::models {

// Whether an id is lower-case ASCII letters and digits in groups joined by single hyphens.
bool is_valid_provider_id(std::string_view id);

// Sets or removes the key-less records `auth.profiles["<id>:default"]` of `openclaw.json` for the
// patched providers; tells whether `auth.profiles` changed.
bool mirror_api_key_profiles(nlohmann::json& config, const nlohmann::json& patch,
                             const nlohmann::json& providers);

// Removes the ids from `models.providers`.
void remove_configured_providers(nlohmann::json& config, const std::vector<std::string>& ids);

// Where a patch's `apiKey` or a value of its `headers` is the masked form the providers view
// shows for that provider (the web UI sends the form back unchanged), puts the stored value in
// its place so that it is kept rather than replaced by its mask. `view` is the unmasked merged
// view.
void restore_masked_keys(nlohmann::json& patch, const nlohmann::json& view);

// The command's answer for {patch: {id: object | null}}: {ok, defaultAgentId, backupPath?,
// agentModelsBackupPath?, authProfilesBackupPath?} or {ok: false, error, ...paths}.
// The `_locked` form expects the caller to hold lock_gateway_files() across its three files (a
// sign-in flow that writes more); the other takes the lock itself and, while a run of the tool
// holds the files, answers its busy text and writes nothing.
nlohmann::json write_providers_patch_locked(const nlohmann::json& payload);
nlohmann::json write_providers_patch(const nlohmann::json& payload);

}  // namespace tolvane::models
