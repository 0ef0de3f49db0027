#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Starting the gateway on demand: before the web UI connects, make sure something answers on
// the address's port, starting `openclaw gateway` as the held child when nothing does.
namespace tolvane {

// The pauses and waits of a start on demand. Tests shorten them; the defaults are the product's.
struct EnsureGatewayTimings {
  std::chrono::milliseconds first_probe_total{500};
  std::chrono::milliseconds probe_interval{350};
  // Long enough for a gateway that cannot start (bad configuration, port taken) to have ended.
  std::chrono::milliseconds early_exit_pause{1200};
  std::chrono::milliseconds port_wait_total{90'000};
  // The gateway accepts connections a little before it answers the protocol.
  std::chrono::milliseconds settle_pause{2000};
};

// One TCP connection attempt within `limit`; closed again at once, nothing sent. "127.0.0.1"
// and "localhost" mean 127.0.0.1 and "::1" the IPv6 loopback without a name lookup; other
// hosts are used as numeric addresses (brackets allowed) or resolved (first address only). The
// socket and its deadline live on the I/O runtime `io` (a private one when empty); the calling
// thread waits for the answer.
bool tcp_port_reachable(std::string_view host, uint16_t port, std::chrono::milliseconds limit,
                        boost::asio::any_io_executor io = {});

// Probes until the port answers or `total` has passed, sleeping `interval` after each failed
// attempt (so a false answer can come up to one interval late). Each attempt gets at most 2 s.
// `give_up`, asked before each attempt, ends the wait early with false.
bool wait_for_tcp_port(std::string_view host, uint16_t port, std::chrono::milliseconds total,
                       std::chrono::milliseconds interval,
                       const std::function<bool()>& give_up = {},
                       const boost::asio::any_io_executor& io = {});

// When `gateway.port` of openclaw.json names a port other than `port`, a hint (beginning with a
// blank) that tells the user to connect to that port instead; empty otherwise or on any failure.
std::string gateway_port_mismatch_hint(uint16_t port, std::string_view host,
                                       const boost::asio::any_io_executor& io = {});

// The body of `ensure_open_claw_gateway`: {"ok": true, "started": false} when the address is
// not a local gateway, automatic start is off or the port answers; {"ok": true, "started":
// true} once a gateway started here answers; {"ok": false, "error"} when it ended at once or
// never listened. Fails when no `openclaw` is found or the process cannot be created. Calls
// are serialised; a call blocks its thread for as long as the start takes (up to ~95 s).
Result<nlohmann::json> ensure_open_claw_gateway(std::string_view ws_url,
                                                const EnsureGatewayTimings& timings = {},
                                                const boost::asio::any_io_executor& io = {});

}  // namespace tolvane
