/*
 * Finds the built web UI near the executable, serves it over HTTP on a loopback port, and points
 * the main window at it. The caller starts a coroutine and blocks on a future until the port is
 * listening or has failed; the window navigates only after that. The coroutine then accepts
 * connections, and each one runs its own loop of read, static_answer and write. The accept loop
 * and the connections share one site object with the root, the expected host and the
 * open-connection count. A stop object links other threads to the listener and tells when serving
 * has ended.
 */
#include "desktop/static_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "config/patterns.hpp"
#include "core/launch_log.hpp"
#include "desktop/static_files.hpp"
#include "platform/app_paths.hpp"
#include "platform/paths.hpp"
#include "platform/port_owner.hpp"
#include "platform/shell.hpp"

namespace tolvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// The only client is our own web view; these bounds keep a stray client from holding a slot.
constexpr auto kIdleLimit = std::chrono::seconds(30);
// A connection that sends nothing is let go soon: the web view asks as soon as it connects.
constexpr auto kFirstRequestLimit = std::chrono::seconds(5);
constexpr std::uint64_t kRequestBodyLimit = 64 * 1024;
// Open connections at most: past it new ones wait in the kernel's queue, so no client can use
// up the process's descriptors (SQLite, the key file and the logs need them too).
constexpr int kMaxConnections = 64;
// After a failed accept (no descriptor left, say): wait, then go on listening.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr auto kSlotPoll = std::chrono::milliseconds(10);

// --- the server ---

struct ServedSite {
  // Canonical when that could be worked out, because static_files compares resolved paths with it.
  fs::path root;
  std::string host;  // "127.0.0.1:<port>"
  std::atomic<int> connections{0};
  asio::any_io_executor io;
};

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ServedSite> site) {
  // Declared before the stream and so destroyed after it: the slot is given back on every way out,
  // once the socket is closed.
  struct Slot {
    std::atomic<int>& count;
    ~Slot() { --count; }
  } slot{site->connections};
  beast::tcp_stream stream(std::move(socket));
  // Outside the loop because it may already hold the start of the next request; the parser takes
  // one message and is made anew.
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kRequestBodyLimit);
    // One deadline covers both the read and the write of this round, so it has to be set again
    // each time.
    stream.expires_after(first ? kFirstRequestLimit : kIdleLimit);
    auto [read_error, read] = co_await http::async_read(stream, buffer, parser, kTuple);
    // A closed peer, a timeout and a body over 65,536 bytes all arrive here as errors and end the
    // connection without an answer.
    if (read_error) break;
    StaticResponse response = static_answer(parser.get(), site->root, site->host);
    const bool keep_alive = response.keep_alive();
    auto [write_error, written] = co_await http::async_write(stream, response, kTuple);
    if (write_error || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Never ends while the process runs: once the port is free, anyone could take it.
asio::awaitable<void> serve_static(tcp::acceptor& listener, std::shared_ptr<ServedSite> site) {
  append_launch_log("static_server: 开始提供静态文件服务");
  asio::steady_timer pause(listener.get_executor());
  // Set on a failure and cleared by the next good accept, so a run of failures does not log every
  // 100 ms.
  bool failing = false;
  for (;;) {
    // While all 64 slots are taken nothing is accepted; the count is looked at again every 10 ms.
    if (site->connections.load() >= kMaxConnections) {
      pause.expires_after(kSlotPoll);
      co_await pause.async_wait(kTuple);
      continue;
    }
    // Each connection on a strand of its own: the runtime's threads serve several at once.
    auto [error, socket] = co_await listener.async_accept(asio::make_strand(site->io), kTuple);
    if (error == asio::error::operation_aborted) co_return;  // stopped
    if (error) {
      if (!failing && error != asio::error::connection_aborted) {
        append_launch_log("static_server: accept 失败，稍后重试: " + error.message());
      }
      failing = true;
      pause.expires_after(kAcceptRetry);
      co_await pause.async_wait(kTuple);
      continue;
    }
    failing = false;
    // Only our own web view is served. Another user's connections, idle ones above all, must
    // not hold the slots: closed at once, before anything is read.
    if (platform::socket_peer_owner(socket.native_handle()) != platform::PortOwner::ThisUser) {
      continue;
    }
    // Raised before the coroutine is spawned, so the next pass counts it even if it has not run
    // yet; Slot lowers it.
    ++site->connections;
    // Taken out first, as the socket is moved away in the call below.
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(std::move(socket), site), asio::detached);
  }
}

