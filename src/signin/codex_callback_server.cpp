#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <vector>

#include "platform/port_owner.hpp"
#include "signin/codex_callback.hpp"

namespace tolvane::signin {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Strand = net::strand<net::any_io_executor>;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// Long enough for a browser on this machine, short enough that an idle connection cannot hold
// a slot for long.
constexpr std::chrono::seconds kConnectionLimit{5};
// This user's open connections at most; past it new ones wait in the kernel's queue.
constexpr int kMaxConnections = 16;
// After a failed accept (no descriptor left, say): wait, then go on listening.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr auto kSlotPoll = std::chrono::milliseconds(10);
// How often the waiting caller looks whether the runtime has stopped under it.
constexpr auto kRuntimeCheck = std::chrono::milliseconds(200);
constexpr std::uint64_t kRequestLimit = 8 * 1024;

std::string foreign_listener_text(uint16_t port) {
  return "OpenAI Codex sign-in refused: another user's program listens on port " +
         std::to_string(port) +
         " of this computer's loopback address and could receive the sign-in. Close that "
         "program, or set TOLVANE_CODEX_CALLBACK_PORT, and try again.";
}

// Everything of one run lives on one strand of the I/O runtime.
struct Server : std::enable_shared_from_this<Server> {
  Server(const net::any_io_executor& io, std::shared_ptr<CodexCallbackState> s)
      : strand(net::make_strand(io)), timer(strand), state(std::move(s)) {}

  Strand strand;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  net::steady_timer timer;
  std::shared_ptr<CodexCallbackState> state;
  std::promise<Result<std::string>> outcome;
  bool done = false;
  int connections = 0;

  // On the strand.
  void finish(Result<std::string> result) {
    if (done) return;
    done = true;
    timer.cancel();
    beast::error_code ignored;
    for (auto& acceptor : acceptors) acceptor->close(ignored);
    outcome.set_value(std::move(result));
  }
};

template <class Body>
http::response<Body> reply_head(const CallbackReply& reply, unsigned version) {
  http::response<Body> res(static_cast<http::status>(reply.status), version);
  res.set(http::field::content_type, reply.content_type);
  res.set(http::field::cache_control, "no-store");
  if (!reply.location.empty()) res.set(http::field::location, reply.location);
  res.keep_alive(false);
  return res;
}

net::awaitable<void> serve(std::shared_ptr<Server> server, tcp::socket socket) {
  struct Slot {
    int& count;
    ~Slot() { --count; }
  } slot{++server->connections};
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer(kRequestLimit);
  http::request_parser<http::string_body> parser;
  parser.header_limit(kRequestLimit);
  parser.body_limit(kRequestLimit);
  stream.expires_after(kConnectionLimit);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, kTuple);
  if (read_error) co_return;
  const auto& request = parser.get();
  CallbackReply reply = route_codex_request(
      std::string_view(request.method_string()), std::string_view(request.target()),
      std::string_view(request[http::field::host]), *server->state);
  if (request.method() == http::verb::head) {
    auto res = reply_head<http::empty_body>(reply, request.version());
    res.content_length(reply.body.size());
    co_await http::async_write(stream, res, kTuple);
  } else {
    auto res = reply_head<http::string_body>(reply, request.version());
    res.body() = std::move(reply.body);
    res.prepare_payload();
    co_await http::async_write(stream, res, kTuple);
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

net::awaitable<void> accept_loop(std::shared_ptr<Server> server, tcp::acceptor& acceptor) {
  net::steady_timer pause(server->strand);
  while (!server->done) {
    if (server->connections >= kMaxConnections) {
      pause.expires_after(kSlotPoll);
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto [error, socket] = co_await acceptor.async_accept(kTuple);
    if (server->done) break;
    if (error) {
      pause.expires_after(kAcceptRetry);
      co_await pause.async_wait(kTuple);
      continue;
    }
    // Browsers run as the user. Another user's state or code must not reach the one-use slot,
    // nor may anyone else learn the authorize address: closed before anything is read.
    if (platform::socket_peer_owner(socket.native_handle()) != platform::PortOwner::ThisUser) {
      continue;
    }
    net::co_spawn(server->strand, serve(server, std::move(socket)), net::detached);
  }
}

// Binds 127.0.0.1 and [::1]. A system without IPv6 loopback has no [::1] for anyone to take.
beast::error_code bind_loopback(Server& server, uint16_t port) {
  const net::ip::address addresses[] = {net::ip::address_v4::loopback(),
                                        net::ip::address_v6::loopback()};
  for (const auto& address : addresses) {
    const tcp::endpoint endpoint(address, port);
    auto acceptor = std::make_unique<tcp::acceptor>(server.strand);
    beast::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (address.is_v6() && (ec == net::error::address_family_not_supported ||
                            ec == boost::system::errc::address_not_available)) {
      continue;
    }
    if (ec) return ec;
    server.acceptors.push_back(std::move(acceptor));
  }
  return {};
}

// The app quits with the flow still waiting: the runtime's handlers never run again.
bool runtime_stopped(const net::any_io_executor& io) {
  const auto* executor = io.target<net::io_context::executor_type>();
  return executor != nullptr && executor->context().stopped();
}

}  // namespace

Result<std::string> wait_for_codex_callback(net::any_io_executor io, uint16_t port,
                                            std::shared_ptr<CodexCallbackState> state,
                                            std::chrono::milliseconds limit,
                                            const std::function<void()>& on_listening) {
  if (!io) return make_error("OpenAI Codex callback server: no I/O runtime");
  auto server = std::make_shared<Server>(io, state);
  // Nothing runs on the strand yet, so binding from this thread races with nothing.
  beast::error_code ec = bind_loopback(*server, port);
  // Checked once our own sockets hold the port: no other listener can appear afterwards on the
  // addresses a browser reaches for localhost.
  if (platform::loopback_listener_owner(port) == platform::PortOwner::OtherUser) {
    server->acceptors.clear();
    return make_error(foreign_listener_text(port));
  }
  if (ec) {
    server->acceptors.clear();
    return make_error("Cannot start OpenAI Codex callback server on :" + std::to_string(port) +
                      " \u2014 " + ec.message());
  }
  auto answer = server->outcome.get_future();
  {
    std::lock_guard lock(state->mu);
    state->sender = [weak = std::weak_ptr<Server>(server)](Result<std::string> value) {
      // Called from a request on the strand.
      if (auto s = weak.lock()) s->finish(std::move(value));
    };
  }
  net::dispatch(server->strand, [server, limit] {
    server->timer.expires_after(limit);
    server->timer.async_wait([server](beast::error_code timer_ec) {
      if (!timer_ec) {
        server->finish(
            make_error("OpenAI Codex OAuth timed out (5 min). The browser did not redirect back."));
      }
    });
    for (auto& acceptor : server->acceptors) {
      net::co_spawn(server->strand, accept_loop(server, *acceptor), net::detached);
    }
  });
  on_listening();
  server.reset();
  while (answer.wait_for(kRuntimeCheck) != std::future_status::ready) {
    if (runtime_stopped(io)) return make_error("OpenAI Codex OAuth: the app is shutting down");
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return make_error("OpenAI Codex OAuth: channel closed unexpectedly");
  }
}

}  // namespace tolvane::signin
