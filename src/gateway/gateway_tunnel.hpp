#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "gateway/gateway_tunnel_queue.hpp"
#include "ipc/app_handle.hpp"

// The WebSocket tunnel between the web UI and the local gateway: at most one current tunnel,
// fed through a bounded queue and drained by its pump, which emits what arrives as
// `tolvane-gateway-tunnel` events. Nothing of it is logged, so credentials never reach a log.
//
// Write order: the bridge hands the page's calls to the dispatcher on the window's thread in the
// order they arrive; the send and close rows run on the ordered worker, one thread that runs
// them in that order, and a send queues its texts before it answers. So texts reach the wire in
// call order without the page waiting for answers, and a close's frame goes out behind every
// text called before it. Waiting for room holds only the tunnel's later sends and closes, never
// the I/O runtime. Opens stay on the blocking pool: a handshake that hangs must not hold back a
// newer open (which closes the current tunnel first) or the sends of the tunnel that is live.
namespace tolvane {

inline constexpr std::size_t kTunnelQueueCapacity = 128;
// How long a send waits for room while 128 texts wait. A pump that has not taken one text in
// this long writes to a peer that stopped reading; the connection is dropped instead of holding
// the tunnel's later calls for ever.
inline constexpr std::chrono::milliseconds kTunnelSendRoomLimit{15'000};
inline constexpr std::string_view kGatewayTunnelEvent = "tolvane-gateway-tunnel";

// What the tunnel commands, the pumps and the exit path share. The lock is held only to take,
// copy or replace the sending half and to compare the generation, never across a wait.
struct GatewayTunnelSlot {
  std::mutex mu;
  std::optional<TunnelSender> tunnel_tx;
  // Ready once the current tunnel's socket is closed (after its close frame, when it wrote one).
  std::shared_future<void> tunnel_closed;
  // Raised by each open that stores a tunnel, so a pump that ends late never clears a newer one.
  uint64_t tunnel_generation = 0;
};

// The process's one slot; it lives as long as the process.
GatewayTunnelSlot& gateway_tunnel_slot();

// Replaces the current tunnel with a new connection to the loopback gateway at `ws_url`. An
// address that is blank or not a loopback gateway fails before the current tunnel is touched.
// Events of the new tunnel may reach `app` before this returns. The token (trimmed, blank = not
// given) goes only into an `Authorization` header; the address is opened as given.
Status gateway_tunnel_open(AppHandle& app, std::string_view ws_url,
                           std::optional<std::string_view> token);

// Queues one text frame on the current tunnel, waiting while 128 texts wait (at most
// `room_limit`, after which the connection is dropped). Success means queued, not yet written.
// Texts queued by one thread are written in the order of the calls; the command rows of the
// tunnel run on the ordered worker, so the page's calls keep the order in which they arrive.
Status gateway_tunnel_send(std::string text,
                           std::chrono::milliseconds room_limit = kTunnelSendRoomLimit);

// The same for several texts, queued in their order. A refusal leaves the rest unqueued.
Status gateway_tunnel_send_many(std::vector<std::string> texts,
                                std::chrono::milliseconds room_limit = kTunnelSendRoomLimit);

// Tells the current tunnel, if any, to close and waits (bounded) until its pump has written the
// close frame and closed the socket. Used by gateway_tunnel_close, by each open and by the exit
// steps, before the gateway is stopped.
void close_current_tunnel();

}  // namespace tolvane
