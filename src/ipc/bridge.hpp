#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "config/permissions.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/event_batches.hpp"
#include "platform/shell.hpp"

namespace tolvane {

// Carries page calls to commands and built-in operations, and native events
// back to the page. Admission comes first, before any side effect.
class Bridge {
 public:
  Bridge(const config::PermissionTable& table, std::span<const CommandEntry> commands,
         Executors executors, AppHandle& app, std::function<void()> close_requested);

  // GUI thread.
  void handle(platform::IpcRequest request, platform::IpcReply reply);
  void page_committed();

  // Any thread; events keep their order, and those that gather while the page runs a delivery
  // reach it together in the next.
  void emit(std::string_view event, const nlohmann::json& payload);

  // The answer body when `origin` may not call `key` at all, none otherwise. Taken before the
  // body is read, so a refused frame never makes the app copy its body.
  std::optional<std::string> refusal(std::string_view key,
                                     const std::optional<std::string>& origin) const;

  // The largest body a call of `key` may carry: its command's own limit, else the default.
  size_t body_limit(std::string_view key) const;

  // Set while Tolvane's own loopback static server serves on this port.
  void set_loopback_port(std::optional<uint16_t> port) { loopback_port_ = port; }

 private:
  Result<nlohmann::json> builtin(std::string_view key, const CallPayload& payload);

  const config::PermissionTable& table_;
  std::span<const CommandEntry> commands_;
  Executors executors_;
  AppHandle& app_;
  std::function<void()> close_requested_;
  std::optional<uint16_t> loopback_port_;
  std::map<std::string, std::set<int64_t>, std::less<>> listeners_;
  EventBatches events_;
};

}  // namespace tolvane
