// Writers of the gateway's files from several threads at once (the commands on the serial
// worker, a sign-in flow on its own task) must not lose each other's changes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "gateway/backup_copies.hpp"
#include "gateway/gateway_json.hpp"
#include "models/model_config.hpp"
#include "models/models_home.hpp"
#include "models/providers_patch.hpp"

namespace tolvane::models {
namespace {

using nlohmann::json;
using testing::read_file;

class ConcurrentWritersTest : public testing::ModelsHomeTest {};

TEST_F(ConcurrentWritersTest, ModelWriterEnvWriterAndPatchLoseNothing) {
  write_config("{}");
  constexpr int kRounds = 25;
  std::thread models([] {
    for (int i = 0; i < kRounds; ++i) {
      write_model_config({{"models", {{"m/" + std::to_string(i), json::object()}}},
                          {"model", {{"primary", "m/" + std::to_string(i)}}}});
    }
  });
  std::thread env([] {
    for (int i = 0; i < kRounds; ++i) write_env({{"patch", {{"V" + std::to_string(i), "x"}}}});
  });
  std::thread providers([] {
    for (int i = 0; i < kRounds; ++i) {
      write_providers_patch({{"patch", {{"p" + std::to_string(i), {{"apiKey", "k"}}}}}});
    }
  });
  models.join();
  env.join();
  providers.join();

  json config = json::parse(read_config());
  EXPECT_EQ(config["agents"]["defaults"]["model"]["primary"], "m/" + std::to_string(kRounds - 1));
  EXPECT_EQ(config["env"]["vars"].size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(config["auth"]["profiles"].size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(parsed(models_path())["providers"].size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(parsed(auth_path())["profiles"].size(), static_cast<size_t>(kRounds));
  // Every write left a copy of what it replaced and none replaced another; the newest stay.
  std::set<std::string> kept;
  for (const auto& name : names_in(openclaw_dir(), "openclaw.json.tolvane-backup-")) {
    kept.insert(read_file(openclaw_dir() / name));
  }
  EXPECT_EQ(kept.size(), kKeptBackupCopies);
}

TEST_F(ConcurrentWritersTest, LockedFormsRunInsideACallersLock) {
  write_config("{}");
  auto lock = lock_gateway_files();
  EXPECT_EQ(
      write_providers_patch_locked({{"patch", {{"openai", {{"api", "openai-responses"}}}}}})["ok"],
      true);
  EXPECT_EQ(write_model_config_locked({{"model", {{"primary", "openai/gpt"}}}})["ok"], true);
  EXPECT_EQ(read_model_config_locked()["model"]["primary"], "openai/gpt");
}

}  // namespace
}  // namespace tolvane::models
