#pragma once

// What the tunnel tests share: event shapes, the gateway's first frame, and a fixture that records
// the events a tunnel emits and leaves no pump behind.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "gateway/gateway_tunnel.hpp"
#include "gateway/gateway_tunnel_socket.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/runtime.hpp"
#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/fake_ws_gateway.hpp"
#include "support/test_ports.hpp"

namespace tolvane::tunnel_test {

using nlohmann::json;
using testing::FakeWsGateway;
using namespace std::chrono_literals;

inline json text_event(const std::string& data) {
  return {{"kind", "text"}, {"data", data}};
}

inline json close_event(int code, const std::string& reason) {
  return {{"kind", "close"}, {"code", code}, {"reason", reason}};
}

inline std::string challenge(int connection) {
  return R"({"type":"event","event":"connect.challenge","payload":{"nonce":"fake-nonce-)" +
         std::to_string(connection) + R"(","ts":1700000000000}})";
}

template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class GatewayTunnelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    close_current_tunnel();
    // The pumps hold the application handle; none may outlive this test's.
    EXPECT_TRUE(eventually([] { return running_tunnel_pumps() == 0; }));
  }

  std::vector<json> payloads() {
    std::lock_guard lock(app_.mu);
    std::vector<json> out;
    for (const auto& [name, payload] : app_.events) {
      EXPECT_EQ(name, kGatewayTunnelEvent);
      out.push_back(payload);
    }
    return out;
  }

  bool wait_for_events(std::size_t count) {
    return eventually([&] {
      std::lock_guard lock(app_.mu);
      return app_.events.size() >= count;
    });
  }

  Status open(const FakeWsGateway& gateway, std::optional<std::string_view> token = std::nullopt,
              std::string_view path = "") {
    return gateway_tunnel_open(app_, gateway.url(path), token);
  }

  testing::FakeApp app_;
};

}  // namespace tolvane::tunnel_test
