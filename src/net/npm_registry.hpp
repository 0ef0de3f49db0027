#pragma once

#include <optional>
#include <string>
#include <string_view>

// The npm registry the application downloads packages from.
namespace tolvane {

// The `registry=` value of an npmrc text (the last one wins, as npm reads it), trimmed and
// unquoted; only an http or https address counts. Scoped registries (`@scope:registry`) and
// values that need npm's own `${VAR}` expansion are left to npm.
std::optional<std::string> npmrc_registry(std::string_view npmrc_text);

// TOLVANE_NPM_REGISTRY_URL when set (tests); else the user's npm setting: npm_config_registry,
// else `registry=` of the user's npmrc (npm_config_userconfig, else ~/.npmrc); else the public
// registry. Without a trailing slash.
std::string npm_registry_url();

// The address with any user name and password replaced by "***", for logs and messages.
std::string redact_url_credentials(std::string_view url);

}  // namespace tolvane
