/*
 * Turns the stored record of gateway settings into a filtered view for readers, and merges patches
 * into it. A read takes the merged record from the key-value store, keeps the known members of the
 * right type, and looks in openclaw.json for a token the view lacks. That borrowed token goes into
 * the view only; reading stores nothing. A patch is applied to a copy in memory and reaches the
 * store in one write at the end.
 */
#include "gateway/gateway_local.hpp"

#include <fmt/format.h>

#include <string_view>

#include "common/text.hpp"
#include "core/kv_store.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"

namespace tolvane {
namespace {

using nlohmann::json;

constexpr std::string_view kTextMembers[] = {"url", "token", "password", "openclawExecutable"};
constexpr std::string_view kBoolMembers[] = {"autoStartOpenClaw", "stopManagedGatewayOnQuit"};
constexpr std::string_view kPatchTextMembers[] = {"url", "token", "password"};
constexpr std::string_view kExecutableMember = "openclawExecutable";
// Characters a shell or a command interpreter would read as more than a path, checked in this
// order: the first of them that occurs is the one reported.
constexpr char kForbiddenPathChars[] = {'|', ';', '`', '$', '>', '<', '\n', '\r'};

// The pointer refers into `object`, so it must not be used after that document is changed or
// destroyed.
const json* member(const json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The trimmed text of a string member that is not blank.
std::optional<std::string> non_blank_text(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Expects trimmed text: a line feed at the end is gone by then, while one inside the path is
// refused. The limit counts bytes, so exactly 4096 passes. For "a;b|c" the error names '|', which
// comes first in the list though not in the path.
Status check_executable_path(std::string_view path) {
  if (path.size() > kMaxExecutablePathBytes) return make_error("可执行文件路径过长");
  for (char c : kForbiddenPathChars) {
    if (path.find(c) != std::string_view::npos) {
      return make_error(fmt::format("可执行文件路径包含非法字符 '{}'", c));
    }
  }
  return {};
}

// Applies `data` to a copy of the record; the stored one changes only when all of it passed.
Result<json> patched_record(json record, const json& data) {
  for (std::string_view name : kPatchTextMembers) {
    const json* value = member(data, name);
    // A missing or non-string value, null included, keeps what is stored, while a blank string
    // such as "  " removes the member.
    if (value == nullptr || !value->is_string()) continue;
    if (auto text = non_blank_text(value)) {
      record[name] = *text;
    } else {
      record.erase(name);
    }
  }
  for (std::string_view name : kBoolMembers) {
    const json* value = member(data, name);
    if (value == nullptr) continue;
    // A member that is present always sets the flag, and only JSON true gives true: null, 1 and
    // "true" store false.
    record[name] = value->is_boolean() && value->get<bool>();
  }
  // Unlike the text members above, a present value that is not a string, null included, clears the
  // stored path.
  if (const json* value = member(data, kExecutableMember)) {
    if (auto path = non_blank_text(value)) {
      if (auto checked = check_executable_path(*path); !checked) return checked.error();
      record[kExecutableMember] = *path;
    } else {
      record.erase(kExecutableMember);
    }
  }
  return record;
}

}  // namespace

json gateway_local_view(const json& stored) {
  json view = json::object();
  if (!stored.is_object()) return view;
  for (std::string_view name : kTextMembers) {
    if (auto text = non_blank_text(member(stored, name))) view[name] = *text;
  }
  for (std::string_view name : kBoolMembers) {
    const json* value = member(stored, name);
    // A flag that was not stored as a boolean stays out of the view, so a reader can tell unset
    // from false.
    if (value != nullptr && value->is_boolean()) view[name] = value->get<bool>();
  }
  return view;
}

std::optional<std::string> read_gateway_auth_token() {
  auto path = openclaw_config_path();
  if (!path) return std::nullopt;
  auto text = read_json_file_text(*path);
  if (!text || !*text) return std::nullopt;
  auto config = parse_json_text(**text);
  if (!config || !config->is_object()) return std::nullopt;
  const json* gateway = member(*config, "gateway");
  if (gateway == nullptr || !gateway->is_object()) return std::nullopt;
  const json* auth = member(*gateway, "auth");
  if (auth == nullptr || !auth->is_object()) return std::nullopt;

  // Stays empty when the mode is absent or not a string, and the token is then still used. The
  // comparison below is case-sensitive: "Token" gives nothing.
  std::string_view mode;
  const json* mode_value = member(*auth, "mode");
  if (mode_value != nullptr && mode_value->is_string()) {
    mode = trim_unicode(mode_value->get_ref<const std::string&>());
  }
  if (!mode.empty() && mode != "token") return std::nullopt;
  return non_blank_text(member(*auth, "token"));
}

Result<json> read_gateway_local_settings() {
  auto stored = read_gateway_local_merged();
  if (!stored) return stored.error();
  json view = gateway_local_view(*stored);
  if (!view.contains("token")) {
    if (auto token = read_gateway_auth_token()) view["token"] = *token;
  }
  return view;
}

Status apply_gateway_local_patch(const json& data) {
  if (!data.is_object()) return make_error("参数无效");
  // Writing back a record whose secrets could not be opened would delete them for good.
  auto stored = read_gateway_local_merged(UnreadableKey::Refuse);
  if (!stored) return stored.error();
  auto record = patched_record(std::move(*stored), data);
  if (!record) return record.error();
  return write_gateway_local_merged(*record);
}

}  // namespace tolvane
