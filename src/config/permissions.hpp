#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "config/patterns.hpp"

namespace tolvane::config {

// ---- Permission catalogue: one manifest per facility, plus the application's own ----

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // operation names
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;  // local identifiers, or "manifest:identifier" references
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
};

// Keyed by manifest key ("__app-acl__", "core", "core:window", "autostart", ...).
using PermissionCatalogue = std::map<std::string, PermissionManifest, std::less<>>;

// The manifest holding `invoke-all`; its operations are called by their bare names.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

PermissionCatalogue build_permission_catalogue();

// Every command the page may call by its bare name; the dispatcher registers exactly these.
std::span<const std::string_view> invoke_all_commands();

// ---- Capability: what the web UI may call, from which window and origins ----

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  bool local = false;
  std::vector<std::string> remote_urls;  // URL patterns
  std::vector<std::string>
      permissions;  // "manifest:identifier", "manifest:default" or "invoke-all"
};

// The text of capabilities/default.json, compiled in.
std::string_view default_capability_json();

Result<Capability> parse_capability(std::string_view json);

// ---- Resolved table ----

enum class OriginKind { local, remote };

struct OriginRule {
  OriginKind kind = OriginKind::local;
  std::optional<UrlPattern> url;  // set for a remote rule
};

struct AdmissionEntry {
  std::optional<std::uint64_t> scope_id;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  OriginRule origin;
};

using AdmissionMap = std::map<std::string, std::vector<AdmissionEntry>, std::less<>>;

// Read-only once resolved, so concurrent checks need no lock.
struct PermissionTable {
  AdmissionMap allowed;
  AdmissionMap denied;
  // Set when the catalogue carries the application's own manifest: bare command names are then
  // checked like built-in operations instead of passing unchecked.
  bool app_command_check = false;
};

Result<PermissionTable> resolve_permissions(const PermissionCatalogue& catalogue,
                                            const Capability& capability);

// ---- Admission ----

struct CallContext {
  std::string window_label;
  std::string webview_label;
  // The calling page as the engine reports it: the Origin header of the call, or the page URL.
  std::string origin;
  // The port Tolvane's loopback static server is serving on right now, if it is running.
  std::optional<std::uint16_t> loopback_serving_port;
};

enum class PageKind {
  local,    // the embedded web UI
  remote,   // an http page on the port our loopback server is serving
  foreign,  // anything else: no entry ever fits it
};

PageKind classify_page(std::string_view origin, std::optional<std::uint16_t> loopback_serving_port);

// Admits or refuses one call by its key ("quit_app", "plugin:window|close"); a refusal carries
// "Command {key} not allowed by ACL".
Status admit(const PermissionTable& table, std::string_view key, const CallContext& call);

struct BuiltinKey {
  std::string_view facility;
  std::string_view operation;
};

bool is_builtin_key(std::string_view key);

// "plugin:window|close" → {"window", "close"}, split at the first "|"; none for a bare name or a
// key with no "|".
std::optional<BuiltinKey> split_builtin_key(std::string_view key);

}  // namespace tolvane::config
