/*
 * Changes `openclaw.json` as one locked read, edit and write, and builds the JSON answers for
 * success and failure. A caller passes its change as a function, which runs on the document parsed
 * under the lock, so it works on what the file holds at that moment. The channel writer is this
 * routine with a merge as its edit and the Result turned into an answer object.
 */
#include "channels/channel_config.hpp"

#include "gateway/gateway_files_lock.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/private_dir.hpp"

namespace tolvane::channels {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Result<GatewayFilesLock> lock_files(FilesWait wait) {
  if (wait == FilesWait::Always) return lock_gateway_files();
  return lock_gateway_files_unless_tool_runs();
}

}  // namespace

json& object_member(json& parent, const std::string& key) {
  // `operator[]` inserts null for a missing key, so a missing member and one of the wrong type
  // both become {} here. The reference points into `parent`, which lets calls be nested to walk
  // down a path.
  json& member = parent[key];
  if (!member.is_object()) member = json::object();
  return member;
}

Result<std::optional<fs::path>> make_channel_backup_copy(const fs::path& config_path) {
  return make_backup_copy(config_path, kChannelBackupInfix);
}

Result<std::optional<fs::path>> edit_openclaw_json(std::string_view parse_error,
                                                   const ConfigEdit& edit, FilesWait wait) {
  auto home = openclaw_home_dir();
  if (!home) return home.error();
  const fs::path config_path = *home / "openclaw.json";

  auto lock = lock_files(wait);
  if (!lock) return lock.error();
  auto text = read_json_file_text(config_path);
  if (!text) return text.error();
  json root = json::object();
  if (*text) {
    auto parsed = parse_json_text(**text);
    if (!parsed) return make_error(std::string(parse_error));
    root = std::move(*parsed);
  }
  // Copied after parsing and before the edit: a file that does not parse leaves no copy, while an
  // edit that fails or declines to write still does.
  auto copy = make_channel_backup_copy(config_path);
  if (!copy) return make_error(std::string(kBackupFailedPrefix) + copy.message());
  if (!root.is_object()) root = json::object();

  auto write = edit(root);
  if (!write) return write.error();
  // Nothing was written, yet the caller still learns where the copy is.
  if (!*write) return *copy;
  if (auto made = platform::make_private_folders(*home); !made) return made.error();
  if (auto written = write_json_document(config_path, root, TrailingNewline::Yes, *copy);
      !written) {
    return written.error();
  }
  return *copy;
}

void deep_merge_objects(json& target, const json& source) {
  // nlohmann's object is a std::map, so the source's members come in ascending key order.
  for (const auto& [key, value] : source.items()) {
    auto found = target.find(key);
    // With target {"a":{"x":1,"y":2}}, source {"a":{"y":3}} gives {"a":{"x":1,"y":3}}, while
    // source {"a":null} leaves {"a":null}.
    if (found != target.end() && found->is_object() && value.is_object()) {
      deep_merge_objects(*found, value);
    } else {
      target[key] = value;
    }
  }
}

void append_unique_string(json& object, const std::string& key, const std::string& value) {
  json& list = object[key];
  if (!list.is_array()) list = json::array();
  for (const json& element : list) {
    // The type is tested first because `get_ref` to a string fails on other types; a number 1 does
    // not count as "1".
    if (element.is_string() && element.get_ref<const std::string&>() == value) return;
  }
  list.push_back(value);
}

json write_success(const std::optional<fs::path>& backup) {
  return json{{"ok", true}, {"backupPath", backup ? json(backup->string()) : json(nullptr)}};
}

json write_failure(std::string_view error) {
  return json{{"ok", false}, {"error", error}};
}

json write_channel_config(const std::string& channel_key, const json& payload) {
  auto written = edit_openclaw_json(
      kParseFailedWrite,
      [&](json& root) -> Result<bool> {
        json& channel = object_member(object_member(root, "channels"), channel_key);
        // A payload that is not an object merges nothing, but the channel's entry is still created
        // and the file written.
        if (payload.is_object()) deep_merge_objects(channel, payload);
        return true;
      },
      FilesWait::UnlessToolRuns);
  if (!written) return write_failure(written.message());
  return write_success(*written);
}

}  // namespace tolvane::channels
