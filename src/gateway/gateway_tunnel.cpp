#include "gateway/gateway_tunnel.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <utility>

#include "common/text.hpp"
#include "config/app_identity.hpp"
#include "gateway/gateway_tunnel_session.hpp"
#include "gateway/gateway_url.hpp"

namespace tolvane {
namespace {

constexpr std::string_view kEmptyAddress = "WebSocket 地址为空";
constexpr std::string_view kLoopbackOnly =
    "仅允许连接本机环回 WebSocket（127.0.0.1 / localhost / ::1 的 ws 或 wss）。";
constexpr std::string_view kInvalidAddress = "无效 WebSocket 地址：";
constexpr std::string_view kRequestFailed = "网关 WebSocket 请求构造失败：";
constexpr std::string_view kConnectFailed = "网关 WebSocket 连接失败：";
constexpr std::string_view kNotConnected = "网关隧道未连接";
constexpr std::string_view kBackedUp = "网关隧道待写入的数据过多，连接已断开";

// A connection closes within about 2 s; past this, whatever follows (a new connection, the
// gateway's stop at exit) goes ahead without it.
constexpr auto kClosedWaitLimit = std::chrono::seconds(3);

// What the tunnel commands, the connections and the exit path share. The lock is held only to
// take or replace the current connection, never across a wait.
struct Slot {
  std::mutex mu;
  std::shared_ptr<TunnelConnection> current;
  // Raised by each open that stores a connection, so one that ends late never clears a newer one.
  uint64_t generation = 0;
  // Ready once the socket of the connection told to close last is closed.
  std::shared_future<void> last_closed;
};

// Never destroyed: connections may still end while the process shuts down.
Slot& slot() {
  static auto* slot = new Slot();
  return *slot;
}

std::optional<std::string_view> given(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// What an HTTP library accepts as a header value given as text: visible ASCII, blanks and tabs.
bool is_header_value(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

bool is_request_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (char c : target) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b > 0x7E) return false;
  }
  return true;
}

Result<TunnelConnectRequest> connect_request(std::string_view ws_url,
                                             std::optional<std::string_view> token) {
  // Credentials never go into the address: the gateway reads them from the page's connect
  // frame, and a request target ends up in logs and process listings of whoever listens.
  auto url = parse_ws_url(ws_url);
  if (!url) return make_error(std::string(kInvalidAddress) + url.message());
  TunnelConnectRequest request;
  request.host = url->host;
  request.port = url->port_or_default();
  request.host_header = url->port ? url->host + ":" + std::to_string(*url->port) : url->host;
  request.target = url->request_target();
  if (!is_request_target(request.target)) {
    return make_error(std::string(kRequestFailed) + "invalid request target");
  }
  // The gateway admits the embedded UI by this origin, which the allowed-origins merge adds.
  request.headers.emplace_back("Origin", std::string(config::kAppOriginHttpsForm));
  if (auto bearer_token = given(token)) {
    std::string bearer = "Bearer " + std::string(*bearer_token);
    if (is_header_value(bearer)) request.headers.emplace_back("Authorization", std::move(bearer));
  }
  if (url->scheme == "wss") {
    return make_error(std::string(kConnectFailed) + "TLS (wss) is not supported by this client");
  }
  return request;
}

void clear_if_current(uint64_t generation) {
  std::lock_guard lock(slot().mu);
  if (slot().generation == generation) slot().current.reset();
}

std::shared_future<void> request_close() {
  std::shared_ptr<TunnelConnection> current;
  std::shared_future<void> closed;
  {
    std::lock_guard lock(slot().mu);
    current = std::move(slot().current);
    if (current) slot().last_closed = current->closed();
    closed = slot().last_closed;
  }
  if (current) current->close();
  return closed;
}

}  // namespace

Status gateway_tunnel_open(AppHandle& app, boost::asio::any_io_executor io, std::string_view ws_url,
                           std::optional<std::string_view> token) {
  std::string_view trimmed = trim_unicode(ws_url);
  if (trimmed.empty()) return make_error(std::string(kEmptyAddress));
  if (!validate_gateway_ws_url(trimmed)) return make_error(std::string(kLoopbackOnly));

  close_current_tunnel();
  auto request = connect_request(trimmed, token);
  if (!request) return request.error();
  // Says clearly who holds the port; the connection itself is checked again once made.
  if (auto held = foreign_listener_error(request->port)) {
    return make_error(std::string(kConnectFailed) + *held);
  }
  auto connection = TunnelConnection::connect(std::move(io), *request);
  if (!connection) return make_error(std::string(kConnectFailed) + connection.message());

  std::shared_ptr<TunnelConnection> replaced;
  {
    std::lock_guard lock(slot().mu);
    uint64_t generation = ++slot().generation;
    replaced = std::exchange(slot().current, *connection);
    if (replaced) slot().last_closed = replaced->closed();
    // Started under the lock, so no send can reach the connection before its hooks.
    (*connection)
        ->start({.emit =
                     [&app](const nlohmann::json& payload) {
                       try {
                         app.emit(kGatewayTunnelEvent, payload);
                       } catch (...) {
                         // A failed emit never stops the connection.
                       }
                     },
                 .on_end = [generation] { clear_if_current(generation); }});
  }
  // Stored by a concurrent open; it ends quietly.
  if (replaced) replaced->close();
  return {};
}

Status gateway_tunnel_send(std::vector<std::string> texts) {
  std::shared_ptr<TunnelConnection> current;
  {
    std::lock_guard lock(slot().mu);
    current = slot().current;
  }
  if (!current) return make_error(std::string(kNotConnected));
  if (!current->send(std::move(texts))) return make_error(std::string(kBackedUp));
  return {};
}

void gateway_tunnel_close() {
  request_close();
}

void close_current_tunnel() {
  auto closed = request_close();
  if (closed.valid()) closed.wait_for(kClosedWaitLimit);
}

std::shared_ptr<TunnelConnection> current_gateway_tunnel() {
  std::lock_guard lock(slot().mu);
  return slot().current;
}

}  // namespace tolvane
