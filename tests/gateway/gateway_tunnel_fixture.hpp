/*
 * Tests open a tunnel to a fake gateway, act through the free functions or the command table, and
 * then poll for the effect, because frames and events arrive on the I/O threads. The event list in
 * `app_` is shared with those threads and is read under its mutex. Teardown closes the current
 * tunnel and waits for the live connection count to reach zero while `app_` and `io_` still exist.
 */
#pragma once

// What the tunnel tests share: event shapes, the gateway's first frame, an I/O runtime of their
// own, and a fixture that records the events a tunnel emits and leaves no connection behind.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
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
#include "gateway/gateway_tunnel_session.hpp"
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

// Checks `done` every 5 ms and once more at the deadline, so a condition that turned true during
// the last sleep still counts.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Two threads on an io_context, as the application's I/O runtime has.
class IoThreads {
 public:
  IoThreads() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // The guard alone would let run() go on until its handlers finish; stop() makes it return with
  // work still pending. Both threads must be joined before `io_` is destroyed.
  ~IoThreads() {
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  // Without this guard run() would return at once for lack of work, and both threads would be gone
  // before the first tunnel opens.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ =
      boost::asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

inline Status send_text(std::string text) {
  std::vector<std::string> texts;
  texts.push_back(std::move(text));
  return gateway_tunnel_send(std::move(texts));
}

class GatewayTunnelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    close_current_tunnel();
    // Connections hold the application handle; none may outlive this test's.
    EXPECT_TRUE(eventually([] { return live_tunnel_connections() == 0; }));
  }

  // Returns a copy, so callers can compare without holding the mutex, and checks on the way that
  // every event carries the tunnel's event name.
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
    return gateway_tunnel_open(app_, io_.executor(), gateway.url(path), token);
  }

  Result<json> call(std::string_view name, json args) {
    return testing::call_command(name, std::move(args), app_, io_.executor());
  }

  // Declared before `io_`, so it is destroyed after it: the threads are joined while the
  // application object they may still use is alive.
  testing::FakeApp app_;
  IoThreads io_;
};

}  // namespace tolvane::tunnel_test
