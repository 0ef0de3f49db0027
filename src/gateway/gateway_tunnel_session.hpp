#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

// One WebSocket client connection of the gateway tunnel, as a Boost.Beast session: the socket
// lives on a strand of the I/O runtime and everything that touches it runs there, so a send
// only posts and returns. Nothing of it is logged, so credentials never reach a log.
namespace tolvane {

// Bytes handed to send and not yet written. Past this the peer has stopped reading for a long
// while; the connection is dropped at once rather than holding the memory or a caller.
inline constexpr std::size_t kTunnelQueuedBytesLimit = std::size_t{64} << 20;

struct TunnelConnectRequest {
  std::string host;  // as the URL gives it; an IPv6 address in brackets
  uint16_t port = 0;
  std::string host_header;
  std::string target;  // path and query of the upgrade request
  std::vector<std::pair<std::string, std::string>> headers;
};

struct TunnelHooks {
  // Every event payload of the connection, in order, on its strand.
  std::function<void(const nlohmann::json&)> emit;
  // Once, when the connection ends for its owner: closed by either side, broken or dropped.
  // Nothing is emitted afterwards, and the hooks are released.
  std::function<void()> on_end;
};

class TunnelConnection {
 public:
  // Connects over TCP, makes sure the other end belongs to this user, then performs the
  // WebSocket handshake; each step bounded in time. Waits for all of it, so it runs on a thread
  // that may block, never on `io`. The error describes the fault.
  static Result<std::shared_ptr<TunnelConnection>> connect(boost::asio::any_io_executor io,
                                                           const TunnelConnectRequest& request);

  virtual ~TunnelConnection() = default;

  // Starts reading. Calls made after this one see the hooks in place.
  virtual void start(TunnelHooks hooks) = 0;
  // Queues the texts, as text frames, behind those sent before. False when that leaves more than
  // kTunnelQueuedBytesLimit waiting: the connection is then dropped without a close frame.
  virtual bool send(std::vector<std::string> texts) = 0;
  // Ends the connection for its owner at once, then writes a close frame behind every text sent
  // before and closes the socket; the whole close takes at most about 2 s.
  virtual void close() = 0;
  // Ready once the socket is closed.
  virtual std::shared_future<void> closed() const = 0;
};

// Connections not yet destroyed; each holds its hooks until it ends.
std::size_t live_tunnel_connections();

}  // namespace tolvane
