#include "app/app.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <source_location>
#include <vector>

#include "app/command_table.hpp"
#include "app/single_launch.hpp"
#include "channels/qr_flow.hpp"
#include "common/text.hpp"
#include "config/app_config.hpp"
#include "config/app_identity.hpp"
#include "config/window_icon.hpp"
#include "core/app_locale.hpp"
#include "core/launch_log.hpp"
#include "desktop/assets.hpp"
#include "desktop/global_shortcut.hpp"
#include "desktop/static_server.hpp"
#include "desktop/tray.hpp"
#include "gateway/allowed_origins.hpp"
#include "gateway/gateway_process.hpp"
#include "gateway/gateway_tunnel.hpp"
#include "ipc/bridge.hpp"
#include "ipc/runtime.hpp"
#include "platform/app_paths.hpp"
#include "platform/dialog_test_driver.hpp"
#include "platform/open_default.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "platform/tray.hpp"
#include "platform/tray_test_driver.hpp"
#include "skills/bundled_skills.hpp"

namespace tolvane {
namespace {

// A switch such as TOLVANE_HTTP_LOOPBACK is on for exactly "1" or any casing of "true"; the
// value is not trimmed.
bool env_switch_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && is_valid_utf8(v) &&
         (std::string_view(v) == "1" || ascii_lower(v) == "true");
}

constexpr std::string_view kShellName = "WebKitGTK";
constexpr size_t kConfigStack = 8u << 20;

const auto kProcessStart = std::chrono::steady_clock::now();

[[noreturn]] void fatal(std::string_view message,
                        std::source_location loc = std::source_location::current()) {
  append_launch_log(fmt::format("PANIC: panicked at {}:{}:{}:\n{}", loc.file_name(), loc.line(),
                                loc.column(), message));
  std::fprintf(stderr, "tolvane: %.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(101);
}

class GtkAppHandle final : public AppHandle {
 public:
  void request_exit(int code) override { platform::request_exit(code); }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (bridge) bridge->emit(event, payload);
  }
  void show_main_window() override {
    platform::post_to_gui([] { platform::main_window::show(); });
  }

  Bridge* bridge = nullptr;
};

class App final : public platform::ShellHandler {
 public:
  App(const config::AppConfig& config, Runtime& runtime)
      : bridge_(config.permissions, command_table(), runtime.executors(), handle_,
                [this] { close_requested(); }),
        io_(runtime.executors().io) {
    handle_.bridge = &bridge_;
  }

  Status setup() override {
    append_launch_log("setup: 开始");
    if (auto merged = merge_allowed_origins(); !merged) {
      append_launch_log("openclaw: 启动时合并 allowedOrigins 未成功（可忽略）: " +
                        merged.message());
    }
    skills::install_bundled_skills();
    if (env_switch_on("TOLVANE_HTTP_LOOPBACK")) {
      append_launch_log(fmt::format("prod: TOLVANE_HTTP_LOOPBACK=1，使用本机 {} 静态页", "Beast"));
      auto window = main_loopback_window(io_);
      window.ended = [this] {
        platform::post_to_gui([this] {
          bridge_.set_loopback_port(std::nullopt);
          append_launch_log("static_server: 已结束，回环来源不再放行");
        });
      };
      auto served = prod_static_server_and_navigate(window);
      if (!served) {
        append_launch_log("setup: prod_static_server_and_navigate 返回错误: " + served.message());
        return served.error();
      }
      // Admits the loopback origin only while our own server serves it.
      bridge_.set_loopback_port(*served);
    } else {
      append_launch_log(fmt::format("prod: 使用 {} 内置前端", kShellName));
    }
    if (env_switch_on("TOLVANE_DEVTOOLS")) {
      append_launch_log("TOLVANE_DEVTOOLS: 已请求打开 WebView 开发者工具");
      platform::main_window::open_devtools();
    }
    install_tray_relabel_hook();
    if (auto st = setup_tray(handle_); !st) {
      append_launch_log("tray: 创建系统托盘图标失败（可忽略）: " + st.message());
    }
    register_startup_shortcut(handle_);
    append_launch_log("setup: 成功，进入事件循环");
    return {};
  }

  platform::SchemeResponse serve_asset(std::string_view uri) override {
    AssetResponse r = resolve_asset(embedded_asset_table(), request_path_of(uri));
    return {r.status, r.content_type, std::move(r.body)};
  }

  std::optional<std::string> refuse_ipc(std::string_view key,
                                        const std::optional<std::string>& origin) override {
    return bridge_.refusal(key, origin);
  }

  size_t ipc_body_limit(std::string_view key) override { return bridge_.body_limit(key); }

  void ipc(platform::IpcRequest request, platform::IpcReply reply) override {
    bridge_.handle(std::move(request), std::move(reply));
  }