// Every co_return before serving sets report first, since prod_static_server_and_navigate blocks
// on it.
asio::awaitable<void> start_server(fs::path root, StaticPortReport report,
                                   std::shared_ptr<StaticServerStop> stop) {
  append_launch_log("static_server: start_server 线程已运行");
  const uint16_t port = static_port();
  std::error_code fs_error;
  if (!fs::is_regular_file(root / "index.html", fs_error)) {
    std::string text = "静态根目录缺少 index.html: " + root.string();
    append_launch_log(text);
    report.set_value(make_error(text));
    co_return;
  }
  const auto executor = co_await asio::this_coro::executor;
  auto listener = std::make_shared<tcp::acceptor>(executor);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  beast::error_code ec;
  listener->open(endpoint.protocol(), ec);
  // On POSIX systems this lets a restart bind while old connections are still in TIME_WAIT.
  if (!ec) listener->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener->bind(endpoint, ec);
  if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
  if (ec == asio::error::address_in_use) {
    std::string text = fmt::format(
        "端口 {} 已被占用（须与 ACL remote.urls 一致，勿换端口扫描）。可结束占用进程或改 "
        "TOLVANE_STATIC_PORT 并同步修改 capabilities/default.json",
        port);
    append_launch_log(text);
    report.set_value(make_error(text));
    co_return;
  }
  if (ec) {
    append_launch_log("static_server: 绑定端口失败: " + ec.message());
    report.set_value(make_error(ec.message()));
    co_return;
  }
  append_launch_log(fmt::format("static_server: 绑定 127.0.0.1:{}", port));
  fs::path canonical = fs::canonical(root, fs_error);
  auto site = std::make_shared<ServedSite>();
  site->root = fs_error ? root : canonical;
  site->host = fmt::format("127.0.0.1:{}", port);
  site->io = executor;
  // A stop closes the listener on its strand; the accept then ends with operation_aborted.
  if (stop && !stop->attach([listener, executor] {
        asio::post(executor, [listener] {
          beast::error_code ignored;
          listener->close(ignored);
        });
      })) {
    report.set_value(make_error("stopped"));
    co_return;
  }
  append_launch_log("static_server: 端口已 LISTEN，通知主线程 navigate");
  // Sent after listen, so a client connecting at once waits in the kernel's queue until the accept
  // loop runs.
  report.set_value(port);
  co_await serve_static(*listener, site);
}

}  // namespace

uint16_t static_port_from(std::optional<std::string_view> value) {
  if (!value) return kDefaultStaticPort;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefaultStaticPort;
  uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultStaticPort;
    port = port * 10 + static_cast<uint32_t>(c - '0');
    // Checked on each digit, so port cannot overflow: "70000" reaches 7000, then 70000, and gives
    // the default. "+8080" gives 8080, and "0" ends as the default below.
    if (port > 65535) return kDefaultStaticPort;
  }
  return port == 0 ? kDefaultStaticPort : static_cast<uint16_t>(port);
}

uint16_t static_port() {
  auto value = platform::app_paths()->override_of("TOLVANE_STATIC_PORT");
  if (!value || !is_valid_utf8(*value)) return kDefaultStaticPort;
  return static_port_from(*value);
}

void StaticServerStop::request() {
  std::lock_guard lock(mu_);
  requested_ = true;
  // Runs under mu_, so the callback must not call back into this object; the one start_server
  // attaches only posts the close.
  if (stop_) stop_();
}

bool StaticServerStop::wait_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return ended_; });
}

bool StaticServerStop::attach(std::function<void()> stop) {
  std::lock_guard lock(mu_);
  // A request that came first is remembered in requested_, so a stop cannot be lost between start
  // and attach.
  if (requested_) return false;
  stop_ = std::move(stop);
  return true;
}

void StaticServerStop::mark_ended() {
  std::lock_guard lock(mu_);
  ended_ = true;
  stop_ = nullptr;
  cv_.notify_all();
}

void start_static_server(asio::any_io_executor io, fs::path root, StaticPortReport report,
                         std::shared_ptr<StaticServerStop> stop, std::function<void()> ended) {
  auto finished = [stop, ended = std::move(ended)](std::exception_ptr) {
    // ended runs before mark_ended, so whoever wakes from wait_ended finds the callback finished.
    if (ended) ended();
    if (stop) stop->mark_ended();
  };
  if (!io) {
    append_launch_log("static_server: 没有 I/O 运行时");
    report.set_value(make_error("no I/O runtime"));
    // No coroutine exists to run the completion handler, so it is called by hand.
    finished(nullptr);
    return;
  }
  // The listener's strand; each connection gets its own.
  asio::co_spawn(asio::make_strand(io), start_server(std::move(root), std::move(report), stop),
                 std::move(finished));
}

