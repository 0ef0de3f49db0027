#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

// The desktop shell: one frameless window with a web view, the application
// scheme that serves the embedded web UI, and the IPC scheme that carries
// command calls. Everything here runs on the GUI thread unless it says so.
namespace tolvane::platform {

struct WindowSpec {
  std::string label;
  int width = 0;
  int height = 0;
  std::string title;
  bool decorations = false;
  bool resizable = true;
  // 8-bit RGBA pixels, or null for none.
  const unsigned char* icon_rgba = nullptr;
  int icon_width = 0;
  int icon_height = 0;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

struct IpcRequest {
  std::string key;                    // percent-decoded path of the IPC URI
  std::optional<std::string> origin;  // the engine-set Origin header, if any
  std::string body;
};

// Answers an IPC request once; callable from any thread.
using IpcReply = std::function<void(int status, std::string body)>;

class ShellHandler {
 public:
  virtual ~ShellHandler() = default;
  // Once, after the main window exists and before any call is handled.
  virtual Status setup() = 0;
  virtual SchemeResponse serve_asset(std::string_view uri) = 0;
  // Decided on the command and the engine-set Origin alone, before the body is read: the answer
  // body of a refusal, or none when the call may go on.
  virtual std::optional<std::string> refuse_ipc(std::string_view key,
                                                const std::optional<std::string>& origin) = 0;
  // The largest body a call of `key` may carry, checked while it is read; larger ones are
  // refused without being copied whole.
  virtual size_t ipc_body_limit(std::string_view key) = 0;
  virtual void ipc(IpcRequest request, IpcReply reply) = 0;
  virtual void close_requested() = 0;
  // A new document was committed in the main frame: its listeners are gone.
  virtual void page_committed() = 0;
  virtual void window_resized(int width, int height) = 0;
  // `page_ms`: the page's own clock at that frame (time since its navigation began), when it sent
  // one.
  virtual void first_frame(std::optional<double> page_ms) = 0;
  // After the event loop has ended.
  virtual void exit() = 0;
};

struct ShellOptions {
  WindowSpec window;
  // Origins whose top frame gets the page API (the embedded origin, and the
  // loopback origin while the static server serves).
  std::vector<std::string> page_api_origins;
  bool automation = false;
};

// Opens the display and creates the main window with its web view.
Status create_shell(const ShellOptions& options, ShellHandler& handler);

// Runs the set-up hook, then the event loop, then the exit handler. Returns
// the exit code asked for, or the set-up hook's error.
Result<int> run_event_loop();

// Any thread.
void post_to_gui(std::function<void()> job);
void request_exit(int code);

// Runs `job` on a new thread with the given stack size and waits for it.
// False when the thread could not be created.
bool run_with_stack(size_t stack_bytes, const std::function<void()>& job);

// The main window; GUI thread only.
namespace main_window {
void show();
void hide();
void minimize();
void toggle_maximize();
bool is_maximized();
void start_dragging();
std::pair<int, int> inner_size_physical();
void set_size_logical(int width, int height);
// "light", "dark", or nullopt for the system's.
void set_theme(std::optional<std::string> theme);
void open_devtools();
// Loads `url` in the main frame; fails when the URL does not parse.
Status navigate(const std::string& url);
// Gives one more origin the page API and main-frame navigation (the loopback
// server's, once it serves).
void allow_page_origin(const std::string& origin);
// Calls the page's event entry point in the main frame with `batch` as the literal of its one
// argument. `batch` must be a JSON array of event messages as the bridge writes them (every text
// escaped, invalid UTF-8 replaced): nothing else may reach this script. `done` runs on the GUI
// thread once the page has run the call (or it failed).
void deliver_events(std::string batch, std::function<void()> done);
}  // namespace main_window

}  // namespace tolvane::platform
