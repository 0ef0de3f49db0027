/*
 * Gathers in one JSON object how far the gateway setup has come. read_setup_status asks four
 * helpers in turn: whether the home folder exists, what state openclaw.json is in, whether the
 * executable is found, and whether merging the allowed origins changed the configuration. The
 * helpers turn reported failures into values, so one that fails does not stop the others.
 */
#include "gateway/setup_status.hpp"

#include <filesystem>
#include <system_error>

#include "common/text.hpp"
#include "core/kv_store.hpp"
#include "core/launch_log.hpp"
#include "gateway/allowed_origins.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "gateway/openclaw_home.hpp"

namespace tolvane {
namespace {

constexpr std::string_view kCliNotFound =
    "未找到 "
    "openclaw。请在首次引导中点「安装并初始化」，或在本机设置「连助手」中填写可执行文件路径。";

bool home_folder_exists() {
  auto home = openclaw_home_dir();
  if (!home) return false;
  std::error_code ec;
  return std::filesystem::is_directory(*home, ec);
}

// {state, error} of openclaw.json.
std::pair<std::string, nlohmann::json> config_state() {
  auto home = openclaw_home_dir();
  if (!home) return {"missing", home.message()};
  auto text = read_json_file_text(*home / "openclaw.json");
  if (!text) return {"invalid", text.message()};
  // Two layers: a failed read was handled above, while an empty optional means there is no file,
  // which is reported without an error.
  if (!*text) return {"missing", nullptr};
  const std::string_view trimmed = trim_unicode(**text);
  if (trimmed.empty()) return {"invalid", "openclaw.json 为空"};
  // Only the shape matters here; the parser refuses a byte-order mark and trailing text.
  if (!parse_json_text(trimmed)) return {"invalid", "openclaw.json 不是合法 JSON"};
  return {"ok", nullptr};
}

nlohmann::json cli_state() {
  std::optional<std::string> configured;
  if (auto record = read_gateway_local_merged()) configured = configured_openclaw_path(*record);
  const auto found = resolve_openclaw_executable(
      configured ? std::optional<std::string_view>(*configured) : std::nullopt);
  if (found) return {{"ok", true}, {"path", *found}};
  return {{"ok", false}, {"error", kCliNotFound}};
}

bool merge_origins_now() {
  auto merged = merge_allowed_origins();
  if (!merged) {
    append_launch_log("openclaw: 预检合并 controlUi.allowedOrigins 失败（可忽略）: " +
                      merged.message());
    return false;
  }
  // True only when the file was written and at least one origin was added; a merge with nothing
  // new gives false.
  return merged->written && !merged->added.empty();
}

}  // namespace

nlohmann::json read_setup_status() {
  const bool dir_exists = home_folder_exists();
  // Read before the merge below, so the state describes the file as it was before this call could
  // change it.
  auto [state, error] = config_state();
  nlohmann::json cli = cli_state();
  const bool merged = merge_origins_now();
  return {
      {"openclawDirExists", dir_exists}, {"openclawConfigState", state},
      {"openclawConfigError", error},    {"openclawCli", cli},
      {"modelConfigDeferred", false},    {"controlUiAllowedOriginsMerged", merged},
  };
}

}  // namespace tolvane
