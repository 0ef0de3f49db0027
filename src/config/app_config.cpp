/*
 * Builds the application's configuration record from compiled-in values and stops at the first
 * that does not hold up: the development address, the version, then the capability. The order
 * matters at the end: the capability must be parsed and found enabled, and the catalogue built,
 * before the permissions are resolved from both.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <charconv>

namespace tolvane::config {
namespace {

constexpr std::string_view kBundleIcons[] = {"icons/32x32.png", "icons/128x128.png",
                                             "icons/128x128@2x.png", "icons/icon.icns",
                                             "icons/icon.ico"};

bool take_number(std::string_view& text, unsigned& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars accepts no sign or leading blank for an unsigned number, and one too large for the
  // type fails here too; the text is then left unshortened.
  if (ec != std::errc{} || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  // After a failed step the && keeps the later ones from running, so a dot is removed only where
  // one was seen. Anything after the third number refuses the text: "1.2.3-beta" leaves "-beta".
  bool ok = take_number(rest, version.major) && rest.starts_with('.');
  if (ok) rest.remove_prefix(1);
  ok = ok && take_number(rest, version.minor) && rest.starts_with('.');
  if (ok) rest.remove_prefix(1);
  ok = ok && take_number(rest, version.patch) && rest.empty();
  if (!ok) return make_error("Invalid version " + std::string(text));
  return version;
}

Result<AppConfig> build_app_config() {
  AppConfig config;

  auto dev_server = parse_url(kDevServerUrl);
  if (!dev_server) return make_error("Invalid development server address");
  config.dev_server = std::move(*dev_server);

  auto version = parse_semantic_version(kVersion);
  if (!version) return version.error();
  config.package.version = *version;

  config.bundle_icons.assign(std::begin(kBundleIcons), std::end(kBundleIcons));
  config.enabled_capabilities = {"default"};

  auto capability = parse_capability(default_capability_json());
  if (!capability) return capability.error();
  if (std::find(config.enabled_capabilities.begin(), config.enabled_capabilities.end(),
                capability->identifier) == config.enabled_capabilities.end()) {
    return make_error("Capability " + capability->identifier + " is not enabled");
  }

  config.catalogue = build_permission_catalogue();
  auto table = resolve_permissions(config.catalogue, *capability);
  if (!table) return table.error();
  config.permissions = std::move(*table);
  return config;
}

}  // namespace tolvane::config
