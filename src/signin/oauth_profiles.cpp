/*
 * Puts a sign-in's tokens into the auth profile file of each agent. The public writer takes the
 * gateway files lock, lists the agents and, for each one, reads the file, merges the profile in
 * memory and writes the document back. The merge touches no files, and a file that cannot be read
 * or parsed is reported and left as it was.
 */
#include "signin/oauth_profiles.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/private_dir.hpp"

namespace tolvane::signin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An empty text counts as blank too, since `all_of` holds for an empty range.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Looks at the path itself without following it. A path that does not exist yet is not a link, so
// an agent's first profile can be written.
bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
}

// Returns a copy, which the caller changes and stores back. A member of another type, such as
// "profiles": [], is replaced by an object.
json object_member(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_object() ? *it : json::object();
}

Status write_one(const std::string& agent_id, std::string_view provider, std::string_view access,
                 std::string_view refresh, int64_t expires, const std::optional<json>& extra) {
  auto path = agent_auth_profiles_path(agent_id);
  if (!path) return path.error();
  // A linked agent folder or file would carry the tokens somewhere outside the gateway's home.
  for (const fs::path& p : {path->parent_path(), *path}) {
    if (is_link(p)) return make_error("refusing a symbolic link in the agent path: " + p.string());
  }
  // Runs after the link checks, so no folder is created beneath a linked agent folder.
  if (auto made = platform::make_private_folders(path->parent_path()); !made) return made;
  auto text = read_json_file_text(*path);
  if (!text) return make_error("cannot read " + path->string() + ": " + text.message());
  auto doc = merge_oauth_profile(*text, provider, access, refresh, expires, extra);
  if (!doc) return make_error(path->string() + ": " + doc.message());
  return write_json_document(*path, *doc, TrailingNewline::No);
}

}  // namespace

std::vector<std::string> list_agent_ids() {
  std::vector<std::string> ids;
  auto home = openclaw_home_dir();
  if (home) {
    std::error_code ec;
    fs::directory_iterator it(*home / "agents", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::error_code kind_ec;
      // symlink_status is lstat: a link to a folder does not count.
      if (it->symlink_status(kind_ec).type() != fs::file_type::directory) continue;
      if (name.starts_with(".") || !is_safe_agent_id(name)) continue;
      ids.push_back(std::move(name));
    }
  }
  // Directory order is unspecified; sorting fixes which agents are already written when a later
  // one fails.
  std::sort(ids.begin(), ids.end());
  if (ids.empty()) ids.emplace_back(kFallbackAgentId);
  return ids;
}

Result<json> merge_oauth_profile(const std::optional<std::string>& text, std::string_view provider,
                                 std::string_view access, std::string_view refresh, int64_t expires,
                                 const std::optional<json>& extra) {
  json doc = json::object();
  if (text && !is_blank(*text)) {
    auto parsed = parse_json_text(*text);
    if (!parsed) return parsed.error();
    if (!parsed->is_object()) return make_error("not a JSON object");
    doc = std::move(*parsed);
  }
  const std::string provider_id(provider);
  const std::string profile_id = provider_id + ":default";

  // The record replaces an earlier profile of the same id whole, so members only the old one had
  // are dropped. Other profiles stay.
  json record = {{"type", "oauth"},
                 {"provider", provider_id},
                 {"access", std::string(access)},
                 {"refresh", std::string(refresh)},
                 {"expires", expires}};
  if (extra && extra->is_object()) {
    // Applied last, so a member of `extra` wins over a standard one of the same name.
    for (const auto& [key, value] : extra->items()) record[key] = value;
  }

  json profiles = object_member(doc, "profiles");
  profiles[profile_id] = std::move(record);
  doc["profiles"] = std::move(profiles);

  json order = object_member(doc, "order");
  json list = order.contains(provider_id) && order[provider_id].is_array() ? order[provider_id]
                                                                           : json::array();
  // An id already listed keeps its place: ["x:default", "x:work"] stays unchanged when "x:default"
  // signs in again, while ["x:work"] becomes ["x:work", "x:default"].
  if (std::find(list.begin(), list.end(), json(profile_id)) == list.end()) {
    list.push_back(profile_id);
  }
  order[provider_id] = std::move(list);
  doc["order"] = std::move(order);

  json last_good = object_member(doc, "lastGood");
  last_good[provider_id] = profile_id;
  doc["lastGood"] = std::move(last_good);
  return doc;
}

Status write_oauth_profile_for_all_agents_locked(std::string_view provider, std::string_view access,
                                                 std::string_view refresh, int64_t expires,
                                                 const std::optional<json>& extra) {
  for (const std::string& agent_id : list_agent_ids()) {
    Status written = write_one(agent_id, provider, access, refresh, expires, extra);
    if (!written) return written;
  }
  return {};
}

Status write_oauth_profile_for_all_agents(std::string_view provider, std::string_view access,
                                          std::string_view refresh, int64_t expires,
                                          const std::optional<json>& extra) {
  // Held until the return, so listing the agents and each read, merge and write happen under one
  // lock.
  auto lock = lock_gateway_files();
  return write_oauth_profile_for_all_agents_locked(provider, access, refresh, expires, extra);
}

}  // namespace tolvane::signin
