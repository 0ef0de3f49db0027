/*
 * Runs WebSocket client connections on one background thread. connect blocks its caller while
 * resolving, TCP connect and handshake run there as chained handlers, and start_pump then hands
 * the connection over to that thread. From there two loops share one Impl: read_next and on_read
 * pass incoming texts to the emit hook, while take_outgoing writes one queued item at a time, run
 * again by the queue's wake and by each successful write. Either loop finishes through end, which
 * stops the events, and close_socket. The handlers need no lock because they share that single
 * thread.
 */
#include "gateway/gateway_tunnel_socket.hpp"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <thread>
#include <utility>

#include "platform/crash_signals.hpp"

namespace tolvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Loopback either answers at once or not at all; these bounds only keep a stuck peer from
// holding a command (or the exit path) for ever.
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
constexpr auto kCloseLimit = std::chrono::seconds(2);
// Gateway frames carry whole chat histories; the client's 16 MiB default is too tight.
constexpr std::size_t kReadMessageMax = std::size_t{64} << 20;

// One thread runs every tunnel socket; it never blocks, so a pump always gets its turn.
class TunnelThread {
 public:
  TunnelThread()
      : thread_([this] {
          // An alternate signal stack belongs to a single thread, so it is set from inside this
          // one, before run() takes up handlers.
          platform::use_alternate_signal_stack();
          io_.run();
        }) {}
  ~TunnelThread() {
    // stop() makes run() return even with reads still pending; the join must come before io_ is
    // destroyed, since the thread is using it until then.
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  // Keeps run() from returning while no connection has work pending, which would end the thread
  // before the next connect.
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  // Declared last so that io_ and guard_ are constructed before the thread starts using them.
  std::thread thread_;
};

// The thread starts with the first call and lasts until the static is destroyed at exit.
asio::io_context& tunnel_io() {
  static TunnelThread thread;
  return thread.io();
}

std::atomic<std::size_t> g_running_pumps{0};

// The resolver wants a bare address: "[::1]" becomes "::1", while "localhost" passes unchanged.
// The size test also keeps front() and back() off an empty string.
std::string strip_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

nlohmann::json close_event(int code, std::string reason) {
  return {{"kind", "close"}, {"code", code}, {"reason", std::move(reason)}};
}

}  // namespace

