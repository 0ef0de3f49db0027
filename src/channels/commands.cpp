#include "channels/commands.hpp"

#include "channels/channel_config.hpp"
#include "channels/feishu_config.hpp"
#include "channels/plugin_checks.hpp"

namespace tolvane::channels::commands {

Answer write_channel_config(const CallArgs& args, CommandContext&) {
  auto key = args.text("channelKey");
  if (!key) return key.error();
  auto payload = args.json("payload");
  if (!payload) return payload.error();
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
  for (auto [key, field] :
       {std::pair{"appId", &app.app_id}, std::pair{"appSecret", &app.app_secret},
        std::pair{"domain", &app.domain}}) {
    auto value = args.text(key);
    if (!value) return value.error();
    *field = std::move(*value);
  }
  return channels::configure_feishu_plugin(app);
}

}  // namespace tolvane::channels::commands
