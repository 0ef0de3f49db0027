#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/gateway_home.hpp"
#include "support/scripted_dialogs.hpp"

namespace tolvane::testing {

// A home of the test's own with scripted dialogs, and the backup commands called as the page
// calls them.
class BackupHomeTest : public GatewayHomeTest {
 protected:
  nlohmann::json run(const char* command) {
    auto answer = call_command(command, nlohmann::json::object(), app_);
    EXPECT_TRUE(answer.ok()) << answer.message();
    return answer.ok() ? *answer : nlohmann::json();
  }
  // Backs the home up to `file` (the save dialog's answer).
  nlohmann::json backup_to(const std::optional<fs::path>& file) {
    dialogs_.answer = file;
    return run("backup_openclaw_config");
  }
  nlohmann::json restore_from(const std::optional<fs::path>& file) {
    dialogs_.answer = file;
    return run("restore_openclaw_config");
  }

  ScriptedDialogs dialogs_;
  ScopedDialogs scoped_dialogs_{dialogs_};
  FakeApp app_;
};

}  // namespace tolvane::testing
