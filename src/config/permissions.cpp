/*
 * Turns a capability's JSON text into lookup tables of allowed and denied calls, then decides
 * single calls against them. The order is parse_capability, resolve_permissions with a catalogue,
 * then admit for each call. Both tables use the keys made by call_key, so admit must be given keys
 * of the same form. An error in any pattern or reference fails the whole resolution, so no partial
 * table comes out.
 */
#include "config/permissions.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"

namespace tolvane::config {
namespace {

using nlohmann::json;

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";
constexpr std::string_view kDefaultSet = "default";
// Ends sets that refer to each other in a circle, which would otherwise recurse without limit. The
// built-in sets go no deeper than 2.
constexpr int kMaxSetDepth = 16;

// A missing optional field gives an empty list; a single entry of the wrong type fails the whole
// field.
Result<std::vector<std::string>> string_list(const json& object, const char* field, bool required) {
  std::vector<std::string> out;
  auto it = object.find(field);
  if (it == object.end()) {
    if (required) return make_error(std::string("Capability lacks ") + field);
    return out;
  }
  if (!it->is_array()) return make_error(std::string("Capability field ") + field + " is no list");
  for (const json& item : *it) {
    if (!item.is_string()) {
      return make_error(std::string("Capability field ") + field + " holds a non-text entry");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A permission reached through a grant, with the manifest it belongs to.
struct Grant {
  // Both members point into the catalogue, so a grant is usable only while that catalogue exists
  // unchanged.
  std::string_view manifest_key;
  const Permission* permission;
};

// Expands one reference into the permissions it stands for. Inside a manifest's default set a
// bare identifier is local to that manifest; in a capability it names the application's own.
Status expand(const PermissionCatalogue& catalogue, std::string_view reference,
              std::string_view context, int depth, std::vector<Grant>& out) {
  if (depth > kMaxSetDepth)
    return make_error("Permission set nesting too deep at " + std::string(reference));
  std::string_view manifest_key = context.empty() ? kAppManifestKey : context;
  std::string_view identifier = reference;
  // Split at the last colon because manifest keys may hold one: "core:window:allow-close" gives
  // "core:window" and "allow-close".
  if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    manifest_key = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  }
  auto unknown = [&] { return make_error("Unknown permission " + std::string(reference)); };
  auto manifest = catalogue.find(manifest_key);
  if (manifest == catalogue.end()) return unknown();

  if (identifier == kDefaultSet) {
    if (!manifest->second.default_set) return unknown();
    for (const std::string& inner : manifest->second.default_set->permissions) {
      // The inner reference gets this manifest as its context, so a bare "allow-emit" in the set
      // of "core:event" stays there.
      if (auto status = expand(catalogue, inner, manifest->first, depth + 1, out); !status) {
        return status;
      }
    }
    return {};
  }
  auto permission = manifest->second.permissions.find(identifier);
  if (permission == manifest->second.permissions.end()) return unknown();
  // Repeated references are kept; they add equal entries, which do not change what admit decides.
  out.push_back(Grant{manifest->first, &permission->second});
  return {};
}

// "core:window" with "close" gives "plugin:window|close"; an application command is its own key.
std::string call_key(std::string_view manifest_key, std::string_view operation) {
  if (manifest_key == kAppManifestKey) return std::string(operation);
  if (manifest_key.starts_with(kCorePrefix)) manifest_key.remove_prefix(kCorePrefix.size());
  std::string key(kPluginPrefix);
  key.append(manifest_key).append("|").append(operation);
  return key;
}

// An empty list matches no label, so absent webviews leave the decision to the windows.
bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return wildcard_match(pattern, label); });
}

}  // namespace

Result<Capability> parse_capability(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, tested on the next line.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return make_error("Capability is not a JSON object");

  Capability capability;
  auto identifier = doc.find("identifier");
  if (identifier == doc.end() || !identifier->is_string()) {
    return make_error("Capability lacks identifier");
  }
  capability.identifier = identifier->get<std::string>();
  auto local = doc.find("local");
  if (local != doc.end() && !local->is_boolean())
    return make_error("Capability field local is no boolean");
  // A missing field counts as true.
  capability.local = local == doc.end() || local->get<bool>();

  auto windows = string_list(doc, "windows", true);
  if (!windows) return windows.error();
  capability.windows = std::move(*windows);
  auto webviews = string_list(doc, "webviews", false);
  if (!webviews) return webviews.error();
  capability.webviews = std::move(*webviews);
  auto permissions = string_list(doc, "permissions", true);
  if (!permissions) return permissions.error();
  capability.permissions = std::move(*permissions);

  if (auto remote = doc.find("remote"); remote != doc.end()) {
    if (!remote->is_object()) return make_error("Capability field remote is no object");
    auto urls = string_list(*remote, "urls", true);
    if (!urls) return urls.error();
    capability.remote_urls = std::move(*urls);
  }
  return capability;
}

