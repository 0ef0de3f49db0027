/*
 * Stands in for the application and records exit codes, events and window requests for tests to
 * inspect. The methods append under mu, so a test reading the public fields while other threads
 * still call them must lock mu too.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ipc/app_handle.hpp"

namespace tolvane::testing {

// Records what bodies asked of the application.
class FakeApp final : public AppHandle {
 public:
  void request_exit(int code) override {
    std::lock_guard lock(mu);
    exit_codes.push_back(code);
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), payload);
  }
  void show_main_window() override {
    std::lock_guard lock(mu);
    ++shown;
  }

  std::mutex mu;
  std::vector<int> exit_codes;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  int shown = 0;
};

}  // namespace tolvane::testing
