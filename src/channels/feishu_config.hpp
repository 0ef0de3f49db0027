#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "channels/channel_config.hpp"
#include "common/result.hpp"

// The Feishu/Lark channel's settings in `openclaw.json`: `channels.feishu` for the
// `openclaw-lark` plugin, with the gateway's older built-in Feishu plugin switched off.
namespace tolvane::channels {

struct FeishuApp {
  std::string app_id;
  std::string app_secret;
  // "feishu" or "lark", as the page or the registration says.
  std::string domain;
};

// Writes the app's settings. With the operator's open id, direct messages and groups are
// limited to that operator. Answers {ok: true, backupPath}; fails with the write's error text,
// which never holds the secret. `wait`: FilesWait::Always from the blocking pool.
Result<nlohmann::json> apply_feishu_channel_config(const FeishuApp& app,
                                                   const std::optional<std::string>& open_id,
                                                   FilesWait wait);

// The panel's command: no open id; {ok: true, backupPath} or {ok: false, error}.
nlohmann::json configure_feishu_plugin(const FeishuApp& app);

}  // namespace tolvane::channels
