#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.hpp"

// The channel plugins' folders under `extensions` in the OpenClaw home, and what a broken
// Feishu/Lark set-up leaves behind there and in `openclaw.json`.
namespace tolvane::channels {

inline constexpr std::string_view kLarkPluginId = "openclaw-lark";

// {ok: true, channel, pluginId, installed} for "wecom" and "wechat": installed when the plugin's
// folder lists at least one entry. {ok: false, error} for any other channel.
nlohmann::json check_channel_plugin_installed(const std::string& channel);

// For "feishu": removes the old Feishu channel and both plugins' entries from `openclaw.json`
// and their folders from `extensions`. {ok: true, channel, removed, removedDirs, backupPath} or
// {ok: false, error}.
nlohmann::json cleanup_channel_residue(const std::string& channel);

// Whether a value is a text naming the Lark plugin (ASCII letters compared case-blind).
bool mentions_lark_plugin(const nlohmann::json& value);

// The `version` text of a complete Lark plugin folder (a regular `package.json` and a
// `node_modules`); nothing for a missing or incomplete folder, or any failure.
std::optional<std::string> installed_lark_plugin_version();

// Removes the Lark plugin folder unless it is complete: true when a folder went, false when
// there was nothing to do; fails with "删除不完整飞书插件目录失败（<folder>）：<reason>".
Result<bool> remove_incomplete_lark_plugin_dir();

}  // namespace tolvane::channels
