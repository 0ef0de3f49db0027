#include "gateway/gateway_tunnel_session.hpp"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>

#include "gateway/gateway_url.hpp"
#include "platform/port_owner.hpp"

namespace tolvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Loopback either answers at once or not at all; these bounds only keep a stuck peer from
// holding an open (or the exit path) for ever.
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
constexpr auto kCloseLimit = std::chrono::seconds(2);
// Gateway frames carry whole chat histories; the client's 16 MiB default is too tight.
constexpr std::size_t kReadMessageMax = std::size_t{64} << 20;

std::atomic<std::size_t> g_live{0};

std::string strip_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

nlohmann::json close_event(int code, std::string reason) {
  return {{"kind", "close"}, {"code", code}, {"reason", std::move(reason)}};
}

// Starts one operation with a handler that reports its error code, and waits for it.
template <class Start>
beast::error_code wait_for(Start&& start) {
  std::promise<beast::error_code> done;
  auto result = done.get_future();
  start([&done](beast::error_code ec, auto&&...) { done.set_value(ec); });
  return result.get();
}

class Session final : public TunnelConnection, public std::enable_shared_from_this<Session> {
 public:
  explicit Session(const asio::any_io_executor& io)
      : ws_(asio::make_strand(io)), close_timer_(ws_.get_executor()) {
    ++g_live;
  }
  ~Session() override { --g_live; }

  // On the opener's thread, while nothing else touches the socket: each step runs on the strand
  // and this thread waits for its end.
  Status connect(const TunnelConnectRequest& request) {
    auto& stream = beast::get_lowest_layer(ws_);
    tcp::resolver resolver(ws_.get_executor());
    beast::error_code ec;
    auto endpoints =
        resolver.resolve(strip_brackets(request.host), std::to_string(request.port), ec);
    if (ec) return make_error(ec.message());
    stream.expires_after(kHandshakeLimit);
    ec = wait_for([&](auto handler) { stream.async_connect(endpoints, std::move(handler)); });
    if (ec) return make_error(ec.message());
    stream.expires_never();
    // The listener checked before the connect may have been swapped since; the peer of this very
    // socket is what gets the upgrade request and its token, so it is checked before a byte goes.
    if (platform::socket_peer_owner(stream.socket().native_handle()) !=
        platform::PortOwner::ThisUser) {
      stream.socket().close(ec);
      return make_error(foreign_peer_error(request.port));
    }
    // Frames are sent in several writes; Nagle would hold each frame's tail
    // back for the peer's delayed ACK (~40 ms).
    stream.socket().set_option(tcp::no_delay(true), ec);
    ws_.set_option(
        websocket::stream_base::timeout{kHandshakeLimit, websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [headers = request.headers](websocket::request_type& req) {
          for (const auto& [name, value] : headers) req.set(name, value);
        }));
    ws_.auto_fragment(false);
    ws_.read_message_max(kReadMessageMax);
    ws_.text(true);
    websocket::response_type response;
    ec = wait_for([&](auto handler) {
      ws_.async_handshake(response, request.host_header, request.target, std::move(handler));
    });
    if (ec == websocket::error::upgrade_declined) {
      return make_error("HTTP error: " + std::to_string(response.result_int()) + " " +
                        std::string(response.reason()));
    }
    if (ec) return make_error(ec.message());
    return {};
  }

  void start(TunnelHooks hooks) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), hooks = std::move(hooks)]() mutable {
      if (self->ended_) return;
      self->hooks_ = std::move(hooks);
      self->read_next();
    });
  }

  bool send(std::vector<std::string> texts) override {
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    if (queued_bytes_.fetch_add(bytes) + bytes > kTunnelQueuedBytesLimit) {
      asio::post(ws_.get_executor(), [self = shared_from_this()] {
        self->end();
        self->shut();
      });
      return false;
    }
    asio::post(ws_.get_executor(), [self = shared_from_this(), texts = std::move(texts)]() mutable {
      self->queue(std::move(texts));
    });
    return true;
  }

  void close() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->ended_) return;
      self->end();
      self->closing_ = true;
      // Also bounds a write to a peer that stopped reading, which no close frame gets past.
      self->close_timer_.expires_after(kCloseLimit);
      self->close_timer_.async_wait([self](beast::error_code ec) {
        if (!ec) self->shut();
      });
      if (self->outgoing_.empty()) self->close_frame();
    });
  }

  std::shared_future<void> closed() const override { return closed_; }

 private:
  // As Beast's chat example: one write at a time, the next started by the end of the last.
  void queue(std::vector<std::string> texts) {
    if (ended_) return;
    bool idle = outgoing_.empty();
    for (auto& text : texts) outgoing_.push_back(std::move(text));
    if (idle && !outgoing_.empty()) write_front();
  }

  void write_front() {
    ws_.async_write(
        asio::buffer(outgoing_.front()),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    queued_bytes_ -= outgoing_.front().size();
    outgoing_.pop_front();
    if (ec) {
      end();
      return shut();
    }
    if (!outgoing_.empty()) return write_front();
    if (closing_) close_frame();
  }

  // No code and no reason; the peer's answer is awaited only until the close timer fires.
  void close_frame() {
    ws_.async_close(websocket::close_reason{},
                    [self = shared_from_this()](beast::error_code) { self->shut(); });
  }

  void read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ended_) return;
    if (!ec) {
      // Binary messages are not part of the protocol; pongs never complete a read.
      if (ws_.got_text()) {
        hooks_.emit({{"kind", "text"}, {"data", beast::buffers_to_string(buffer_.data())}});
      }
      buffer_.clear();
      return read_next();
    }
    if (ec == websocket::error::closed) {
      const auto& reason = ws_.reason();
      int code = reason.code == websocket::close_code::none ? 1000 : reason.code;
      hooks_.emit(close_event(code, std::string(reason.reason.data(), reason.reason.size())));
    } else if (ec == asio::error::eof) {
      hooks_.emit(close_event(1005, ""));
    } else {
      hooks_.emit(close_event(1006, "websocket error"));
    }
    end();
    shut();
  }

  // Runs once; nothing is emitted afterwards.
  void end() {
    if (ended_) return;
    ended_ = true;
    auto hooks = std::exchange(hooks_, {});
    if (hooks.on_end) hooks.on_end();
  }

  void shut() {
    if (shut_) return;
    shut_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    close_timer_.cancel();
    closed_promise_.set_value();
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer close_timer_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outgoing_;
  std::atomic<std::size_t> queued_bytes_{0};
  TunnelHooks hooks_;
  bool ended_ = false;
  bool closing_ = false;
  bool shut_ = false;
  std::promise<void> closed_promise_;
  std::shared_future<void> closed_ = closed_promise_.get_future().share();
};

}  // namespace

Result<std::shared_ptr<TunnelConnection>> TunnelConnection::connect(
    boost::asio::any_io_executor io, const TunnelConnectRequest& request) {
  auto session = std::make_shared<Session>(io);
  if (auto connected = session->connect(request); !connected) return connected.error();
  return std::shared_ptr<TunnelConnection>(std::move(session));
}

std::size_t live_tunnel_connections() {
  return g_live.load();
}

}  // namespace tolvane
