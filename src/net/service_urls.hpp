#pragma once

#include <string>

namespace tolvane {

// Every outside HTTP service in one place. Each default can be overridden by
// an environment variable, read once at start (platform/app_paths.hpp), so that
// tests talk to local fakes on 127.0.0.1.
enum class Service {
  NpmRegistry,
  ClawHub,
  MiniMaxOAuth,
  MiniMaxOAuthChina,
  OpenAIOAuth,
  FeishuAccounts,
  LarkAccounts
};

// The base address without a trailing slash.
std::string service_url(Service service);

}  // namespace tolvane