  // Hiding to a tray icon nobody shows would leave the app running with no way back to it, so
  // without a tray host closing the window quits, as it does in most desktop apps.
  void close_requested() override {
    if (platform::tray().shown()) {
      platform::main_window::hide();
      append_launch_log("tray: 主窗口已隐藏到托盘");
      return;
    }
    append_launch_log("tray: no tray host shows the icon, so closing the window quits");
    platform::request_exit(0);
  }

  void page_committed() override { bridge_.page_committed(); }

  void window_resized(int width, int height) override {
    bridge_.emit("tolvane-window-resized", {{"width", width}, {"height", height}});
  }

  void first_frame(std::optional<double> page_ms) override {
    if (first_frame_logged_) return;
    first_frame_logged_ = true;
    auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kProcessStart)
            .count();
    std::string page = page_ms && std::isfinite(*page_ms) && *page_ms >= 0
                           ? fmt::format(" (page {:.1f} ms after its navigation began)", *page_ms)
                           : "";
    append_launch_log(fmt::format("perf: first frame {:.1f} ms after start{}", ms, page));
  }

  void exit() override {
    append_launch_log("exit: 事件循环已结束，执行退出步骤");
    close_current_tunnel();
    channels::end_qr_flow_children();
    stop_gateway_on_quit();
  }

 private:
  GtkAppHandle handle_;
  Bridge bridge_;
  // The I/O runtime, where the loopback server lives.
  boost::asio::any_io_executor io_;
  bool first_frame_logged_ = false;
};

bool automation_requested(int argc, char** argv) {
  bool flag = false;
  for (int i = 1; i < argc; ++i) flag = flag || std::strcmp(argv[i], "--automation") == 0;
  // Test-only: WebDriver may drive the app only when both ask for it.
  return flag && env_switch_on("TOLVANE_AUTOMATION");
}

}  // namespace

int run(int argc, char** argv) {
  // Before any thread starts: from here on nothing reads folders or addresses from the
  // environment, which another thread could be changing.
  platform::use_app_paths(platform::read_app_paths());
  // A login child that has gone must fail the write that feeds it, not end the app.
  platform::ignore_broken_pipe_signal();
  init_launch_log();
  // Before the window, the static server or the gateway: a second copy touches none of them.
  LaunchClaim instance = claim_or_hand_over();
  if (instance.exit_code) return *instance.exit_code;

  std::optional<Result<config::AppConfig>> built;
  if (!platform::run_with_stack(kConfigStack, [&] { built = config::build_app_config(); })) {
    fatal("unable to create thread with 8MiB stack");
  }
  if (!built || !*built) {
    std::fprintf(stderr, "tolvane: the generated application context failed during creation%s%s\n",
                 built ? ": " : "", built ? built->message().c_str() : "");
    std::exit(101);
  }
  const config::AppConfig& config = built->value();

  Runtime runtime;
  App app(config, runtime);
  platform::ShellOptions options;
  options.window = {
      std::string(config.window.label), config.window.width,       config.window.height,
      std::string(config.window.title), config.window.decorations, config.window.resizable};
  auto icon = config::default_window_icon();
  options.window.icon_rgba = icon.rgba;
  options.window.icon_width = icon.width;
  options.window.icon_height = icon.height;
  options.page_api_origins = {std::string(config::kAppOrigin)};
  options.automation = automation_requested(argc, argv);
  // Test-only: end-to-end runs choose tray menu items through a pipe.
  if (auto driven = platform::install_tray_test_driver(options.automation); !driven) {
    append_launch_log("tray: test driver not installed: " + driven.message());
  }
  // Test-only: end-to-end runs answer file dialogs and message boxes through a pipe.
  auto dialogs =
      platform::install_dialog_test_driver(options.automation, [](std::string_view asked) {
        append_launch_log("dialogs: " + std::string(asked) + " waits for an answer");
      });
  if (!dialogs) append_launch_log("dialogs: test driver not installed: " + dialogs.message());
  // Test-only: end-to-end runs read the addresses a sign-in hands to the browser from a file.
  if (platform::record_opened_uris_for_tests(options.automation)) {
    append_launch_log("open: URIs are recorded, not opened (automation)");
  }
  if (auto st = platform::create_shell(options, app); !st) {
    append_launch_log(fmt::format("{} build 失败: {}", kShellName, st.message()));
    fatal("error while building the application: " + st.message());
  }
  if (instance.owner) serve_later_launches(*instance.owner);
  append_launch_log(fmt::format("{}: 开始 run 事件循环", kShellName));
  auto code = platform::run_event_loop();
  if (!code) {
    append_launch_log("setup: 返回错误: " + code.message());
    fatal("Failed to setup app: " + code.message());
  }
  runtime.stop();
  return *code;
}

}  // namespace tolvane
