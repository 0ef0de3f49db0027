/*
 * Adds the application's own origins to the gateway's configuration file. merge_allowed_origins
 * reads and parses the file under the lock, lets add_desktop_origins change the parsed document,
 * and only if something was added makes a backup and writes the document back.
 */
#include "gateway/allowed_origins.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

#include "common/text.hpp"
#include "config/app_config.hpp"
#include "config/app_identity.hpp"
#include "core/launch_log.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/unicode_case.hpp"

namespace tolvane {
namespace {

using nlohmann::json;

constexpr std::string_view kNotJson = "openclaw.json 不是合法 JSON，跳过 allowedOrigins 合并";
constexpr std::string_view kRootNotObject = "openclaw.json 根节点不是对象";

std::string origin_key(std::string_view origin) {
  return platform::unicode_lower(trim_unicode(origin));
}

}  // namespace

std::vector<std::string> desktop_origins() {
  std::vector<std::string> origins = {
      std::string(config::kAppOriginHttpsForm),
      std::string(config::kAppOriginHttpForm),
      std::string(kLoopbackServerOrigin),
  };
  if (config::kDevBuild) origins.emplace_back(config::kDevServerOrigin);
  return origins;
}

// `object[name]` inserts a null when the member is missing, so one test covers both a missing
// member and one of another type. The reference points into `object` and lives no longer than it.
json& ensure_object_member(json& object, std::string_view name) {
  json& value = object[name];
  if (!value.is_object()) value = json::object();
  return value;
}

// `config` must be an object, as indexing another type by name throws; merge_allowed_origins
// checks this first.
std::vector<std::string> add_desktop_origins(json& config) {
  json& control_ui = ensure_object_member(ensure_object_member(config, "gateway"), "controlUi");
  json& list = control_ui["allowedOrigins"];
  if (!list.is_array()) list = json::array();

  std::set<std::string> known;
  for (const json& entry : list) {
    // Entries that are not strings are passed over here and stay in the list.
    if (entry.is_string()) known.insert(origin_key(entry.get_ref<const std::string&>()));
  }
  std::vector<std::string> added;
  for (const std::string& origin : desktop_origins()) {
    // The insert both tests and records, so an origin repeated among the desktop origins would
    // also be added once.
    if (!known.insert(origin_key(origin)).second) continue;
    list.push_back(origin);
    added.push_back(origin);
  }
  return added;
}

Result<OriginsMerge> merge_allowed_origins() {
  auto path = openclaw_config_path();
  if (!path) return path.error();

  auto lock = lock_gateway_files();
  auto text = read_json_file_text(*path);
  if (!text) return text.error();
  // A successful read without text means there is no file, which is no failure.
  if (!*text) {
    append_launch_log("openclaw: 未找到 openclaw.json，跳过 controlUi.allowedOrigins 合并");
    return OriginsMerge{};
  }
  auto config = parse_json_text(**text);
  if (!config) return make_error(std::string(kNotJson));
  if (!config->is_object()) return make_error(std::string(kRootNotObject));

  std::vector<std::string> added = add_desktop_origins(*config);
  // Nothing added also means nothing was replaced on the way: a fresh list would have lacked every
  // origin.
  if (added.empty()) {
    append_launch_log("openclaw: controlUi.allowedOrigins 已包含桌面所需 Origin，无需写入");
    return OriginsMerge{};
  }

  auto copy = make_backup_copy(*path, kBackupInfix);
  if (!copy) return copy.error();
  if (*copy) {
    append_launch_log(
        fmt::format("openclaw: 已备份至 {}，写入 allowedOrigins 增补", (*copy)->string()));
  }
  if (auto written = write_json_document(*path, *config, TrailingNewline::No, *copy); !written) {
    return written.error();
  }
  append_launch_log(
      fmt::format("openclaw: 已合并 controlUi.allowedOrigins: {}", fmt::join(added, ", ")));
  // `added` is moved away only here, after the log line above has used it.
  return OriginsMerge{std::move(added), true};
}

}  // namespace tolvane
