/*
 * Checks how the outcome of a MiniMax sign-in turns into configuration: the base address derived
 * from a resource address, the addresses that are refused, and the effect of patching configs of
 * unusual shape. The tests call the functions directly with tables of cases, and no server is
 * started.
 */
#include "signin/minimax_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/env.hpp"

namespace tolvane::signin {
namespace {

using nlohmann::json;

TEST(MiniMaxConfig, AnthropicBaseFromTheResourceUrl) {
  // Gives each region a known address, so the cases that fall back on it have a fixed result.
  testing::ScopedAppPaths services([](platform::AppPaths& paths) {
    paths.overrides.insert_or_assign("TOLVANE_MINIMAX_OAUTH_URL", "https://global.test");
    paths.overrides.insert_or_assign("TOLVANE_MINIMAX_CN_OAUTH_URL", "https://cn.test");
  });
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "https://global.test/anthropic"},
      {"", "https://global.test/anthropic"},
      {"api.example.com", "https://api.example.com/anthropic"},
      {"http://api.example.com/", "http://api.example.com/anthropic"},
      {"HTTPS://x.test", "https://HTTPS://x.test/anthropic"},
      {"https://x.test/anthropic", "https://x.test/anthropic"},
      {"https://x.test/v1/", "https://x.test/anthropic"},
      {"https://x.test/anthropic/v1", "https://x.test/anthropic"},
      {"https://x.test/api", "https://x.test/api/anthropic"},
  };
  for (const auto& [resource, base] : cases) {
    EXPECT_EQ(minimax_anthropic_base("global", resource), base) << resource.value_or("(none)");
  }
  EXPECT_EQ(minimax_anthropic_base("cn", std::nullopt), "https://cn.test/anthropic");
}

TEST(MiniMaxConfig, ResourceUrlsThatMayCarryTheToken) {
  const std::string https_server = "https://api.minimax.io";
  const std::string local_server = "http://127.0.0.1:5000/global";
  const struct {
    const char* resource;
    // A reference, so the two strings above must outlive the table.
    const std::string& server;
    bool usable;
  } cases[] = {
      {"", https_server, true},
      {"api.minimaxi.com/anthropic", https_server, true},
      {"https://x.test/v1", https_server, true},
      {"http://evil.example:8080/v1", https_server, false},
      {"http://evil.example:8080/v1", local_server, false},
      {"http://127.0.0.1:9/v1", https_server, false},
      {"http://127.0.0.1:9/v1", local_server, true},
      {"ftp://x.test", https_server, false},
      {"ws://x.test", local_server, false},
  };
  for (const auto& c : cases) {
    Status checked = check_minimax_resource_url(c.resource, c.server);
    EXPECT_EQ(checked.ok(), c.usable) << c.resource << " from " << c.server;
    if (!checked) {
      EXPECT_EQ(checked.message(), "MiniMax OAuth: resource_url is not an https address");
    }
  }
}

TEST(MiniMaxConfig, WrongShapesAreNamed) {
  // A null that is present is refused like any other wrong type, whereas a missing key is no
  // error.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"models":[]})", "models is not an object"},
      {R"({"models":{"providers":1}})", "models.providers is not an object"},
      {R"({"agents":"x"})", "agents is not an object"},
      {R"({"agents":{"defaults":null}})", "agents.defaults is not an object"},
  };
  for (const auto& [doc, error] : cases) {
    json config = json::parse(doc);
    Status patched = patch_minimax_config(config, "https://b/anthropic");
    ASSERT_FALSE(patched.ok()) << doc;
    EXPECT_EQ(patched.message(), error);
  }
}

TEST(MiniMaxConfig, PluginsAreCleanedOnlyWhereTheyAre) {
  json without = json::object();
  ASSERT_TRUE(patch_minimax_config(without, "b").ok());
  EXPECT_FALSE(without.contains("plugins"));
  // Plugins of an unexpected shape are left as they are and don't fail the patch, unlike models
  // and agents.
  json odd = json::parse(R"({"plugins":{"allow":"minimax-portal-auth","entries":[1]}})");
  ASSERT_TRUE(patch_minimax_config(odd, "b").ok());
  EXPECT_EQ(odd["plugins"], json::parse(R"({"allow":"minimax-portal-auth","entries":[1]})"));
}

}  // namespace
}  // namespace tolvane::signin
