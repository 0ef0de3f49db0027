#include "gateway/gateway_tunnel.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "common/text.hpp"
#include "config/app_identity.hpp"
#include "gateway/gateway_tunnel_socket.hpp"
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
constexpr std::string_view kTunnelClosed = "网关隧道已关闭";
constexpr std::string_view kTunnelStalled = "网关隧道写入超时，连接已断开";

// A pump stuck on a peer that stopped reading must not hold the exit path for ever: after this
// long without room for the Close item, the connection is dropped instead.
constexpr auto kCloseRoomLimit = std::chrono::seconds(5);
// The pump gives the peer's answering close 2 s; past this, whatever follows (a new
// connection, the gateway's stop at exit) goes ahead without it.
constexpr auto kClosedWaitLimit = std::chrono::seconds(3);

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

void clear_slot_if_current(uint64_t generation) {
  auto& slot = gateway_tunnel_slot();
  std::optional<TunnelSender> dropped;
  std::lock_guard lock(slot.mu);
  if (slot.tunnel_generation == generation) {
    dropped = std::move(slot.tunnel_tx);
    slot.tunnel_tx.reset();
    slot.tunnel_closed = {};
  }
}

std::optional<TunnelSender> current_sender() {
  auto& slot = gateway_tunnel_slot();
  std::lock_guard lock(slot.mu);
  return slot.tunnel_tx;
}

Status queue_text(const TunnelSender& sender, std::string text,
                  std::chrono::milliseconds room_limit) {
  auto result = sender.send({TunnelOutbound::Kind::Text, std::move(text)}, room_limit);
  if (result == TunnelSender::SendResult::TimedOut) {
    sender.abort();
    return make_error(std::string(kTunnelStalled));
  }
  if (result != TunnelSender::SendResult::Queued) return make_error(std::string(kTunnelClosed));
  return {};
}

}  // namespace

GatewayTunnelSlot& gateway_tunnel_slot() {
  // Never destroyed: pumps may still end while the process shuts down.
  static auto* slot = new GatewayTunnelSlot();
  return *slot;
}

Status gateway_tunnel_open(AppHandle& app, std::string_view ws_url,
                           std::optional<std::string_view> token) {
  std::string_view trimmed = trim_unicode(ws_url);
  if (trimmed.empty()) return make_error(std::string(kEmptyAddress));
  if (!validate_gateway_ws_url(trimmed)) return make_error(std::string(kLoopbackOnly));

  close_current_tunnel();

  // Credentials never go into the address: the gateway reads them from the page's connect
  // frame, and a request target ends up in logs and process listings of whoever listens.
  auto url = parse_ws_url(trimmed);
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
  // The token goes only to a listener of this user.
  if (auto held = foreign_listener_error(request.port)) {
    return make_error(std::string(kConnectFailed) + *held);
  }

  auto connection = TunnelConnection::connect(request);
  if (!connection) return make_error(std::string(kConnectFailed) + connection.message());

  auto [sender, receiver] = make_tunnel_queue(kTunnelQueueCapacity);
  auto closed = std::make_shared<std::promise<void>>();
  uint64_t generation;
  std::optional<TunnelSender> replaced;
  {
    auto& slot = gateway_tunnel_slot();
    std::lock_guard lock(slot.mu);
    generation = ++slot.tunnel_generation;
    replaced = std::move(slot.tunnel_tx);
    slot.tunnel_tx = sender;
    slot.tunnel_closed = closed->get_future().share();
  }
  // The replaced tunnel (stored by a concurrent open) sees its queue close and ends quietly.
  replaced.reset();

  TunnelPumpHooks hooks;
  hooks.emit = [&app](const nlohmann::json& payload) {
    try {
      app.emit(kGatewayTunnelEvent, payload);
    } catch (...) {
      // A failed emit never stops the pump.
    }
  };
  hooks.on_end = [generation] { clear_slot_if_current(generation); };
  hooks.on_closed = [closed] { closed->set_value(); };
  std::move(connection.value()).start_pump(std::move(receiver), std::move(hooks));
  return {};
}

Status gateway_tunnel_send(std::string text, std::chrono::milliseconds room_limit) {
  auto sender = current_sender();
  if (!sender) return make_error(std::string(kNotConnected));
  return queue_text(*sender, std::move(text), room_limit);
}

Status gateway_tunnel_send_many(std::vector<std::string> texts,
                                std::chrono::milliseconds room_limit) {
  auto sender = current_sender();
  if (!sender) return make_error(std::string(kNotConnected));
  for (auto& text : texts) {
    if (auto queued = queue_text(*sender, std::move(text), room_limit); !queued) return queued;
  }
  return {};
}

void close_current_tunnel() {
  std::optional<TunnelSender> sender;
  std::shared_future<void> closed;
  {
    auto& slot = gateway_tunnel_slot();
    std::lock_guard lock(slot.mu);
    sender = std::move(slot.tunnel_tx);
    slot.tunnel_tx.reset();
    closed = std::move(slot.tunnel_closed);
    slot.tunnel_closed = {};
  }
  if (!sender) return;
  auto result = sender->send({TunnelOutbound::Kind::Close, {}}, kCloseRoomLimit);
  if (result == TunnelSender::SendResult::TimedOut) sender->abort();
  sender.reset();
  // The pump signals once its socket is closed, after the close frame and the peer's answer (or
  // the pump's own 2 s limit for it), or at once when the connection was dropped.
  if (closed.valid()) closed.wait_for(kClosedWaitLimit);
}

}  // namespace tolvane
