#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ipc/app_handle.hpp"

// The WebSocket tunnel between the web UI and the local gateway: at most one current connection,
// whose frames are emitted as `tolvane-gateway-tunnel` events.
//
// Write order: the bridge hands the page's calls to the dispatcher on the window's thread in the
// order they arrive. The send and close rows are Async, and Async bodies run one at a time, in
// that order, on one strand of the I/O runtime. Each body only posts its texts (or its close) to
// the connection's own strand and answers; posts made one after another run in that order, and
// the connection writes what it was handed one frame at a time in turn. So texts reach the wire
// in call order without the page waiting for answers, a close's frame goes out behind every text
// called before it, and no call ever waits. Opens stay on the blocking pool: they wait for the
// handshake, and one that hangs must not hold back a newer open or the sends of the live tunnel.
namespace tolvane {

class TunnelConnection;

inline constexpr std::string_view kGatewayTunnelEvent = "tolvane-gateway-tunnel";

// Replaces the current tunnel with a new connection to the loopback gateway at `ws_url`, its
// socket on `io`. An address that is blank or not a loopback gateway fails before the current
// tunnel is touched. Events of the new tunnel may reach `app` before this returns. The token
// (trimmed, blank = not given) goes only into an `Authorization` header, and only to a peer of
// this user; the address is opened as given. Waits for the handshake: never call it on `io`.
Status gateway_tunnel_open(AppHandle& app, boost::asio::any_io_executor io, std::string_view ws_url,
                           std::optional<std::string_view> token);

// Queues text frames on the current tunnel, in order, and returns at once. Success means
// queued, not yet written.
Status gateway_tunnel_send(std::vector<std::string> texts);

// Tells the current tunnel, if any, to close and returns at once; it emits nothing afterwards.
void gateway_tunnel_close();

// The same, then waits (bounded) until the socket of the tunnel closed last is closed: before
// each open and, at exit, before the gateway is stopped.
void close_current_tunnel();

// The current connection, for tests that hold on to one across a reopen.
std::shared_ptr<TunnelConnection> current_gateway_tunnel();

}  // namespace tolvane
