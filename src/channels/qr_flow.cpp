/*
 * Drives a channel's QR login by running the `openclaw` tool as a child and relaying its output as
 * events. start_qr_flow checks the request, then either spawns the login command or, for Feishu,
 * goes to run_feishu, which installs the plugin if needed and hands over to the app registration.
 * Both kinds of child go through run_child, which handles output, lifetime and exit. A flow's work
 * runs on its own strand, and its callbacks share ownership of the Flow. Running children are also
 * kept in a global set, so that end_qr_flow_children can end them from outside.
 */
#include "channels/qr_flow.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <mutex>
#include <set>

#include "channels/qr_detect.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "gateway/openclaw_launch.hpp"
#include "net/url.hpp"
#include "platform/child_pipes.hpp"

namespace tolvane::channels {
namespace asio = boost::asio;
using nlohmann::json;

namespace {

// Time a child has to leave after the first request to end, before its group is ended at once.
constexpr auto kTermGrace = std::chrono::seconds(3);

// A child of a running flow. Its calls are serialised here, because quitting ends it from
// another thread while the flow's strand waits for it.
struct FlowChild {
  std::mutex mu;
  std::shared_ptr<platform::ChildProcess> process;

  void end_group(bool at_once) {
    std::lock_guard lock(mu);
    platform::end_child_group(*process, at_once);
  }
  std::optional<platform::ExitStatus> try_wait() {
    std::lock_guard lock(mu);
    return process->try_wait();
  }
};

// Guards only the set, while each child has its own mutex for calls on the process.
std::mutex g_children_mu;
std::set<std::shared_ptr<FlowChild>> g_children;

// Shared by the callbacks of one flow. `child_lifetime` starts at zero and has to be set before
// run_child, or the child's timer would expire immediately.
struct Flow : std::enable_shared_from_this<Flow> {
  Flow(AppHandle& app, asio::any_io_executor strand, std::string flow_id, Responder answer)
      : app(app), strand(strand), flow_id(std::move(flow_id)), answer(std::move(answer)) {}

  AppHandle& app;
  asio::any_io_executor strand;
  std::string flow_id;
  Responder answer;
  std::chrono::milliseconds child_lifetime{0};

  void line(std::string_view stream, const std::string& text) {
    app.emit("channel:line", {{"flowId", flow_id}, {"stream", stream}, {"line", text}});
    // Escape sequences are dropped only for the search; the line event carries the text as the
    // tool wrote it. Every line with a link sends a new `channel:qr`, so a refreshed code reaches
    // the page.
    if (auto link = find_qr_link(strip_ansi(text))) {
      app.emit("channel:qr", {{"flowId", flow_id}, {"url", *link}});
    }
  }

  // The event and the answer are separate objects, and only the event gets the flow id. The event
  // goes out before the caller has its answer.
  void end(json done, json result) {
    done["flowId"] = flow_id;
    app.emit("channel:done", done);
    answer(std::move(result));
  }

