/*
 * Answers the page's channel commands: each one reads its named arguments, returns the first
 * argument error, and passes the values to the channel functions. Most return that function's
 * answer directly. The QR flow instead receives a deferred reply, along with the plugin steps and
 * a registration function that it can call later with a flow id, a version and a completion
 * callback.
 */
#include "channels/commands.hpp"

#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "channels/channel_config.hpp"
#include "channels/feishu_config.hpp"
#include "channels/feishu_registration.hpp"
#include "channels/plugin_checks.hpp"
#include "channels/qr_flow.hpp"
#include "gateway/install_lock.hpp"
#include "net/service_urls.hpp"

namespace tolvane::channels::commands {

namespace {

FeishuPluginSteps feishu_plugin_steps() {
  FeishuPluginSteps steps;
  steps.installed_version = [] { return installed_lark_plugin_version(); };
  steps.remove_incomplete_dir = [] { return remove_incomplete_lark_plugin_dir(); };
  steps.install_args = {"plugins", "install", "@larksuite/openclaw-lark"};
  steps.try_hold_install = try_hold_install;
  return steps;
}

// Writes the registered app into the plugin's configuration. It runs on an I/O thread, so it
// never waits for a tool run that holds openclaw.json: it answers the busy text instead.
Status apply_feishu_app(const FeishuAppCredentials& app) {
  auto written = apply_feishu_channel_config({app.app_id, app.app_secret, app.domain}, app.open_id,
                                             FilesWait::UnlessToolRuns);
  if (!written) return written.error();
  // Failure can come in two layers: the Result itself, or an answer object whose "ok" is false. An
  // object without "ok" counts as failed too.
  if (written->value("ok", false)) return {};
  return make_error(written->value("error", std::string("写入飞书配置失败")));
}

RegisterFeishuApp registration(CommandContext& ctx) {
  // The returned function can run after the command has returned, so it copies both executors and
  // does not hold `ctx`. The app is held by reference and must outlive the flow.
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
              // The handler holds a share of the timer, which keeps it alive until the wait ends.
              // Were it only a local, its destruction on return would cancel the wait and end the
              // pause early.
              auto timer = std::make_shared<boost::asio::steady_timer>(io, pause);
              // The error code is ignored, so `then` runs even when the wait is cancelled.
              timer->async_wait(
                  [timer, then = std::move(then)](boost::system::error_code) { then(); });
            },
        .apply_config = apply_feishu_app,
    };
    run_feishu_app_registration(setup, flow_id, version, std::move(done));
  };
}

}  // namespace

Answer write_channel_config(const CallArgs& args, CommandContext&) {
  auto key = args.text("channelKey");
  if (!key) return key.error();
  auto payload = args.json("payload");
  if (!payload) return payload.error();
  // The qualifier is needed: inside this namespace the bare name finds the command itself and
  // hides the function it calls.
  return channels::write_channel_config(*key, payload->get());
}

Answer check_channel_plugin_installed(const CallArgs& args, CommandContext&) {
  auto channel = args.text("channel");
  if (!channel) return channel.error();
  return channels::check_channel_plugin_installed(*channel);
}

Answer cleanup_channel_residue(const CallArgs& args, CommandContext&) {
  auto channel = args.text("channel");
  if (!channel) return channel.error();
  return channels::cleanup_channel_residue(*channel);
}

Answer configure_feishu_plugin(const CallArgs& args, CommandContext&) {
  FeishuApp app;
  // Pairs each argument name with the field it fills. The pairs are copied, but their pointers
  // write into `app`, and the first argument that cannot be read ends the command before anything
  // is configured.
  for (auto [key, field] :
       {std::pair{"appId", &app.app_id}, std::pair{"appSecret", &app.app_secret},
        std::pair{"domain", &app.domain}}) {
    auto value = args.text(key);
    if (!value) return value.error();
    *field = std::move(*value);
  }
  return channels::configure_feishu_plugin(app);
}

Answer start_channel_qr_flow(const CallArgs& args, CommandContext& ctx) {
  auto channel = args.text("channel");
  if (!channel) return channel.error();
  auto gateway_url = args.text("gatewayUrl");
  if (!gateway_url) return gateway_url.error();
  auto flow_id = args.text("flowId");
  if (!flow_id) return flow_id.error();
  // Checked before `ctx.defer()` is called, so without a responder or an executor the command
  // fails with an ordinary error and no flow starts.
  if (!ctx.respond || !ctx.io) return make_error("start_channel_qr_flow needs the I/O runtime");
  QrFlowSetup setup{ctx.app, ctx.io, feishu_plugin_steps(), registration(ctx)};
  start_qr_flow(setup, *channel, *gateway_url, *flow_id, ctx.defer());
  // This null does not carry the flow's outcome; the flow was handed the deferred reply for that.
  return nlohmann::json(nullptr);
}

}  // namespace tolvane::channels::commands
