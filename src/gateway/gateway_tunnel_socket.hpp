#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "gateway/gateway_tunnel_queue.hpp"

// The WebSocket client connection of one tunnel and its pump. All socket work runs on one
// private thread of the tunnel module, so commands that block elsewhere never stall a pump.
namespace tolvane {

struct TunnelConnectRequest {
  std::string host;  // as the URL gives it; an IPv6 address in brackets
  uint16_t port = 0;
  std::string host_header;
  std::string target;  // path and query of the upgrade request
  std::vector<std::pair<std::string, std::string>> headers;
};

struct TunnelPumpHooks {
  // Gets every event payload of the tunnel, in order, on the tunnel thread.
  std::function<void(const nlohmann::json&)> emit;
  // Runs once when the pump stops, before the queue's receiving half is dropped.
  std::function<void()> on_end;
  // Runs once when the pump has closed its socket: after writing the close frame and getting
  // the peer's answer (or giving up on it), or at once when the connection broke or was dropped.
  std::function<void()> on_closed;
};

class TunnelConnection {
 public:
  // Connects over TCP and performs the WebSocket handshake, each bounded in time. The error is
  // the client's description of the fault.
  static Result<TunnelConnection> connect(const TunnelConnectRequest& request);

  TunnelConnection(TunnelConnection&& other) noexcept;
  TunnelConnection& operator=(TunnelConnection&& other) noexcept;
  ~TunnelConnection();

  // Starts the pump, the connection's only reader and writer, and returns at once. It sends
  // queued texts as text frames one at a time, emits received texts, answers pings, and ends
  // on a Close item, a closed queue, a failed write or the end of the reading side.
  void start_pump(TunnelReceiver receiver, TunnelPumpHooks hooks) &&;

 private:
  struct Impl;
  explicit TunnelConnection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Pumps whose connection is not yet fully closed.
std::size_t running_tunnel_pumps();

}  // namespace tolvane
