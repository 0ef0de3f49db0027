/*
 * Builds the Feishu/Lark part of `openclaw.json` within a single edit, so the channel's settings
 * and the plugin switch are changed together. The app's credentials and domain replace what is
 * stored, while several other settings are filled in only when absent, which keeps an operator's
 * own choices when the set-up is run again.
 */
#include "channels/feishu_config.hpp"

#include <string_view>

namespace tolvane::channels {
namespace {

using nlohmann::json;

void set_when_absent(json& object, const std::string& key, json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

void write_feishu_channel(json& feishu, const FeishuApp& app,
                          const std::optional<std::string>& open_id) {
  feishu["enabled"] = true;
  feishu["appId"] = app.app_id;
  feishu["appSecret"] = app.app_secret;
  feishu["domain"] = app.domain;
  set_when_absent(feishu, "connectionMode", "websocket");
  set_when_absent(feishu, "requireMention", true);
  // Without an open id there is nobody to put on a list, so these policies are mere defaults and
  // stored ones stay.
  if (!open_id) {
    set_when_absent(feishu, "dmPolicy", "pairing");
    set_when_absent(feishu, "groupPolicy", "open");
    return;
  }
  // Overwritten, unlike groupPolicy: a "pairing" left by an earlier run without an open id would
  // otherwise stay.
  feishu["dmPolicy"] = "allowlist";
  append_unique_string(feishu, "allowFrom", *open_id);
  set_when_absent(feishu, "groupPolicy", "allowlist");
  append_unique_string(feishu, "groupAllowFrom", *open_id);
  if (auto groups = feishu.find("groups"); groups == feishu.end() || !groups->is_object()) {
    feishu["groups"] = json{{"*", {{"enabled", true}}}};
  }
}

void switch_plugins(json& plugins) {
  json& allow = plugins["allow"];
  if (!allow.is_array()) allow = json::array();
  // Rebuilding keeps the other ids in order: ["feishu", "a"] becomes ["a", "openclaw-lark"], and a
  // second run leaves that list as it is.
  json kept = json::array();
  bool has_lark = false;
  for (json& element : allow) {
    if (element.is_string() && element == "feishu") continue;
    if (element.is_string() && element == "openclaw-lark") has_lark = true;
    kept.push_back(std::move(element));
  }
  if (!has_lark) kept.push_back("openclaw-lark");
  allow = std::move(kept);
  json& entries = object_member(plugins, "entries");
  entries["feishu"] = json{{"enabled", false}};
  entries["openclaw-lark"] = json{{"enabled", true}};
}

}  // namespace

Result<json> apply_feishu_channel_config(const FeishuApp& app,
                                         const std::optional<std::string>& open_id,
                                         FilesWait wait) {
  auto written = edit_openclaw_json(
      kParseFailedWrite,
      [&](json& root) -> Result<bool> {
        write_feishu_channel(object_member(object_member(root, "channels"), "feishu"), app,
                             open_id);
        switch_plugins(object_member(root, "plugins"));
        // Reports a change on every run, even when the stored values were already equal.
        return true;
      },
      wait);
  if (!written) return written.error();
  return write_success(*written);
}

json configure_feishu_plugin(const FeishuApp& app) {
  auto applied = apply_feishu_channel_config(app, std::nullopt, FilesWait::UnlessToolRuns);
  if (!applied) return write_failure(applied.message());
  return *applied;
}

}  // namespace tolvane::channels
