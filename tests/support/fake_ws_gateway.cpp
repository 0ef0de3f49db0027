/*
 * Runs a WebSocket server on one background thread and lets a test thread steer it and watch it.
 * An accepted socket gets a session, touched on the server thread only, and a record at the same
 * index, which is shared under a mutex. Test calls that act on a connection are posted to the
 * server thread, where a queue per session sends one action at a time. Each change to a record
 * wakes the waiting calls, which look at the records under the same mutex.
 */
#include "support/fake_ws_gateway.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <thread>

#include "common/encoding.hpp"
#include "common/text.hpp"

namespace tolvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// `bytes` is the message, ping payload, close reason or raw data, depending on `kind`; Drop
// ignores it. Only Close looks at `code`.
struct Action {
  enum class Kind { Text, Binary, Ping, Close, Raw, Drop };
  Kind kind;
  std::string bytes;
  std::optional<uint16_t> code;
};

}  // namespace

std::optional<std::string> FakeWsGateway::Connection::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == ascii_lower(name)) return value;
  }
  return std::nullopt;
}

// For the target "/ws?a=1&b&a=2", "a" gives {"1", "2"} and "b" gives {""}; a target without '?'
// gives an empty list.
std::vector<std::string> FakeWsGateway::Connection::query_values(std::string_view name) const {
  std::vector<std::string> values;
  size_t question = target.find('?');
  if (question == std::string::npos) return values;
  std::string_view rest = std::string_view(target).substr(question + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    if (form_urldecode(pair.substr(0, eq)) != name) continue;
    // The npos test has to come first: npos + 1 wraps to 0, so a pair without '=' would give its
    // own name as its value.
    values.push_back(eq == std::string_view::npos ? "" : form_urldecode(pair.substr(eq + 1)));
  }
  return values;
}

struct FakeWsGateway::Impl {
  // Each pending operation's handler holds a shared_ptr to the session, so the session outlives
  // whatever is still in flight.
  struct Session : std::enable_shared_from_this<Session> {
    Session(Impl& owner, tcp::socket socket, std::size_t index)
        : owner(owner), ws(std::move(socket)), index(index) {}

    Impl& owner;
    websocket::stream<tcp::socket> ws;
    std::size_t index;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::deque<Action> actions;
    // True while an action is in flight. Beast allows one message write at a time, so act() starts
    // nothing else until it is cleared.
    bool acting = false;
    bool reading = false;
    bool gone = false;
    // A client sees the upgrade answer before this side's accept has finished; actions a test
    // asks for in between wait for it, behind the greeting.
    bool open = false;
    bool read_asked = false;

    void start() {
      // The request is read as plain HTTP first, so it can be recorded, and refused if asked,
      // before the WebSocket handshake begins.
      http::async_read(ws.next_layer(), buffer, request,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->mark_ended();
                         self->on_request();
                       });
    }

