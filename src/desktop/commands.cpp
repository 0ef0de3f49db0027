/*
 * Adapts the desktop's commands to the functions that do the work. Handlers that take arguments
 * extract them first and return the extraction error before anything changes; results then become
 * JSON, with null for success without a value. The update commands depend on order: a check
 * records its offer, and an install accepts only an address recorded that way in the same process.
 */
#include "desktop/commands.hpp"

#include <string>

#include "common/text.hpp"
#include "config/app_identity.hpp"
#include "core/app_locale.hpp"
#include "core/kv_store.hpp"
#include "desktop/app_update.hpp"
#include "desktop/autostart.hpp"
#include "desktop/global_shortcut.hpp"
#include "desktop/prevent_sleep.hpp"

namespace tolvane::desktop::commands {
Answer tolvane_kv_get(const CallArgs& args, CommandContext&) {
  auto key = args.text("key");
  if (!key) return key.error();
  auto value = read_stored_key(trim_unicode(*key));
  if (!value) return value.error();
  // The outer Result holds an optional: a key with no stored value answers null, which is not an
  // error.
  return *value ? nlohmann::json(**value) : nlohmann::json();
}

Answer tolvane_kv_set(const CallArgs& args, CommandContext&) {
  auto key = args.text("key");
  if (!key) return key.error();
  auto value = args.text("value");
  if (!value) return value.error();
  return null_or_error(write_stored_key(*key, *value));
}

Answer tolvane_kv_remove(const CallArgs& args, CommandContext&) {
  auto key = args.text("key");
  if (!key) return key.error();
  return null_or_error(remove_stored_key(trim_unicode(*key)));
}

Answer tolvane_set_app_locale(const CallArgs& args, CommandContext&) {
  auto locale = args.text("locale");
  if (!locale) return locale.error();
  set_app_locale(*locale);
  return nlohmann::json();
}

Answer quit_app(const CallArgs&, CommandContext& ctx) {
  // Only requests the exit; the handler still returns its answer normally.
  ctx.app.request_exit(0);
  return nlohmann::json();
}

Answer get_autostart_enabled(const CallArgs&, CommandContext&) {
  auto enabled = autostart_enabled();
  if (!enabled) return enabled.error();
  // The Result is unwrapped by hand because a successful answer carries a boolean, where
  // null_or_error would give null.
  return nlohmann::json(*enabled);
}

Answer set_autostart_enabled(const CallArgs& args, CommandContext&) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return enabled.error();
  return null_or_error(set_autostart(*enabled));
}

Answer get_global_shortcut_key(const CallArgs&, CommandContext&) {
  return nlohmann::json(global_shortcut_key());
}

Answer set_global_shortcut_key(const CallArgs& args, CommandContext& ctx) {
  auto key = args.text("key");
  if (!key) return key.error();
  // The shortcut change needs the running application, so ctx.app is passed along.
  return null_or_error(change_global_shortcut(ctx.app, *key));
}

Answer get_prevent_sleep_enabled(const CallArgs&, CommandContext&) {
  return nlohmann::json(prevent_sleep_enabled());
}

Answer set_prevent_sleep_enabled(const CallArgs& args, CommandContext&) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return enabled.error();
  return null_or_error(set_prevent_sleep(*enabled));
}

Answer check_tolvane_update(const CallArgs& args, CommandContext&) {
  auto endpoint = args.opt_text("endpoint");
  if (!endpoint) return endpoint.error();
  // A missing endpoint becomes empty text, which check_update_manifest answers with noEndpoint
  // instead of an error. The temporary text lives until the call returns, so passing it as a view
  // is valid.
  auto answer = check_update_manifest(endpoint->value_or(""), config::kVersion);
  // Runs for failed checks too, which clears any earlier offer; an install then needs a new
  // successful check.
  remember_update_offer(answer);
  return answer;
}

Answer install_tolvane_update(const CallArgs& args, CommandContext&) {
  auto url = args.text("downloadUrl");
  if (!url) return url.error();
  // The signature binds the version, so only what a check offered can be installed, and only
  // as the version it was offered as.
  auto version = offered_update_version(*url);
  if (!version) return make_error("安装包签名校验失败：此下载地址不是更新检查给出的新版本");
  // The version comes from the recorded offer, not from the caller's arguments, and the installer
  // settings are built afresh for each call.
  return install_update(*url, *version, default_update_installer());
}

}  // namespace tolvane::desktop::commands