  void fail(const std::string& error) {
    end({{"ok", false}, {"error", error}}, {{"ok", false}, {"error", error}});
  }
};

platform::SpawnOptions child_options(const std::string& executable, std::vector<std::string> args) {
  const OpenclawLaunch launch = plan_openclaw_launch(executable, std::move(args));
  platform::SpawnOptions options;
  options.program = launch.program;
  options.args = launch.args;
  options.working_dir = launch.working_dir;
  // The child gets the augmented search path in place of the one this process was started with.
  options.env_overrides.emplace_back("PATH", augmented_path());
  options.stdout_target.mode = platform::OutputMode::Capture;
  options.stderr_target.mode = platform::OutputMode::Capture;
  return options;
}

// Relays both output pipes of a started child, then calls `on_exit` with its status. The child
// is ended with its group at quit or after its lifetime.
void run_child(std::shared_ptr<Flow> flow, platform::ChildProcess process,
               std::function<void(platform::ExitStatus)> on_exit) {
  auto child = std::make_shared<FlowChild>();
  child->process = std::make_shared<platform::ChildProcess>(std::move(process));
  {
    std::lock_guard lock(g_children_mu);
    g_children.insert(child);
  }
  // The waiting handler holds the timer itself, so it lives until it expires or is cancelled.
  auto lifetime = std::make_shared<asio::steady_timer>(flow->strand, flow->child_lifetime);
  lifetime->async_wait([child, lifetime](boost::system::error_code ec) {
    if (ec) return;
    child->end_group(false);
    // The same timer is used again, so the cancel on exit also stops the forced end when the child
    // leaves within the grace time.
    lifetime->expires_after(kTermGrace);
    lifetime->async_wait([child](boost::system::error_code ec2) {
      if (!ec2) child->end_group(true);
    });
  });
  // One count for the two pipes, shared because each reader gets its own copy of `reader_done`.
  // The exit status is looked for only after both have finished, so `on_exit` does not overtake
  // the last lines of output.
  auto readers_left = std::make_shared<int>(2);
  auto reader_done = [flow, child, lifetime, readers_left, on_exit = std::move(on_exit)]() {
    if (--*readers_left > 0) return;
    // The status comes by polling try_wait, under the child's lock.
    auto poll = std::make_shared<std::function<void()>>();
    auto timer = std::make_shared<asio::steady_timer>(flow->strand);
    *poll = [child, timer, poll, lifetime, on_exit]() {
      if (auto status = child->try_wait()) {
        // Stops a pending end request, which would otherwise go to the group of a process that has
        // already exited.
        lifetime->cancel();
        {
          std::lock_guard lock(g_children_mu);
          // From here on quitting no longer finds this child. Its entry would otherwise keep the
          // process object alive for as long as the program runs.
          g_children.erase(child);
        }
        auto self = poll;  // this lambda lives in *poll: touch no capture after clearing it
        auto exit = on_exit;
        exit(*status);
        *self = nullptr;  // breaks the cycle
        return;
      }
      // The first check is immediate and later ones follow about 25 ms apart: an exit 60 ms after
      // the pipes closed is noticed at roughly 75 ms. Waiting on a timer leaves the strand free in
      // between.
      timer->expires_after(std::chrono::milliseconds(25));
      timer->async_wait([poll](boost::system::error_code) {
        if (*poll) (*poll)();
      });
    };
    (*poll)();
  };
  const int out = child->process->take_stdout_fd();
  const int err = child->process->take_stderr_fd();
  platform::read_pipe_lines(
      flow->strand, out, [flow](std::string l) { flow->line("stdout", l); }, reader_done);
  platform::read_pipe_lines(
      flow->strand, err, [flow](std::string l) { flow->line("stderr", l); }, reader_done);
}

void run_login(std::shared_ptr<Flow> flow, platform::ChildProcess process) {
  // Taken before the process is moved into run_child; a negative value means there is no pipe to
  // feed.
  const int in = process.take_stdin_fd();
  // The tool may ask to confirm before it shows the code; three presses answer it.
  if (in >= 0) platform::feed_pipe(flow->strand, in, "\n", 3, std::chrono::milliseconds(1500));
  run_child(flow, std::move(process), [flow](platform::ExitStatus status) {
    // Only exit code 0 counts as a successful login; the code itself goes into both the event and
    // the answer.
    const int code = platform::exit_code_of(status);
    flow->end({{"ok", code == 0}, {"exitCode", code}}, {{"ok", code == 0}, {"exitCode", code}});
  });
}

void register_app(std::shared_ptr<Flow> flow, const QrFlowSetup& setup,
                  const std::string& version) {
  setup.register_app(flow->flow_id, version,
                     [flow](json result) { flow->answer(std::move(result)); });
}

// Goes straight to registration when a complete plugin is found. Otherwise it clears a partial
// folder, installs, and registers only after the folder has been checked again.
void run_feishu(std::shared_ptr<Flow> flow, QrFlowSetup setup, const std::string& executable) {
  if (auto version = setup.feishu.installed_version()) return register_app(flow, setup, *version);
  auto removed = setup.feishu.remove_incomplete_dir();
  if (!removed) return flow->fail(removed.message());
  if (*removed) {
    flow->line("stdout", "检测到未完成的飞书插件目录，已自动清理后重新安装…");
  }
  // Keeps a second plugin install out while this one runs. The exit callback owns the hold, and on
  // a failed spawn it is dropped as this function returns.
  auto held = setup.feishu.try_hold_install();
  if (!held) return flow->fail("另一个插件正在安装，请等它结束后再试");
  // A desktop-started app has no terminal for the install to read from.
  auto options = child_options(executable, setup.feishu.install_args);
  options.stdin_mode = platform::StdinMode::Null;
  auto process = platform::ChildProcess::spawn(options);
  if (!process) return flow->fail("启动飞书插件安装失败：" + process.message());
  run_child(flow, std::move(*process), [flow, setup, held](platform::ExitStatus status) mutable {
    // Released as soon as the child has exited, before the result is judged, so the registration
    // that follows does not block other installs.
    held.reset();
    const int code = platform::exit_code_of(status);
    if (code != 0) {
      const std::string error = "飞书插件安装失败（退出码 " + std::to_string(code) + "）";
      return flow->end({{"ok", false}, {"exitCode", code}, {"error", error}},
                       {{"ok", false}, {"error", error}, {"exitCode", code}});
    }
    // Exit code 0 is not taken as proof: the folder has to be complete as well, and registration
    // needs the version found there.
    if (auto version = setup.feishu.installed_version()) {
      return register_app(flow, setup, *version);
    }
    flow->fail("飞书插件安装完成，但未检测到完整的 openclaw-lark 目录");
  });
}

}  // namespace

bool is_loopback_gateway_url(const std::string& url) {
  auto parsed = parse_url(url);
  // A text that does not parse is refused, and so is a file URL, which names no gateway host.
  if (!parsed || parsed->scheme == "file") return false;
  return parsed->names_loopback();
}

void start_qr_flow(const QrFlowSetup& setup, const std::string& channel,
                   const std::string& gateway_url, const std::string& flow_id, Responder answer) {
  // For refusals before a Flow exists: they answer the caller without any event. It refers to
  // `answer`, which is moved into the Flow below, so it must not be called after that point.
  auto early = [&](const std::string& error) { answer(json{{"ok", false}, {"error", error}}); };
  const auto executable = resolve_openclaw_executable(std::nullopt);
  if (!executable) return early("找不到 openclaw，请先完成安装向导");
  std::string channel_id;
  if (channel == "wechat") {
    channel_id = "openclaw-weixin";
  } else if (channel == "whatsapp") {
    channel_id = "whatsapp";
  } else if (channel != "feishu") {
    return early("不支持的 QR 渠道: " + channel);
  }
  // The child hands the gateway token to this address.
  if (!gateway_url.empty() && !is_loopback_gateway_url(gateway_url)) {
    return early("网关地址必须是本机地址: " + gateway_url);
  }
  // Each flow gets its own strand, so its callbacks run one at a time while separate flows can go
  // on side by side.
  auto flow =
      std::make_shared<Flow>(setup.app, asio::make_strand(setup.io), flow_id, std::move(answer));
  flow->child_lifetime = setup.child_lifetime;
  if (channel == "feishu") {
    // `setup` and the path are copied into the lambda, because the caller's references may be gone
    // by the time it runs.
    asio::post(flow->strand, [flow, setup, exe = *executable]() { run_feishu(flow, setup, exe); });
    return;
  }
  auto options = child_options(*executable, {"channels", "login", "--channel", channel_id});
  options.stdin_mode = platform::StdinMode::Pipe;
  if (!gateway_url.empty()) options.env_overrides.emplace_back("OPENCLAW_GATEWAY_URL", gateway_url);
  auto process = platform::ChildProcess::spawn(options);
  // No child has run yet, so only the caller is answered and no `channel:done` is sent.
  if (!process)
    return flow->answer(
        json{{"ok", false}, {"error", "启动 " + channel + " 登录失败：" + process.message()}});
  // The process travels by pointer because the lambda's captures are const, yet run_login has to
  // receive it by move.
  asio::post(flow->strand, [flow, p = std::make_shared<platform::ChildProcess>(
                                      std::move(*process))]() { run_login(flow, std::move(*p)); });
}

void end_qr_flow_children() {
  std::set<std::shared_ptr<FlowChild>> children;
  {
    std::lock_guard lock(g_children_mu);
    // The copy lets the set's lock go before any child's lock is taken, and its shared pointers
    // keep the children valid if a flow removes one meanwhile.
    children = g_children;
  }
  // Ends the groups without the grace time that an expired lifetime gives.
  for (const auto& child : children) child->end_group(true);
}

}  // namespace tolvane::channels