    void on_request() {
      owner.update(index, [this](Connection& c) {
        c.target = std::string(request.target());
        for (const auto& field : request) {
          c.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
      });
      if (owner.options.decline_status != 0) {
        // Shared with the handler because async_write only refers to the response, which must live
        // until the write is done.
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(owner.options.decline_status), request.version());
        response->body() = "refused";
        response->prepare_payload();
        http::async_write(ws.next_layer(), *response,
                          [self = shared_from_this(), response](beast::error_code, std::size_t) {
                            beast::error_code ignored;
                            self->ws.next_layer().close(ignored);
                            self->mark_ended();
                          });
        return;
      }
      // Beast calls this from inside a read, so pongs and close frames are noticed only while a
      // read is pending. Capturing plain `this` is enough, since the callback lives in `ws`, a
      // member of this session.
      ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) {
          owner.update(index, [&](Connection& c) { c.pongs.emplace_back(payload); });
        }
        // Recorded on arrival, before this side answers it, so a client that waits for the
        // answer finds the close frame recorded.
        if (kind == websocket::frame_type::close) {
          // A close frame without a payload is recorded as 0, Beast's close_code::none, so it
          // still differs from no close frame at all.
          int code = ws.reason().code;
          owner.update(index, [&](Connection& c) { c.client_close_code = code; });
        }
      });
      ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return self->mark_ended();
        self->buffer.clear();
        self->open = true;
        if (self->owner.options.send_challenge) {
          // Goes to the front because a test may have queued actions before the accept finished.
          // Connection 0 gets the nonce "fake-nonce-0".
          self->actions.push_front(
              {Action::Kind::Text,
               R"({"type":"event","event":"connect.challenge","payload":{"nonce":")"
               "fake-nonce-" +
                   std::to_string(self->index) + R"(","ts":1700000000000}})",
               std::nullopt});
        }
        self->act();
        if (self->owner.options.reading || self->read_asked) self->read_next();
      });
    }

    void read_next() {
      if (!open) {
        read_asked = true;
        return;
      }
      // Beast allows one pending read per stream, so a repeated resume_reading() must not start a
      // second.
      if (reading || gone) return;
      reading = true;
      ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->reading = false;
        if (ec) {
          if (ec == websocket::error::closed) {
            int code = self->ws.reason().code;
            self->owner.update(self->index, [&](Connection& c) { c.client_close_code = code; });
          }
          return self->mark_ended();
        }
        // Binary messages are read and discarded, neither recorded nor echoed. A text is recorded
        // before its echo is queued, so a client that has the echo finds the text in the record.
        if (self->ws.got_text()) {
          std::string text = beast::buffers_to_string(self->buffer.data());
          self->owner.update(self->index, [&](Connection& c) { c.texts.push_back(text); });
          if (self->owner.options.echo) self->queue({Action::Kind::Text, text, std::nullopt});
        }
        // Reads append to the buffer: without this, "ab" followed by "cd" would be recorded as
        // "abcd".
        self->buffer.clear();
        self->read_next();
      });
    }

    void queue(Action action) {
      actions.push_back(std::move(action));
      act();
    }

    // Starts the oldest action if nothing prevents it. Its completion handler calls act() again,
    // which drains the queue in order; on_request() makes the first call once the connection is
    // open.
    void act() {
      if (!open || acting || gone || actions.empty()) return;
      acting = true;
      Action action = std::move(actions.front());
      actions.pop_front();
      auto self = shared_from_this();
      // The second parameter has a default because ping and close complete with an error code
      // alone. The error is not looked at: a broken connection is noticed by the read.
      auto next = [self](beast::error_code, std::size_t = 0) {
        self->acting = false;
        self->act();
      };
      // async_write does not copy its data, so the write handlers capture this pointer to keep the
      // bytes alive. Ping and close frames are built before their calls return and need no such
      // hold.
      auto payload = std::make_shared<std::string>(std::move(action.bytes));
      switch (action.kind) {
        case Action::Kind::Text:
        case Action::Kind::Binary:
          ws.text(action.kind == Action::Kind::Text);
          ws.async_write(asio::buffer(*payload),
                         [payload, next](beast::error_code ec, std::size_t) { next(ec); });
          break;
        case Action::Kind::Ping:
          ws.async_ping(websocket::ping_data(payload->c_str()), next);
          break;
        case Action::Kind::Close: {
          // Left at its default when there is no code, which sends a close frame with an empty
          // payload; the reason text is then unused.
          websocket::close_reason reason;
          if (action.code)
            reason =
                websocket::close_reason(static_cast<websocket::close_code>(*action.code), *payload);
          ws.async_close(reason, next);
          break;
        }
        case Action::Kind::Raw:
          asio::async_write(ws.next_layer(), asio::buffer(*payload),
                            [payload, next](beast::error_code ec, std::size_t) { next(ec); });
          break;
        // Nothing here completes later, so `acting` is reset by hand. `gone` keeps the remaining
        // actions from running. Closing the socket also fails a pending read, which calls
        // mark_ended() a second time without harm.
        case Action::Kind::Drop: {
          beast::error_code ignored;
          ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
          ws.next_layer().close(ignored);
          gone = true;
          acting = false;
          mark_ended();
          break;
        }
      }
    }

    void mark_ended() {
      gone = true;
      owner.update(index, [](Connection& c) { c.ended = true; });
    }
  };

  explicit Impl(Options opts) : options(opts), acceptor(io) {}

  Options options;
  asio::io_context io;
  // Keeps run() from returning when no operation is pending, so posted actions still find a
  // running thread.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  tcp::acceptor acceptor;
  std::thread thread;

  std::mutex mu;
  std::condition_variable changed;
  std::vector<Connection> records;
  std::vector<std::shared_ptr<Session>> sessions;  // touched on the server thread only

  // `change` runs with `mu` held, so it must not call update() itself. Records are reached by
  // index each time because the vector may move them as it grows.
  void update(std::size_t index, const std::function<void(Connection&)>& change) {
    {
      std::lock_guard lock(mu);
      change(records[index]);
    }
    changed.notify_all();
  }

  // Records and sessions grow together here, so an index means the same connection in both. A test
  // may see the record before the session is stored, but an action it posts then runs only after
  // this handler has returned.
  void accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::size_t index;
      {
        std::lock_guard lock(mu);
        index = records.size();
        records.emplace_back();
      }
      changed.notify_all();
      auto session = std::make_shared<Session>(*this, std::move(socket), index);
      sessions.push_back(session);
      session->start();
      accept_next();
    });
  }

  // An index with no session yet is skipped silently, so a test should wait for the connection
  // before acting on it.
  template <class F>
  void on_session(std::size_t index, F&& fn) {
    asio::post(io, [this, index, fn = std::forward<F>(fn)]() mutable {
      if (index < sessions.size()) fn(*sessions[index]);
    });
  }
};

