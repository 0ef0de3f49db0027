#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

// Who may touch the gateway's JSON files (`openclaw.json` and the agents' `models.json` and
// `auth-profiles.json`) at a time. Three kinds of holder:
//
// - An app writer holds them alone, from the read to the write of a read-modify-write.
// - Readers share them with each other, and with a run of the `openclaw` tool.
// - A tool run that may rewrite `openclaw.json` (plugin verbs, skill install, doctor --repair,
//   onboarding) holds them for the whole run: the tool loads the file early and writes it back
//   late, so an app write in between would be lost.
//
// None of them is recursive: code that holds the files must not call a function that takes
// them again (merge_allowed_origins, for one, takes them itself).
namespace tolvane {

class [[nodiscard]] GatewayFilesLock {
 public:
  enum class Kind { None, Read, Write, Tool };

  GatewayFilesLock() = default;
  GatewayFilesLock(GatewayFilesLock&& other) noexcept;
  GatewayFilesLock& operator=(GatewayFilesLock&& other) noexcept;
  GatewayFilesLock(const GatewayFilesLock&) = delete;
  GatewayFilesLock& operator=(const GatewayFilesLock&) = delete;
  ~GatewayFilesLock();

  Kind kind() const { return kind_; }
  // Lets go early; the destructor then does nothing.
  void release();

 private:
  friend GatewayFilesLock lock_gateway_files();
  friend Result<GatewayFilesLock> lock_gateway_files_unless_tool_runs();
  friend GatewayFilesLock read_lock_gateway_files();
  friend GatewayFilesLock hold_gateway_files_for_tool(std::string_view what);
  explicit GatewayFilesLock(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::None;
};

// An app writer's hold. Waits for other writers, readers and a running tool: only for threads
// that may wait (the Blocking pool, a sign-in flow, the gateway's start).
GatewayFilesLock lock_gateway_files();

// An app writer's hold for a body that must not wait on a tool run (the Serial worker): while a
// tool run holds the files, fails at once with gateway_files_busy_text of that run; otherwise
// waits only for the short holds of other writers and readers.
Result<GatewayFilesLock> lock_gateway_files_unless_tool_runs();

// A reader's hold: waits only for app writers, never for a tool run. A tool replaces the file
// whole, so a reader sees it before or after, never half written.
GatewayFilesLock read_lock_gateway_files();

// A tool run's hold: waits for app writers and another tool run, not for readers. `what` names
// the run in the busy text (e.g. "openclaw plugins enable").
GatewayFilesLock hold_gateway_files_for_tool(std::string_view what);

// "{what} 正在修改 openclaw.json，请等它结束后再试".
std::string gateway_files_busy_text(std::string_view what);

}  // namespace tolvane
