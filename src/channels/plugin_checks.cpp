/*
 * Inspects and clears the channel plugins' folders and their traces in the configuration. Cleanup
 * works inside one configuration edit: it drops the JSON entries first, then deletes the folders,
 * and collects what went for the answer. The version lookup also serves as the test of
 * completeness, and the removal of an incomplete folder relies on it. Failures reach the panel as
 * {ok: false, error}, while the lookups used by the install flow answer with an empty value or a
 * Result.
 */
#include "channels/plugin_checks.hpp"

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

#include "channels/channel_config.hpp"
#include "common/text.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/file_replace.hpp"

namespace tolvane::channels {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Maps the panel's channel name to the plugin's folder name, which can differ: "wechat" is looked
// up under "openclaw-weixin".
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kChannelPlugins = {{
    {"wecom", "wecom-openclaw-plugin"},
    {"wechat", "openclaw-weixin"},
}};

constexpr std::string_view kOldFeishuId = "feishu";
constexpr std::string_view kLoadPathsLabel = "plugins.load.paths[*openclaw-lark*]";

// Whether something is at the path, a link counted as itself (never followed).
bool exists_unfollowed(const fs::path& path) {
  std::error_code ec;
  // A dangling link still counts as present, so cleanup can remove it; fs::exists would follow the
  // link and report nothing there.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Removes a folder and everything in it; a link there goes itself, its target stays.
Status remove_tree(const fs::path& path) {
  std::error_code ec;
  // The overload with an error code does not throw on file system errors, and a path that is
  // already gone is no error.
  fs::remove_all(path, ec);
  if (ec) return make_error(platform::os_error_text(ec.value()));
  return {};
}

// Removes object[key] when `object` is an object holding it.
bool erase_member(json& object, std::string_view key) {
  return object.is_object() && object.erase(std::string(key)) > 0;
}

// The residue entries of the table, in its order; labels of what went.
std::vector<std::string> remove_residue_entries(json& root) {
  // Works on the parsed document only. Each level is checked for its type first, so a section that
  // is missing or of another shape is passed over and left as it was.
  std::vector<std::string> removed;
  if (auto channels = root.find("channels"); channels != root.end()) {
    if (erase_member(*channels, kOldFeishuId)) removed.push_back("channels.feishu");
  }
  auto plugins = root.find("plugins");
  if (plugins == root.end() || !plugins->is_object()) return removed;
  for (std::string_view section : {"entries", "installs"}) {
    auto found = plugins->find(std::string(section));
    if (found == plugins->end()) continue;
    for (std::string_view id : {kOldFeishuId, kLarkPluginId}) {
      if (erase_member(*found, id)) {
        // The label is the path of the entry, for example "plugins.installs.openclaw-lark".
        removed.push_back("plugins." + std::string(section) + "." + std::string(id));
      }
    }
  }
  auto load = plugins->find("load");
  if (load == plugins->end() || !load->is_object()) return removed;
  auto paths = load->find("paths");
  if (paths == load->end() || !paths->is_array()) return removed;
  // Other paths keep their order. The array is replaced, and its label reported, only if at least
  // one element was dropped; several dropped paths still give one label.
  json kept = json::array();
  for (const json& element : *paths) {
    if (!mentions_lark_plugin(element)) kept.push_back(element);
  }
  if (kept.size() != paths->size()) {
    *paths = std::move(kept);
    removed.emplace_back(kLoadPathsLabel);
  }
  return removed;
}

}  // namespace

json check_channel_plugin_installed(const std::string& channel) {
  std::string_view plugin_id;
  for (const auto& [name, id] : kChannelPlugins) {
    if (name == channel) plugin_id = id;
  }
  // Still empty when no table row matched, so an unknown channel is refused before any path is
  // built from it.
  if (plugin_id.empty()) return write_failure("不支持检查安装状态的渠道: " + channel);
  auto home = openclaw_home_dir();
  if (!home) return write_failure(home.message());

  std::error_code ec;
  // A missing or unreadable folder sets `ec`, and an empty one yields the end iterator at once;
  // both count as not installed.
  fs::directory_iterator listing(*home / "extensions" / plugin_id, ec);
  const bool installed = !ec && listing != fs::directory_iterator();
  return json{
      {"ok", true}, {"channel", channel}, {"pluginId", plugin_id}, {"installed", installed}};
}

json cleanup_channel_residue(const std::string& channel) {
  auto home = openclaw_home_dir();
  if (!home) return write_failure(home.message());
  std::vector<std::string> removed;
  json removed_dirs = json::array();
  auto edited = edit_openclaw_json(
      kParseFailedCleanup,
      [&](json& root) -> Result<bool> {
        // Tested before the document or any folder is touched, so another channel's name removes
        // nothing.
        if (channel != kOldFeishuId) return make_error("不支持清理残留的渠道: " + channel);
        removed = remove_residue_entries(root);
        for (std::string_view folder : {kLarkPluginId, kOldFeishuId}) {
          const fs::path path = *home / "extensions" / folder;
          // Only folders that were there are deleted and listed, so a repeated cleanup answers
          // with an empty `removedDirs`.
          if (!exists_unfollowed(path)) continue;
          if (auto gone = remove_tree(path); !gone) {
            return make_error("删除目录失败（" + path.string() + "）：" + gone.message());
          }
          removed_dirs.push_back(path.string());
        }
        // Tells whether the document changed. Deleted folders do not count, so this can be false
        // while `removedDirs` has entries.
        return !removed.empty();
      },
      FilesWait::UnlessToolRuns);
  if (!edited) return write_failure(edited.message());
  json answer = write_success(*edited);
  answer["channel"] = channel;
  answer["removed"] = removed;
  answer["removedDirs"] = std::move(removed_dirs);
  return answer;
}

bool mentions_lark_plugin(const json& value) {
  // The id is all lower case, so lowering the value alone is enough. It may stand anywhere in the
  // text: "/x/OpenClaw-Lark/dist" matches.
  return value.is_string() &&
         ascii_lower(value.get_ref<const std::string&>()).find(kLarkPluginId) != std::string::npos;
}

std::optional<std::string> installed_lark_plugin_version() {
  auto home = openclaw_home_dir();
  if (!home) return std::nullopt;
  const fs::path folder = *home / "extensions" / kLarkPluginId;
  std::error_code ec;
  // Both parts are required, since a `package.json` without its dependencies points to an install
  // that stopped halfway.
  if (!fs::is_regular_file(folder / "package.json", ec) ||
      !fs::exists(folder / "node_modules", ec)) {
    return std::nullopt;
  }
  auto text = read_json_file_text(folder / "package.json");
  // Two layers are unwrapped here: the read may have failed, or it may have succeeded without
  // giving a text.
  if (!text || !*text) return std::nullopt;
  auto document = parse_json_text(**text);
  if (!document || !document->is_object()) return std::nullopt;
  auto version = document->find("version");
  if (version == document->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

Result<bool> remove_incomplete_lark_plugin_dir() {
  auto home = openclaw_home_dir();
  if (!home) return false;
  const fs::path folder = *home / "extensions" / kLarkPluginId;
  if (!exists_unfollowed(folder)) return false;
  // Completeness includes a readable version: a folder whose `package.json` has no `version`
  // string is treated as incomplete and removed.
  if (installed_lark_plugin_version()) return false;
  if (auto gone = remove_tree(folder); !gone) {
    return make_error("删除不完整飞书插件目录失败（" + folder.string() + "）：" + gone.message());
  }
  return true;
}

}  // namespace tolvane::channels