FakeWsGateway::FakeWsGateway() : FakeWsGateway(Options{}) {}

// The receive buffer size is set before listening so that accepted sockets inherit it. Port 0 lets
// the system choose, so the port is read back after the bind. The first accept is set up before
// the thread starts, as the acceptor then belongs to that thread.
FakeWsGateway::FakeWsGateway(Options options) : impl_(std::make_unique<Impl>(options)) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  if (options.receive_buffer > 0) {
    impl_->acceptor.set_option(asio::socket_base::receive_buffer_size(options.receive_buffer));
  }
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_next();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// stop() is needed because the pending accept would keep run() going even without the guard.
// Actions not yet run are discarded, and the join comes before `impl_` is destroyed.
FakeWsGateway::~FakeWsGateway() {
  impl_->guard.reset();
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakeWsGateway::url(std::string_view path_and_query) const {
  return "ws://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

std::size_t FakeWsGateway::connection_count() {
  std::lock_guard lock(impl_->mu);
  return impl_->records.size();
}

// An unknown index gives an empty Connection rather than an error.
FakeWsGateway::Connection FakeWsGateway::connection(std::size_t index) {
  std::lock_guard lock(impl_->mu);
  return index < impl_->records.size() ? impl_->records[index] : Connection{};
}

// `done` runs with the lock held, so it must not call this object's other waiting or
// record-reading methods. On a timeout the result is its last answer.
bool FakeWsGateway::wait_until(const std::function<bool(const std::vector<Connection>&)>& done,
                               std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return done(impl_->records); });
}

bool FakeWsGateway::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) {
  return wait_until([&](const auto& records) { return records.size() >= count; }, limit);
}

bool FakeWsGateway::wait_for_texts(std::size_t index, std::size_t count,
                                   std::chrono::milliseconds limit) {
  return wait_until(
      [&](const auto& records) {
        return index < records.size() && records[index].texts.size() >= count;
      },
      limit);
}

bool FakeWsGateway::wait_for_end(std::size_t index, std::chrono::milliseconds limit) {
  return wait_until(
      [&](const auto& records) { return index < records.size() && records[index].ended; }, limit);
}

void FakeWsGateway::send_text(std::size_t index, std::string text) {
  impl_->on_session(index, [text = std::move(text)](Impl::Session& s) mutable {
    s.queue({Action::Kind::Text, std::move(text), std::nullopt});
  });
}

void FakeWsGateway::send_binary(std::size_t index, std::string bytes) {
  impl_->on_session(index, [bytes = std::move(bytes)](Impl::Session& s) mutable {
    s.queue({Action::Kind::Binary, std::move(bytes), std::nullopt});
  });
}

void FakeWsGateway::ping(std::size_t index, std::string payload) {
  impl_->on_session(index, [payload = std::move(payload)](Impl::Session& s) mutable {
    s.queue({Action::Kind::Ping, std::move(payload), std::nullopt});
  });
}

void FakeWsGateway::close(std::size_t index, std::optional<uint16_t> code, std::string reason) {
  impl_->on_session(index, [code, reason = std::move(reason)](Impl::Session& s) mutable {
    s.queue({Action::Kind::Close, std::move(reason), code});
  });
}

void FakeWsGateway::send_raw(std::size_t index, std::string bytes) {
  impl_->on_session(index, [bytes = std::move(bytes)](Impl::Session& s) mutable {
    s.queue({Action::Kind::Raw, std::move(bytes), std::nullopt});
  });
}

// Queued like a send, so a text sent just before has finished its write when the socket is closed.
void FakeWsGateway::drop(std::size_t index) {
  impl_->on_session(index, [](Impl::Session& s) {
    s.queue({Action::Kind::Drop, {}, std::nullopt});
  });
}

// Skips the action queue, so reading can resume while a write is stuck. Before the accept has
// finished, read_next() only remembers the request.
void FakeWsGateway::resume_reading(std::size_t index) {
  impl_->on_session(index, [](Impl::Session& s) { s.read_next(); });
}

}  // namespace tolvane::testing
