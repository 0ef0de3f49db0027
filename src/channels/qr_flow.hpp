#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command.hpp"

// The channel login flows: the tool's QR login for WeChat and WhatsApp, and for Feishu/Lark the
// plugin check, its installation and the app registration. Everything waits on the I/O runtime.
namespace tolvane::channels {

// The Feishu/Lark plugin steps the flow runs; handed in so it holds no plugin rules itself.
struct FeishuPluginSteps {
  // The version of a complete openclaw-lark plugin, or none.
  std::function<std::optional<std::string>()> installed_version;
  // Removes an incomplete plugin folder: whether one was removed, or an error text.
  std::function<Result<bool>()> remove_incomplete_dir;
  // The tool's arguments that install the plugin.
  std::vector<std::string> install_args;
  // Takes the one-install-at-a-time lock, or gives nothing when another install holds it; the
  // install keeps what it gets until its child has ended.
  std::function<std::shared_ptr<void>()> try_hold_install = [] { return std::make_shared<int>(); };
};

// The registration of a Feishu/Lark app for an installed plugin of `version`; it emits its own
// events, ending with its one `channel:done`, and then hands its answer to `done`.
using RegisterFeishuApp = std::function<void(const std::string& flow_id, const std::string& version,
                                             std::function<void(nlohmann::json)> done)>;

struct QrFlowSetup {
  AppHandle& app;
  boost::asio::any_io_executor io;
  FeishuPluginSteps feishu;
  RegisterFeishuApp register_app;
  // A login can wait for a scan as long as the user likes, but not for ever.
  std::chrono::milliseconds child_lifetime = std::chrono::minutes(30);
};

// Starts a flow; `answer` gets its one answer object once it has ended. Early failures (no tool,
// an unknown channel, a gateway address that is not this machine's, a child that does not
// start) answer at once and emit nothing; every other ending emits one `channel:done`.
void start_qr_flow(const QrFlowSetup& setup, const std::string& channel,
                   const std::string& gateway_url, const std::string& flow_id, Responder answer);

// Ends every flow child still running (with its process group); each flow then ends as its
// child's exit says. For quitting.
void end_qr_flow_children();

// Whether `url` names this machine with a scheme the gateway speaks (http, https, ws, wss).
bool is_loopback_gateway_url(const std::string& url);

}  // namespace tolvane::channels
