/*
 * Puts a finished MiniMax sign-in into openclaw.json. apply_minimax_oauth_config holds the gateway
 * files lock from the read to the write, derives the provider's base address from the region and
 * resource_url, and has patch_minimax_config edit the parsed document in memory. A failed step
 * returns before the write, so a half-patched document does not reach the disk.
 * check_minimax_resource_url is a separate test that the apply step does not run itself.
 */
#include "signin/minimax_config.hpp"

#include <algorithm>
#include <filesystem>

#include "common/text.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "net/http_client.hpp"
#include "net/service_urls.hpp"
#include "platform/private_dir.hpp"

namespace tolvane::signin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kPluginId = "minimax-portal-auth";

// Also true for empty text, since all_of over nothing is true.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Takes off every repeat, so "host///" loses all three slashes. suffix must not be empty: each
// string ends with "", and the loop would not stop.
void strip_suffix_repeatedly(std::string& text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
}

// The object under `key`, created when absent; an error naming `path` for another shape.
Result<json*> object_at(json& parent, const char* key, const std::string& path) {
  // parent must itself be an object. A key that is present but null counts as another shape and
  // gives the error. The returned pointer leads into parent and is good only while that member
  // stays.
  if (!parent.contains(key)) parent[key] = json::object();
  json& child = parent[key];
  if (!child.is_object()) return make_error(path + " is not an object");
  return &child;
}

json provider_record(const std::string& base_url) {
  return {{"baseUrl", base_url},
          {"api", "anthropic-messages"},
          {"apiKey", "minimax-oauth"},
          {"authHeader", true},
          {"models",
           json::array({{{"id", "MiniMax-M2.7"}, {"name", "MiniMax-M2.7"}},
                        {{"id", "MiniMax-M2.7-highspeed"}, {"name", "MiniMax-M2.7-highspeed"}}})}};
}

}  // namespace

std::string minimax_anthropic_base(std::string_view region_label,
                                   const std::optional<std::string>& resource_url) {
  // The region matters only without a resource_url: "cn" picks the China service, any other label
  // the global one.
  if (!resource_url || resource_url->empty()) {
    Service service = region_label == "cn" ? Service::MiniMaxOAuthChina : Service::MiniMaxOAuth;
    return service_url(service) + "/anthropic";
  }
  std::string base = *resource_url;
  if (!base.starts_with("http://") && !base.starts_with("https://")) base = "https://" + base;
  // Until nothing changes, so that ".../anthropic/v1" also loses both parts instead of
  // giving a base with "/anthropic" twice.
  for (std::string before; before != base;) {
    before = base;
    strip_suffix_repeatedly(base, "/");
    strip_suffix_repeatedly(base, "/anthropic");
    strip_suffix_repeatedly(base, "/v1");
  }
  return base + "/anthropic";
}

Status check_minimax_resource_url(std::string_view resource_url, std::string_view api_base) {
  // With an empty value minimax_anthropic_base uses the service's own address, so there is nothing
  // to check.
  if (resource_url.empty()) return {};
  const std::string lowered = ascii_lower(resource_url);
  const bool plain = lowered.starts_with("http://");
  const bool has_scheme = lowered.find("://") != std::string::npos;
  // The check looks at the base that requests would use, with the scheme added and the suffixes
  // normalised. "global" has no effect here, because resource_url is not empty.
  const std::string base = minimax_anthropic_base("global", std::string(resource_url));
  bool usable = !has_scheme || lowered.starts_with("https://") || plain;
  usable = usable && is_https_or_local_http(base);
  if (usable && plain) {
    // Local http is for the fakes only: the sign-in server must be one too.
    const std::string server(api_base);
    // is_https_or_local_http alone would also accept an https server, so the http scheme is
    // required as well.
    usable = ascii_lower(server).starts_with("http://") && is_https_or_local_http(server);
  }
  if (!usable) return make_error("MiniMax OAuth: resource_url is not an https address");
  return {};
}

// Edits config in place and does not roll back: the provider record may already be set when the
// shape of "agents" gives an error. The caller must then drop config, as
// apply_minimax_oauth_config does.
Status patch_minimax_config(json& config, const std::string& base_url) {
  auto models = object_at(config, "models", "models");
  if (!models) return models.error();
  auto providers = object_at(**models, "providers", "models.providers");
  if (!providers) return providers.error();
  (**providers)["minimax-portal"] = provider_record(base_url);

  // The plugin is only taken out here. Plugin settings that are absent or of another shape are
  // left alone, neither created nor reported.
  auto plugins = config.find("plugins");
  if (plugins != config.end() && plugins->is_object()) {
    auto allow = plugins->find("allow");
    if (allow != plugins->end() && allow->is_array()) {
      json kept = json::array();
      for (const auto& id : *allow) {
        // Removes repeats of the id as well and keeps the other entries in order, including any
        // that are not strings.
        if (id != json(kPluginId)) kept.push_back(id);
      }
      *allow = std::move(kept);
    }
    auto entries = plugins->find("entries");
    if (entries != plugins->end() && entries->is_object()) entries->erase(std::string(kPluginId));
  }

  // The whole "model" value is replaced below, so an earlier primary and its fallbacks are lost;
  // other defaults stay.
  auto agents = object_at(config, "agents", "agents");
  if (!agents) return agents.error();
  auto defaults = object_at(**agents, "defaults", "agents.defaults");
  if (!defaults) return defaults.error();
  (**defaults)["model"] = {{"primary", "minimax-portal/MiniMax-M2.7"},
                           {"fallbacks", json::array()}};
  return {};
}

Status apply_minimax_oauth_config(std::string_view region_label,
                                  const std::optional<std::string>& resource_url) {
  auto home = openclaw_home_dir();
  if (!home) return make_error("openclaw.json path: " + home.message());
  const fs::path path = *home / "openclaw.json";

  // Held until the function returns, so no other holder of this lock can change the file between
  // the read and the write.
  auto lock = lock_gateway_files();
  if (auto made = platform::make_private_folders(*home); !made) return made;
  auto text = read_json_file_text(path);
  if (!text) return make_error("read openclaw.json: " + text.message());
  json config = json::object();
  // No text or only blanks starts from an empty object. Text that does not parse, or is not an
  // object, is an error, so an existing file is not overwritten with a fresh one.
  if (*text && !is_blank(**text)) {
    auto parsed = parse_json_text(**text);
    if (!parsed) return make_error("openclaw.json is not valid JSON: " + parsed.message());
    if (!parsed->is_object()) return make_error("openclaw.json is not a JSON object");
    config = std::move(*parsed);
  }
  Status patched = patch_minimax_config(config, minimax_anthropic_base(region_label, resource_url));
  if (!patched) return patched;
  return write_json_document(path, config, TrailingNewline::Yes);
}

}  // namespace tolvane::signin
