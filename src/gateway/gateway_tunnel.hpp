#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "gateway/gateway_tunnel_queue.hpp"
#include "ipc/app_handle.hpp"

// The WebSocket tunnel between the web UI and the local gateway: at most one current tunnel,
// fed through a bounded queue and drained by its pump, which emits what arrives as
// `tolvane-gateway-tunnel` events. Nothing of it is logged, so credentials never reach a log.
namespace tolvane {

inline constexpr std::size_t kTunnelQueueCapacity = 128;
inline constexpr std::string_view kGatewayTunnelEvent = "tolvane-gateway-tunnel";

// What the tunnel commands, the pumps and the exit path share. The lock is held only to take,
// copy or replace the sending half and to compare the generation, never across a wait.
struct GatewayTunnelSlot {
  std::mutex mu;
  std::optional<TunnelSender> tunnel_tx;
  // Raised by each open that stores a tunnel, so a pump that ends late never clears a newer one.
  uint64_t tunnel_generation = 0;
};

// The process's one slot; it lives as long as the process.
GatewayTunnelSlot& gateway_tunnel_slot();

// The address (trimmed) with `token` and `password` (trimmed, blank = not given) appended as
// form-encoded query pairs, each only when the query has no pair of that name yet.
Result<std::string> ws_url_with_auth_query(std::string_view address,
                                           std::optional<std::string_view> token,
                                           std::optional<std::string_view> password);

// Replaces the current tunnel with a new connection to the loopback gateway at `ws_url`. An
// address that is blank or not a loopback gateway fails before the current tunnel is touched.
// Events of the new tunnel may reach `app` before this returns.
Status gateway_tunnel_open(AppHandle& app, std::string_view ws_url,
                           std::optional<std::string_view> token,
                           std::optional<std::string_view> password);

// Queues one text frame on the current tunnel, waiting while 128 texts wait. Success means
// queued, not yet written.
Status gateway_tunnel_send(std::string text);

// Tells the current tunnel, if any, to close, then pauses 60 ms so its pump can write the close
// frame. Used by gateway_tunnel_close and by the exit steps, before the gateway is stopped.
void close_current_tunnel();

}  // namespace tolvane