// Each pending handler holds a shared_ptr to the Impl, so it lives until the last of them has
// finished, even after its TunnelConnection is gone.
struct TunnelConnection::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(asio::io_context& io) : resolver(io), ws(io) {}
  ~Impl() {
    // A connection that never reached start_pump was not counted, so it must not be subtracted.
    if (pumping) --g_running_pumps;
  }

  tcp::resolver resolver;
  websocket::stream<beast::tcp_stream> ws;
  websocket::response_type response;
  beast::flat_buffer buffer;
  std::string outgoing;

  std::optional<TunnelReceiver> receiver;
  TunnelPumpHooks hooks;
  bool pumping = false;
  bool writing = false;
  bool ended = false;

  // Calls done on the tunnel thread with the first error, or with success once the WebSocket
  // handshake is through.
  void connect(const TunnelConnectRequest& request, std::function<void(Status)> done) {
    resolver.async_resolve(strip_brackets(request.host), std::to_string(request.port),
                           [self = shared_from_this(), request, done](
                               beast::error_code ec, tcp::resolver::results_type results) {
                             if (ec) return done(make_error(ec.message()));
                             // One deadline for the whole async_connect, however many endpoints
                             // the name resolved to.
                             beast::get_lowest_layer(self->ws).expires_after(kHandshakeLimit);
                             beast::get_lowest_layer(self->ws).async_connect(
                                 results,
                                 [self, request, done](beast::error_code ec, const tcp::endpoint&) {
                                   if (ec) return done(make_error(ec.message()));
                                   self->handshake(request, done);
                                 });
                           });
  }

  void handshake(const TunnelConnectRequest& request, std::function<void(Status)> done) {
    // The websocket stream keeps its own timers from here on; the TCP deadline, left running,
    // would break a healthy connection 30 s after it was set.
    beast::get_lowest_layer(ws).expires_never();
    // Frames are sent in several writes; Nagle would hold each frame's tail
    // back for the peer's delayed ACK (~40 ms).
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
    // No idle limit and no keep-alive pings, so a quiet connection stays open.
    ws.set_option(
        websocket::stream_base::timeout{kHandshakeLimit, websocket::stream_base::none(), false});
    ws.set_option(websocket::stream_base::decorator(
        [headers = request.headers](websocket::request_type& req) {
          // set replaces a field of the same name, so of two equal names in headers the later one
          // is sent.
          for (const auto& [name, value] : headers) req.set(name, value);
        }));
    ws.auto_fragment(false);
    ws.read_message_max(kReadMessageMax);
    ws.async_handshake(
        response, request.host_header, request.target,
        [self = shared_from_this(), done](beast::error_code ec) {
          // The server answered with something other than an upgrade; its reply is in response, so
          // a 401 reads "HTTP error: 401 Unauthorized".
          if (ec == websocket::error::upgrade_declined) {
            return done(make_error("HTTP error: " + std::to_string(self->response.result_int()) +
                                   " " + std::string(self->response.reason())));
          }
          if (ec) return done(make_error(ec.message()));
          // Beast applies the handshake timeout to the closing handshake too, so the 30 s limit is
          // exchanged here for the 2 s that bound async_close.
          self->ws.set_option(
              websocket::stream_base::timeout{kCloseLimit, websocket::stream_base::none(), false});
          done({});
        });
  }

  // The wake may come from another thread, so it only posts. Its weak reference does not prolong
  // the life of Impl, and a wake that arrives after the connection is gone does nothing.
  void start() {
    std::weak_ptr<Impl> weak = weak_from_this();
    receiver->set_wake([weak] {
      asio::post(tunnel_io(), [weak] {
        if (auto self = weak.lock()) self->take_outgoing();
      });
    });
    read_next();
    // Picks up what was queued before the wake was set; no wake would announce it.
    take_outgoing();
  }

  void read_next() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  // Handles the end of one read and starts the next, so a single read is pending at a time. Once
  // ended is set it neither emits nor reads again.
  void on_read(beast::error_code ec) {
    if (ended) return;
    if (!ec) {
      // Binary messages are not part of the protocol; pongs never complete a read.
      if (ws.got_text()) {
        emit({{"kind", "text"}, {"data", beast::buffers_to_string(buffer.data())}});
      }
      // async_read appends to buffer; without this the next text would begin with the previous
      // one.
      buffer.clear();
      return read_next();
    }
    if (ec == websocket::error::closed) {
      const auto& reason = ws.reason();
      // A close frame without a code is reported as 1000; a code such as 1008 is passed on as
      // received.
      int code = reason.code == websocket::close_code::none ? 1000 : reason.code;
      emit(close_event(code, std::string(reason.reason.data(), reason.reason.size())));
    } else if (ec == asio::error::eof) {
      emit(close_event(1005, ""));
    } else {
      emit(close_event(1006, "websocket error"));
    }
    // The close event goes out before end(), after which nothing may be emitted.
    end();
    close_socket();
  }

  // Sends at most one item per call. An abort is looked at before writing, so it closes the socket
  // even while a write is pending.
  void take_outgoing() {
    if (ended) return;
    if (receiver->aborted()) {
      end();
      return close_socket();
    }
    // Beast allows one write at a time; the handler of the pending one calls back here, so a wake
    // skipped now loses nothing.
    if (writing) return;
    TunnelOutbound item;
    auto poll = receiver->try_receive(item);
    if (poll == TunnelReceiver::Poll::Empty) return;
    if (poll == TunnelReceiver::Poll::Item && item.kind == TunnelOutbound::Kind::Text) {
      writing = true;
      // async_write does not copy the bytes, so they stay in a member until the handler has run.
      outgoing = std::move(item.text);
      ws.text(true);
      ws.async_write(asio::buffer(outgoing),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->writing = false;
                       if (self->ended) return;
                       if (ec) {
                         self->end();
                         return self->close_socket();
                       }
                       self->take_outgoing();
                     });
      return;
    }
    // A Close item or a queue without senders: a close frame without code or reason, then
    // the end. The peer's answering close is not awaited beyond kCloseLimit and reported never.
    end();
    // No write is pending here, so the close frame follows the last text. A read still pending
    // completes into on_read, which finds ended set and leaves the socket to this handler.
    ws.async_close(websocket::close_reason{},
                   [self = shared_from_this()](beast::error_code) { self->close_socket(); });
  }

  void emit(const nlohmann::json& payload) {
    if (hooks.emit) hooks.emit(payload);
  }

  // Runs once; nothing is emitted afterwards.
  void end() {
    if (ended) return;
    // Set before the hook runs, so a nested call returns at once. receiver is used unchecked
    // because these paths begin only after start_pump has filled it.
    ended = true;
    if (hooks.on_end) hooks.on_end();
    receiver->close();
  }

  // The error_code overload keeps a failed close from throwing. Taking on_closed out before
  // calling it makes it run once even if this is called again.
  void close_socket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    if (auto closed = std::exchange(hooks.on_closed, nullptr)) closed();
  }
};

TunnelConnection::TunnelConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
TunnelConnection::TunnelConnection(TunnelConnection&& other) noexcept = default;
TunnelConnection& TunnelConnection::operator=(TunnelConnection&& other) noexcept = default;

// After a move or start_pump impl_ is null and there is nothing to do; a started pump closes its
// own socket.
TunnelConnection::~TunnelConnection() {
  if (!impl_) return;
  // Never started: the socket belongs to the tunnel thread, so it is closed there.
  asio::post(tunnel_io(), [impl = std::move(impl_)] { impl->close_socket(); });
}

// Blocks until the handlers on the tunnel thread report a result. Called on that thread it would
// wait for ever, as the handlers could not run.
Result<TunnelConnection> TunnelConnection::connect(const TunnelConnectRequest& request) {
  auto impl = std::make_shared<Impl>(tunnel_io());
  std::promise<Status> promise;
  auto future = promise.get_future();
  asio::post(tunnel_io(), [impl, request, &promise] {
    impl->connect(request, [&promise](Status status) { promise.set_value(std::move(status)); });
  });
  Status status = future.get();
  if (!status) return status.error();
  return TunnelConnection(std::move(impl));
}

void TunnelConnection::start_pump(TunnelReceiver receiver, TunnelPumpHooks hooks) && {
  // Counted before the post, so the pump shows in running_tunnel_pumps as soon as this returns.
  ++g_running_pumps;
  impl_->pumping = true;
  asio::post(tunnel_io(), [impl = std::move(impl_), receiver = std::move(receiver),
                           hooks = std::move(hooks)]() mutable {
    // The receiver and hooks must be in place first, since start() uses both at once.
    impl->receiver.emplace(std::move(receiver));
    impl->hooks = std::move(hooks);
    impl->start();
  });
}

std::size_t running_tunnel_pumps() {
  return g_running_pumps.load();
}

}  // namespace tolvane