Result<fs::path> resolve_bundle_dist(const std::optional<fs::path>& executable) {
  std::vector<fs::path> candidates;
  if (executable && executable->has_parent_path()) {
    const fs::path dir = executable->parent_path();
    append_launch_log("resolve: exe 目录 = " + dir.string());
    // For "/opt/t/bin/app" these are "/opt/t/bin/dist", "/opt/t/share/tolvane/dist" and
    // "/opt/t/bin/web-dist", tried in that order; the first with an index.html wins. Without a
    // known executable the list stays empty and the call fails.
    candidates = {dir / "dist", (dir / ".." / "share" / "tolvane" / "dist").lexically_normal(),
                  dir / "web-dist"};
  }
  for (const auto& candidate : candidates) {
    std::error_code ec;
    bool found = fs::is_regular_file(candidate / "index.html", ec);
    append_launch_log("resolve: 尝试 " + candidate.string() + " index.html => " +
                      (found ? "存在" : "无"));
    if (found) return candidate;
  }
  append_launch_log("resolve: 所有候选路径均无 index.html");
  return make_error(
      "找不到前端 index.html。请确认 beforeBuildCommand 已生成 dist，且 bundle.resources 使用 "
      "{\"../dist/\": \"dist/\"} 或数组形式（运行时可能在 _up_/dist/）。");
}

LoopbackWindow main_loopback_window(asio::any_io_executor io) {
  LoopbackWindow window;
  window.io = std::move(io);
  // The shell creates the main window before the set-up hook runs.
  window.exists = [] { return true; };
  window.allow_origin = [](const std::string& origin) {
    platform::main_window::allow_page_origin(origin);
  };
  window.navigate = [](const std::string& url) { return platform::main_window::navigate(url); };
  window.executable = platform::executable_path();
  return window;
}

// Three outcomes: an error when, for instance, the window, the files or the navigation fail, an
// empty optional when the server reports that it could not start, and the port on success.
Result<std::optional<uint16_t>> prod_static_server_and_navigate(const LoopbackWindow& window) {
  append_launch_log("prod: 查找主窗口 main");
  if (!window.exists()) {
    append_launch_log("未找到主窗口 main");
    return make_error("未找到主窗口 main");
  }
  append_launch_log("prod: resolve_bundle_dist");
  auto root = resolve_bundle_dist(window.executable);
  if (!root) {
    append_launch_log("resolve_bundle_dist 失败: " + root.message());
    return root.error();
  }
  append_launch_log("prod: 静态根目录 = " + root->string());

  StaticPortReport report;
  auto received = report.get_future();
  start_static_server(window.io, *root, std::move(report), window.stop, window.ended);
  append_launch_log("prod: 等待静态服务绑定端口…");
  std::optional<Result<uint16_t>> message;
  try {
    // Blocks this thread until the server reports, so it must not be the only one running
    // window.io. A promise destroyed unset makes get throw, which leaves message empty.
    message.emplace(received.get());
  } catch (const std::future_error&) {
  }
  if (!message) {
    append_launch_log("静态服务通道 recv 失败（通道已关闭）");
    return make_error("静态服务通道已关闭");
  }
  if (!*message) {
    append_launch_log("启动本地静态服务失败: " + message->message());
    return std::optional<uint16_t>();
  }
  const uint16_t port = message->value();
  append_launch_log(fmt::format("prod: 静态服务已监听 127.0.0.1:{}", port));

  const std::string origin = fmt::format("http://127.0.0.1:{}", port);
  const std::string url = origin + "/";
  append_launch_log("prod: main_window::navigate -> " + url);
  if (!config::parse_url(url)) {
    append_launch_log("prod: 解析导航 URL 失败: invalid URL");
    return make_error("invalid URL: " + url);
  }
  // Allowed before navigating, so the page's origin is already accepted when loading starts.
  window.allow_origin(origin);
  if (auto navigated = window.navigate(url); !navigated) {
    append_launch_log("prod: navigate 失败: " + navigated.message());
    return navigated.error();
  }
  append_launch_log("prod: navigate 完成");
  return std::optional<uint16_t>(port);
}

}  // namespace tolvane
