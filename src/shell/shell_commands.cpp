/*
 * Bodies that pass command arguments to the key-value store, the app locale and the exit request,
 * and turn the outcome into JSON. Store errors reject the call; commands with nothing to return
 * answer null.
 */
#include "shell/shell_commands.hpp"

#include <string>

#include "common/text.hpp"
#include "shell/app_locale.hpp"
#include "shell/kv_store.hpp"

namespace tolvane::shell_commands {
namespace {

Result<nlohmann::json> null_or(const Status& st) {
  if (!st) return st.error();
  return nlohmann::json();
}

}  // namespace

Result<nlohmann::json> kv_get(const CallArgs& args, CommandContext&) {
  auto value = tolvane_kv_get(trim_unicode(args.text("key")));
  if (!value) return value.error();
  // The outer result carries a store error, the inner optional the value: a missing key answers
  // null rather than an error.
  return *value ? nlohmann::json(**value) : nlohmann::json();
}

Result<nlohmann::json> kv_set(const CallArgs& args, CommandContext&) {
  return null_or(tolvane_kv_set(args.text("key"), args.text("value")));
}

Result<nlohmann::json> kv_remove(const CallArgs& args, CommandContext&) {
  return null_or(tolvane_kv_remove(trim_unicode(args.text("key"))));
}

Result<nlohmann::json> set_app_locale(const CallArgs& args, CommandContext&) {
  tolvane_set_app_locale(args.text("locale"));
  return nlohmann::json();
}

Result<nlohmann::json> quit_app(const CallArgs&, CommandContext& ctx) {
  ctx.app.request_exit(0);
  return nlohmann::json();
}

}  // namespace tolvane::shell_commands
