#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "signin/codex_callback.hpp"

namespace tolvane::signin {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Long enough for a browser on this machine, short enough that an idle connection cannot hold
// the flow after the redirect arrived.
constexpr std::chrono::seconds kConnectionLimit{5};

struct Server;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}
  void start();
  // Drops a connection that has not sent its request yet.
  void drop_if_idle() {
    if (!answering_) stream_.socket().close();
  }

 private:
  void answer();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  Server& server_;
  bool answering_ = false;
};

struct Server {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  net::steady_timer timer{ioc};
  CodexCallbackState& state;
  std::optional<Result<std::string>> outcome;
  std::vector<std::weak_ptr<Connection>> connections;

  explicit Server(CodexCallbackState& s) : state(s) {}

  void finish(Result<std::string> result) {
    if (outcome) return;
    outcome = std::move(result);
    beast::error_code ignored;
    timer.cancel();
    acceptor.close(ignored);
    for (auto& weak : connections) {
      if (auto c = weak.lock()) c->drop_if_idle();
    }
  }

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (outcome) return;
      if (ec) {
        finish(make_error("OpenAI Codex callback server exited unexpectedly"));
        return;
      }
      auto connection = std::make_shared<Connection>(std::move(socket), *this);
      connections.push_back(connection);
      connection->start();
      accept();
    });
  }
};

void Connection::start() {
  stream_.expires_after(kConnectionLimit);
  http::async_read(stream_, buffer_, request_,
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     if (!ec) self->answer();
                   });
}

void Connection::answer() {
  answering_ = true;
  CallbackReply reply = route_codex_request(std::string_view(request_.method_string()),
                                            std::string_view(request_.target()), server_.state);
  auto self = shared_from_this();
  auto done = [self](beast::error_code, size_t) {
    beast::error_code ignored;
    self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  };
  if (request_.method() == http::verb::head) {
    auto res = std::make_shared<http::response<http::empty_body>>(
        static_cast<http::status>(reply.status), request_.version());
    res->set(http::field::content_type, reply.content_type);
    res->content_length(reply.body.size());
    res->keep_alive(false);
    http::async_write(stream_, *res, [res, done](beast::error_code ec, size_t n) { done(ec, n); });
    return;
  }
  auto res = std::make_shared<http::response<http::string_body>>(
      static_cast<http::status>(reply.status), request_.version());
  res->set(http::field::content_type, reply.content_type);
  res->body() = std::move(reply.body);
  res->keep_alive(false);
  res->prepare_payload();
  http::async_write(stream_, *res, [res, done](beast::error_code ec, size_t n) { done(ec, n); });
}

}  // namespace

Result<std::string> wait_for_codex_callback(uint16_t port, CodexCallbackState& state,
                                            std::chrono::milliseconds limit,
                                            const std::function<void()>& on_listening) {
  Server server(state);
  {
    std::lock_guard lock(state.mu);
    state.sender = [&server](Result<std::string> value) { server.finish(std::move(value)); };
  }
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  server.acceptor.open(endpoint.protocol(), ec);
  if (!ec) server.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) server.acceptor.bind(endpoint, ec);
  if (!ec) server.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::lock_guard lock(state.mu);
    state.sender = nullptr;
    return make_error("Cannot start OpenAI Codex callback server on :" + std::to_string(port) +
                      " \u2014 " + ec.message());
  }
  on_listening();
  server.timer.expires_after(limit);
  server.timer.async_wait([&server](beast::error_code timer_ec) {
    if (!timer_ec) {
      server.finish(
          make_error("OpenAI Codex OAuth timed out (5 min). The browser did not redirect back."));
    }
  });
  server.accept();
  server.ioc.run();
  {
    // The handler runs only inside run(); nothing can send any more.
    std::lock_guard lock(state.mu);
    state.sender = nullptr;
  }
  if (!server.outcome) return make_error("OpenAI Codex OAuth: channel closed unexpectedly");
  return std::move(*server.outcome);
}

}  // namespace tolvane::signin
