#include "gateway/gateway_start.hpp"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/text.hpp"
#include "core/kv_store.hpp"
#include "gateway/allowed_origins.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/gateway_process.hpp"
#include "gateway/gateway_url.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "gateway/openclaw_home.hpp"

namespace tolvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

constexpr milliseconds kAttemptCap{2000};
constexpr milliseconds kHintProbeLimit{800};
// Beyond a probe's own deadline, how long its answer may take to come back from the runtime.
constexpr milliseconds kRuntimeGrace{1000};
constexpr std::size_t kErrLogSummaryBytes = 8192;

constexpr std::string_view kNotFound =
    "未找到 openclaw。请先安装 OpenClaw 并确保终端能执行 openclaw，或在「本机设置 → 连助手」填写 "
    "openclaw 的完整路径（如 npm 全局目录下的 openclaw.cmd）。";
constexpr std::string_view kSpawnFailed = "无法启动 openclaw gateway（进程创建失败）";

// Serialises the starts on demand from the first step to the answer.
std::mutex ENSURE_GATEWAY_LOCK;

nlohmann::json answer(bool started) {
  return {{"ok", true}, {"started", started}};
}

nlohmann::json failure(std::string error) {
  return {{"ok", false}, {"error", std::move(error)}};
}

std::optional<tcp::endpoint> probe_endpoint(std::string_view host, uint16_t port,
                                            const asio::any_io_executor& io) {
  std::string lower = ascii_lower(host);
  if (lower == "::1") return tcp::endpoint(asio::ip::address_v6::loopback(), port);
  if (lower == "127.0.0.1" || lower == "localhost") {
    return tcp::endpoint(asio::ip::address_v4::loopback(), port);
  }
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(name, ec);
  if (!ec) return tcp::endpoint(address, port);
  try {
    // The synchronous lookup runs on the calling thread, not on the runtime.
    tcp::resolver resolver(io);
    auto results = resolver.resolve(name, std::to_string(port), ec);
    if (ec || results.empty()) return std::nullopt;
    return results.begin()->endpoint();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One connection attempt on `io`: the connect and its deadline share a strand; the calling
// thread waits for the answer. `own` is run here when there is no runtime to run it.
bool connect_within(const asio::any_io_executor& io, const tcp::endpoint& endpoint,
                    milliseconds limit, asio::io_context* own) {
  struct Probe {
    explicit Probe(const asio::any_io_executor& strand) : socket(strand), timer(strand) {}
    tcp::socket socket;
    asio::steady_timer timer;
    std::promise<bool> answer;
  };
  auto strand = asio::make_strand(io);
  auto probe = std::make_shared<Probe>(strand);
  auto answer = probe->answer.get_future();
  asio::dispatch(strand, [probe, endpoint, limit] {
    probe->timer.expires_after(limit);
    probe->timer.async_wait([probe](boost::system::error_code ec) {
      if (!ec) probe->socket.close();
    });
    probe->socket.async_connect(endpoint, [probe](boost::system::error_code ec) {
      probe->timer.cancel();
      probe->answer.set_value(!ec);
    });
  });
  probe.reset();
  if (own != nullptr) own->run();
  // A runtime that stops (the app quits) drops the handlers; the promise then breaks.
  if (answer.wait_for(limit + kRuntimeGrace) != std::future_status::ready) return false;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

// `gateway.port` as a JSON whole number or a decimal text, within 0..65535.
std::optional<uint16_t> configured_gateway_port(const nlohmann::json& config) {
  if (!config.is_object()) return std::nullopt;
  auto gateway = config.find("gateway");
  if (gateway == config.end() || !gateway->is_object()) return std::nullopt;
  auto port = gateway->find("port");
  if (port == gateway->end()) return std::nullopt;
  if (port->is_number_unsigned()) {
    auto value = port->get<uint64_t>();
    if (value <= 65535) return static_cast<uint16_t>(value);
    return std::nullopt;
  }
  if (port->is_string()) {
    std::string_view text = trim_unicode(port->get_ref<const std::string&>());
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value <= 65535) return static_cast<uint16_t>(value);
  }
  return std::nullopt;
}

std::string early_exit_error(const std::optional<int>& code, const std::string& summary) {
  std::string text = "openclaw gateway 启动后很快退出（退出码 ";
  text += code ? std::to_string(*code) : "非零/信号";
  text += "）。";
  if (!summary.empty()) {
    text += "进程错误输出：\n" + summary;
  } else {
    text +=
        "启动失败且暂无错误摘要；可打开用户文件夹\\.openclaw\\logs\\tolvane-gateway.err.log "
        "查看，或在终端执行「openclaw gateway」。";
  }
  text +=
      " 常见原因：配置校验失败、端口被占用、依赖未就绪。若仅本应用拉不起进程，请在「本机设置」填写 "
      "openclaw 的完整路径（如 npm 全局目录下的 openclaw.cmd）。";
  return text;
}

struct EarlyExit {
  std::optional<int> code;
  std::string summary;
};

// The held child when it has already ended, with the tail of its error log read under the lock.
std::optional<EarlyExit> examine_early_exit() {
  return MANAGED_CHILD.with_locked(
      [](std::optional<platform::ChildProcess>& child) -> std::optional<EarlyExit> {
        if (!child) return std::nullopt;
        auto running = child->is_running();
        if (!running || *running) return std::nullopt;
        EarlyExit exit;
        if (auto status = child->try_wait()) exit.code = status->code;
        exit.summary = read_gateway_err_log_tail(kErrLogSummaryBytes);
        return exit;
      });
}

}  // namespace

bool tcp_port_reachable(std::string_view host, uint16_t port, milliseconds limit,
                        asio::any_io_executor io) {
  try {
    // Without the application's runtime (tests, tools) the probe brings its own.
    std::optional<asio::io_context> own;
    if (!io) io = own.emplace().get_executor();
    auto endpoint = probe_endpoint(host, port, io);
    if (!endpoint) return false;
    return connect_within(io, *endpoint, limit, own ? &*own : nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

bool wait_for_tcp_port(std::string_view host, uint16_t port, milliseconds total,
                       milliseconds interval, const std::function<bool()>& give_up,
                       const asio::any_io_executor& io) {
  const auto deadline = std::chrono::steady_clock::now() + total;
  while (true) {
    if (give_up && give_up()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto attempt = std::min(std::chrono::duration_cast<milliseconds>(deadline - now), kAttemptCap);
    if (attempt <= milliseconds::zero()) return false;
    if (tcp_port_reachable(host, port, attempt, io)) return true;
    std::this_thread::sleep_for(interval);
  }
}

std::string gateway_port_mismatch_hint(uint16_t port, std::string_view host,
                                       const asio::any_io_executor& io) {
  auto path = openclaw_config_path();
  if (!path) return {};
  auto text = read_json_file_text(*path);
  if (!text || !text->has_value()) return {};
  auto config = parse_json_text(**text);
  if (!config) return {};
  auto configured = configured_gateway_port(*config);
  if (!configured || *configured == port) return {};
  std::string configured_text = std::to_string(*configured);
  std::string hint = " 检测到 openclaw.json 中 gateway.port=" + configured_text +
                     "，与当前连接地址端口 " + std::to_string(port) +
                     " 不一致；请在「本机设置 → 连助手」将 WebSocket 改为 ws://" +
                     std::string(host) + ":" + configured_text + "（或改配置使端口一致）。";
  if (tcp_port_reachable(host, *configured, kHintProbeLimit, io)) {
    hint += " 当前端口 " + configured_text + " 已可连接，优先改连接地址。";
  }
  return hint;
}

namespace {

// The port openclaw.json gives the gateway, or the default.
uint16_t configured_port_or_default() {
  auto path = openclaw_config_path();
  if (!path) return kDefaultGatewayPort;
  auto text = read_json_file_text(*path);
  if (!text || !text->has_value()) return kDefaultGatewayPort;
  auto config = parse_json_text(**text);
  if (!config) return kDefaultGatewayPort;
  return configured_gateway_port(*config).value_or(kDefaultGatewayPort);
}

Result<nlohmann::json> port_never_listened(const GatewayAddress& address,
                                           const asio::any_io_executor& io) {
  std::string hint = gateway_port_mismatch_hint(address.port, address.host, io);
  return failure("已在后台执行 openclaw gateway，但端口 " + std::to_string(address.port) +
                 " 在约 90 秒内仍未监听。请检查：1) 防火墙是否拦截本机环回；2) "
                 "该端口是否被其它程序占用；3) openclaw.json 里 gateway.port 是否与「连接地址」"
                 "一致。" +
                 hint + " 仍失败时请在终端运行「openclaw gateway」查看实时日志。");
}

}  // namespace

Result<nlohmann::json> ensure_open_claw_gateway(std::string_view ws_url,
                                                const EnsureGatewayTimings& timings,
                                                const asio::any_io_executor& io) {
  std::lock_guard lock(ENSURE_GATEWAY_LOCK);

  // The gateway must admit the application's origins before the web UI connects; a failure
  // is already in the launch log and does not stop the start.
  auto merged = merge_allowed_origins();
  (void)merged;

  // An address that is not a local gateway is not this command's business.
  auto address = validate_gateway_ws_url(ws_url);
  if (!address) return answer(false);

  auto stored = read_gateway_local_merged();
  nlohmann::json settings =
      stored && stored->is_object() ? std::move(stored.value()) : nlohmann::json::object();
  auto auto_start = settings.find("autoStartOpenClaw");
  if (auto_start != settings.end() && auto_start->is_boolean() && !auto_start->get<bool>()) {
    return answer(false);
  }

  if (wait_for_tcp_port(address->host, address->port, timings.first_probe_total,
                        timings.probe_interval, {}, io)) {
    // Any local user may listen on a loopback port; only our own listener is our gateway.
    if (auto held = foreign_listener_error(address->port)) return make_error(*held);
    return answer(false);
  }

  // A gateway started moments ago (a restart answers long before the gateway listens) is still
  // coming up: wait for it, since a second one would end it. One that listens on another port
  // will never answer here, and is left alone.
  const bool held = MANAGED_CHILD.examine().state == ManagedChildSlot::State::Running;
  if (held && configured_port_or_default() != address->port)
    return port_never_listened(*address, io);
  if (!held) {
    auto configured = configured_openclaw_path(settings);
    auto executable = resolve_openclaw_executable(
        configured ? std::optional<std::string_view>(*configured) : std::nullopt);
    if (!executable) return make_error(std::string(kNotFound));

    auto child = spawn_openclaw_gateway(*executable);
    if (!child) {
      if (child.message().empty()) return make_error(std::string(kSpawnFailed) + "。");
      return make_error(std::string(kSpawnFailed) + "：" + child.message());
    }
    MANAGED_CHILD.store(std::move(child.value()));
    std::this_thread::sleep_for(timings.early_exit_pause);
  }
  // A gateway that ends later than the pause (a slow machine) has failed just the same; waiting
  // out the port wait would then report a port problem instead of its exit and error output.
  std::optional<EarlyExit> exit = examine_early_exit();
  const bool listening =
      !exit && wait_for_tcp_port(
                   address->host, address->port, timings.port_wait_total, timings.probe_interval,
                   [&exit] {
                     exit = examine_early_exit();
                     return exit.has_value();
                   },
                   io);
  if (exit) {
    stop_managed_child();
    return failure(early_exit_error(exit->code, exit->summary));
  }
  if (listening) {
    std::this_thread::sleep_for(timings.settle_pause);
    return answer(true);
  }

  stop_managed_child();
  return port_never_listened(*address, io);
}

}  // namespace tolvane
