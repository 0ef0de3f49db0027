#include "channels/commands.hpp"

#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "channels/feishu_registration.hpp"
#include "channels/qr_flow.hpp"
#include "net/service_urls.hpp"

namespace tolvane::channels::commands {

namespace {

// The plugin rules live with the plugin checks; until they are wired in, the Feishu branch
// refuses rather than guess at a folder.
FeishuPluginSteps feishu_plugin_steps() {
  FeishuPluginSteps steps;
  steps.installed_version = [] { return std::optional<std::string>(); };
  steps.remove_incomplete_dir = []() -> Result<bool> { return make_error("飞书插件检查不可用"); };
  steps.install_args = {"plugins", "install", "@larksuite/openclaw-lark"};
  return steps;
}

// Writes the registered app into the plugin's configuration.
Status apply_feishu_app(const FeishuAppCredentials&) {
  return make_error("飞书插件配置不可用");
}

RegisterFeishuApp registration(CommandContext& ctx) {
  return [&app = ctx.app, io = ctx.io, blocking = ctx.blocking](
             const std::string& flow_id, const std::string& version,
             std::function<void(nlohmann::json)> done) {
    RegistrationSetup setup{
        .app = app,
        .io = io,
        .blocking = blocking,
        .feishu_base = service_url(Service::FeishuAccounts),
        .lark_base = service_url(Service::LarkAccounts),
        .clock = platform::system_clock(),
        .pause =
            [io](std::chrono::milliseconds pause, std::function<void()> then) {
              auto timer = std::make_shared<boost::asio::steady_timer>(io, pause);
              timer->async_wait(
                  [timer, then = std::move(then)](boost::system::error_code) { then(); });
            },
        .apply_config = apply_feishu_app,
    };
    run_feishu_app_registration(setup, flow_id, version, std::move(done));
  };
}

}  // namespace

Answer start_channel_qr_flow(const CallArgs& args, CommandContext& ctx) {
  auto channel = args.text("channel");
  if (!channel) return channel.error();
  auto gateway_url = args.text("gatewayUrl");
  if (!gateway_url) return gateway_url.error();
  auto flow_id = args.text("flowId");
  if (!flow_id) return flow_id.error();
  if (!ctx.respond || !ctx.io) return make_error("start_channel_qr_flow needs the I/O runtime");
  QrFlowSetup setup{ctx.app, ctx.io, feishu_plugin_steps(), registration(ctx)};
  start_qr_flow(setup, *channel, *gateway_url, *flow_id, ctx.defer());
  return nlohmann::json(nullptr);
}

}  // namespace tolvane::channels::commands
