#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

// A WebSocket server on 127.0.0.1 and a free port that stands in for the gateway: it records
// each connection's upgrade request and what the client sends, greets with a
// `connect.challenge` event, echoes texts, and can ping, close, break or drop a connection.
class FakeWsGateway {
 public:
  struct Options {
    bool send_challenge = true;
    bool echo = true;
    // Off: a connection reads nothing until resume_reading(), so the client's writes back up.
    bool reading = true;
    // Non-zero: SO_RCVBUF of accepted sockets, to make a slow reader fill up quickly.
    int receive_buffer = 0;
    // Non-zero: answers the upgrade request with this HTTP status instead of accepting it.
    int decline_status = 0;
  };

  // What one connection saw. Copied out under the server's lock.
  struct Connection {
    std::string target;  // path and query of the upgrade request
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> texts;        // received text messages, in order
    std::vector<std::string> pongs;        // payloads of received pongs
    std::optional<int> client_close_code;  // when the client sent a close frame
    bool ended = false;                    // the connection is gone

    // Value of a request header, name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // Values of the query pairs named `name`, form-decoded.
    std::vector<std::string> query_values(std::string_view name) const;
  };

  FakeWsGateway();
  explicit FakeWsGateway(Options options);
  ~FakeWsGateway();
  FakeWsGateway(const FakeWsGateway&) = delete;
  FakeWsGateway& operator=(const FakeWsGateway&) = delete;

  uint16_t port() const { return port_; }
  std::string url(std::string_view path_and_query = "") const;

  std::size_t connection_count();
  Connection connection(std::size_t index);

  // Waits until `done` holds for the connections seen so far (checked after every change), at
  // most `limit`.
  bool wait_until(const std::function<bool(const std::vector<Connection>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait_for_connections(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait_for_texts(std::size_t index, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait_for_end(std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Actions on one accepted connection; each is queued behind the connection's earlier writes.
  void send_text(std::size_t index, std::string text);
  void send_binary(std::size_t index, std::string bytes);
  void ping(std::size_t index, std::string payload);
  // A close frame with this code and reason, or with no payload at all.
  void close(std::size_t index, std::optional<uint16_t> code, std::string reason = "");
  // Bytes straight onto the socket, bypassing the framing.
  void send_raw(std::size_t index, std::string bytes);
  // Ends the TCP connection without a close frame.
  void drop(std::size_t index);
  void resume_reading(std::size_t index);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace tolvane::testing