Result<PermissionTable> resolve_permissions(const PermissionCatalogue& catalogue,
                                            const Capability& capability) {
  // wildcard_match would read an unterminated bracket as a literal, so such a pattern has to be
  // refused here.
  for (const auto* patterns : {&capability.windows, &capability.webviews}) {
    for (const std::string& pattern : *patterns) {
      if (auto status = check_wildcard_pattern(pattern); !status) return status.error();
    }
  }

  std::vector<OriginRule> origins;
  // With `local` false and no remote URLs there are no origin rules, and the entry lists below
  // stay empty and admit nothing.
  if (capability.local) origins.push_back(OriginRule{OriginKind::local, std::nullopt});
  for (const std::string& text : capability.remote_urls) {
    auto pattern = UrlPattern::compile(text);
    if (!pattern) return pattern.error();
    origins.push_back(OriginRule{OriginKind::remote, std::move(*pattern)});
  }

  std::vector<Grant> grants;
  for (const std::string& reference : capability.permissions) {
    if (auto status = expand(catalogue, reference, {}, 0, grants); !status) return status.error();
  }

  PermissionTable table;
  // Adds one entry per origin: `local` plus two remote URLs makes three for each operation.
  auto append = [&](AdmissionMap& map, std::string_view manifest_key, const std::string& op) {
    auto& entries = map[call_key(manifest_key, op)];
    for (const OriginRule& origin : origins) {
      entries.push_back(
          AdmissionEntry{std::nullopt, capability.windows, capability.webviews, origin});
    }
  };
  for (const Grant& grant : grants) {
    for (const std::string& op : grant.permission->allow)
      append(table.allowed, grant.manifest_key, op);
    for (const std::string& op : grant.permission->deny)
      append(table.denied, grant.manifest_key, op);
  }
  table.app_command_check = catalogue.contains(kAppManifestKey);
  return table;
}

PageKind classify_page(std::string_view origin,
                       std::optional<std::uint16_t> loopback_serving_port) {
  // The application's origin must match as exact text; it is not parsed or normalised.
  if (origin == kAppOrigin) return PageKind::local;
  if (kDevBuild && origin == kDevServerOrigin) return PageKind::local;
  // A loopback page counts only while our own server answers on its port; another program that
  // happens to listen there while ours is down gets nothing.
  if (!loopback_serving_port) return PageKind::foreign;
  auto url = parse_url(origin);
  // Port 80 may be left out of the origin, since effective_port fills it in. The host is not
  // compared here; admit matches it against the entry's URL pattern.
  if (!url || url->scheme != "http" || effective_port(*url) != loopback_serving_port) {
    return PageKind::foreign;
  }
  return PageKind::remote;
}

Status admit(const PermissionTable& table, std::string_view key, const CallContext& call) {
  // Built-in keys are checked even when the application has no manifest of its own.
  if (!table.app_command_check && !is_builtin_key(key)) return {};

  PageKind kind = classify_page(call.origin, call.loopback_serving_port);
  // Stays empty for local and foreign pages, so no remote entry can fit them.
  std::optional<UrlParts> url;
  if (kind == PageKind::remote) url = parse_url(call.origin);

  // The origin must fit, and then either the webview label or the window label is enough.
  auto fits = [&](const AdmissionEntry& entry) {
    bool origin_fits = entry.origin.kind == OriginKind::local
                           ? kind == PageKind::local
                           : url && entry.origin.url && entry.origin.url->matches(*url);
    return origin_fits && (any_label_matches(entry.webviews, call.webview_label) ||
                           any_label_matches(entry.windows, call.window_label));
  };
  auto any_fits = [&](const AdmissionMap& map) {
    auto it = map.find(key);
    return it != map.end() && std::any_of(it->second.begin(), it->second.end(), fits);
  };

  // A denial wins over any allowance, but only if it fits this page and label. A key in neither
  // map is refused.
  if (!any_fits(table.denied) && any_fits(table.allowed)) return {};
  return make_error("Command " + std::string(key) + " not allowed by ACL");
}

bool is_builtin_key(std::string_view key) {
  return key.starts_with(kPluginPrefix);
}

std::optional<BuiltinKey> split_builtin_key(std::string_view key) {
  if (!is_builtin_key(key)) return std::nullopt;
  key.remove_prefix(kPluginPrefix.size());
  // Without a bar there is no operation to name. "plugin:window|close" gives "window" and "close";
  // the "core:" that call_key removed does not come back.
  auto bar = key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return BuiltinKey{key.substr(0, bar), key.substr(bar + 1)};
}

}  // namespace tolvane::config
