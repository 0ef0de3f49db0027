#include "net/npm_registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/env.hpp"
#include "support/test_files.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedAppPaths;
using testing::TempFolder;
using testing::write_file;

TEST(NpmrcRegistry, ReadsTheLastPlainRegistryLine) {
  struct Case {
    const char* npmrc;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"registry=https://r.example/\n", "https://r.example"},
      {"  registry = \"http://127.0.0.1:4873/npm/\"  \r\n", "http://127.0.0.1:4873/npm"},
      {"registry='https://q.example'", "https://q.example"},
      {"registry=https://a.example\nregistry=https://b.example\n", "https://b.example"},
      {"//r.example/:_authToken=secret\nregistry=https://r.example\n", "https://r.example"},
      // Comments, scoped registries and other keys are not the registry.
      {"; registry=https://a.example\n# registry=https://b.example\n", std::nullopt},
      {"@corp:registry=https://corp.example\n", std::nullopt},
      {"registry-mirror=https://m.example\nnoregistry=https://n.example\n", std::nullopt},
      // Values npm would expand or that are not web addresses are left to npm.
      {"registry=${MIRROR}/npm\n", std::nullopt},
      {"registry=file:///srv/npm\n", std::nullopt},
      {"registry=\n", std::nullopt},
      {"registry=https://a.example\nregistry=ftp://b.example\n", "https://a.example"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(npmrc_registry(c.npmrc), c.want) << c.npmrc;
  }
}

TEST(NpmRegistryUrl, TestOverrideThenNpmEnvironmentThenUserNpmrcThenPublic) {
  struct Case {
    const char* name;
    std::optional<std::string> override_url;
    std::optional<std::string> env_registry;
    std::optional<std::string> npmrc;       // ~/.npmrc
    std::optional<std::string> userconfig;  // a file named by npm_config_userconfig
    std::string want;
  };
  const Case cases[] = {
      {"nothing set", {}, {}, {}, {}, "https://registry.npmjs.org"},
      {"npmrc", {}, {}, "registry=http://127.0.0.1:9/a/\n", {}, "http://127.0.0.1:9/a"},
      {"env beats npmrc",
       {},
       "https://env.example/",
       "registry=https://rc.example\n",
       {},
       "https://env.example"},
      {"unusable env falls through",
       {},
       "not a url",
       "registry=https://rc.example\n",
       {},
       "https://rc.example"},
      {"override beats all",
       "http://127.0.0.1:7/",
       "https://env.example",
       "registry=https://rc.example\n",
       {},
       "http://127.0.0.1:7"},
      {"userconfig replaces ~/.npmrc",
       {},
       {},
       "registry=https://rc.example\n",
       "registry=https://user.example\n",
       "https://user.example"},
      {"npmrc without registry", {}, {}, "fund=false\n", {}, "https://registry.npmjs.org"},
  };
  for (const auto& c : cases) {
    TempFolder home;
    if (c.npmrc) write_file(home.path() / ".npmrc", *c.npmrc);
    if (c.userconfig) write_file(home.path() / "elsewhere" / "npmrc", *c.userconfig);
    ScopedAppPaths paths([&](platform::AppPaths& p) {
      p.home = home.path();
      p.overrides.erase("TOLVANE_NPM_REGISTRY_URL");
      if (c.override_url) p.overrides["TOLVANE_NPM_REGISTRY_URL"] = *c.override_url;
      p.npm_config.clear();
      if (c.env_registry) p.npm_config["registry"] = *c.env_registry;
      if (c.userconfig) p.npm_config["userconfig"] = (home.path() / "elsewhere/npmrc").string();
    });
    EXPECT_EQ(npm_registry_url(), c.want) << c.name;
  }
}

TEST(NpmRegistryUrl, RedactsCredentialsForDisplay) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:pa55@npm.example/a/b.tgz", "https://***@npm.example/a/b.tgz"},
      {"https://token@npm.example", "https://***@npm.example"},
      {"https://npm.example/a@1.0.0.tgz", "https://npm.example/a@1.0.0.tgz"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(redact_url_credentials(url), want) << url;
}

}  // namespace
}  // namespace tolvane
