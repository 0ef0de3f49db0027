/*
 * Stands in for the system tray in automation runs, with a menu kept in memory and clicks read as
 * lines from a pipe. A line passes through handle_line to activate, which checks the id against
 * the stored menu and posts the handler to the GUI thread. mu_ guards the menu, the handler and
 * the created flag.
 */
#include "platform/tray_test_driver.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/pipe_lines.hpp"
#include "platform/shell.hpp"

namespace tolvane::platform {
namespace {

constexpr std::string_view kClick = "click ";

class PipeTray final : public TrayBackend {
 public:
  PipeTray() = default;
  // The pipe callback holds this object's address, so it must stay in place while lines_ exists;
  // without copy or move it does.
  PipeTray(const PipeTray&) = delete;
  PipeTray& operator=(const PipeTray&) = delete;

  // Whoever may write to the pipe may pick menu items.
  Status listen(const std::filesystem::path& pipe) {
    auto lines = PipeLines::open(pipe, "the tray pipe",
                                 [this](std::string_view line) { handle_line(line); });
    if (!lines) return lines.error();
    lines_ = std::move(lines.value());
    return {};
  }

  Status create(const TrayIconSpec&, const std::vector<TrayMenuItem>& menu,
                TrayMenuHandler on_menu) override {
    std::lock_guard lock(mu_);
    if (created_) return make_error("the tray icon exists already");
    menu_ = menu;
    on_menu_ = std::move(on_menu);
    created_ = true;
    return {};
  }

  bool exists() override {
    std::lock_guard lock(mu_);
    return created_;
  }

  // The test that writes to the pipe plays the tray host.
  bool shown() override { return exists(); }

  Status set_menu(const std::vector<TrayMenuItem>& menu) override {
    std::lock_guard lock(mu_);
    if (!created_) return make_error("there is no tray icon");
    menu_ = menu;
    return {};
  }

  std::vector<TrayMenuItem> menu() override {
    std::lock_guard lock(mu_);
    return menu_;
  }

  // The handler is copied under the lock and posted after its release, so a handler that calls
  // set_menu does not meet a mutex still held here.
  bool activate(std::string_view id) override {
    TrayMenuHandler handler;
    {
      std::lock_guard lock(mu_);
      bool listed = false;
      for (const TrayMenuItem& item : menu_) listed = listed || (!item.separator && item.id == id);
      if (!listed || !on_menu_) return false;
      handler = on_menu_;
    }
    // The real menu calls its handler on the GUI thread; so does this one.
    post_to_gui([handler = std::move(handler), chosen = std::string(id)] { handler(chosen); });
    return true;
  }

 private:
  // The prefix is six characters long, so "click quit" activates the item whose id is "quit".
  // Other lines are ignored.
  void handle_line(std::string_view line) {
    if (!line.starts_with(kClick)) return;
    (void)activate(line.substr(kClick.size()));
  }

  std::mutex mu_;
  bool created_ = false;
  std::vector<TrayMenuItem> menu_;
  TrayMenuHandler on_menu_;
  // Last, so reading stops before the rest goes.
  std::unique_ptr<PipeLines> lines_;
};

// Puts the real tray back before the stand-in goes away at exit.
struct InstalledDriver {
  ~InstalledDriver() {
    set_tray_for_tests(nullptr);
    tray.reset();
  }
  std::unique_ptr<TrayBackend> tray;
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> open_pipe_tray(const std::filesystem::path& pipe) {
  auto tray = std::make_unique<PipeTray>();
  if (auto listening = tray->listen(pipe); !listening) return listening.error();
  return std::unique_ptr<TrayBackend>(std::move(tray));
}

// False without an error means there was nothing to install; a pipe that was named but could not
// be opened is an error.
Result<bool> install_tray_test_driver(bool automation) {
  if (!automation) return false;
  const char* named = std::getenv(kTrayTestPipeEnv);
  if (named == nullptr || *named == '\0') return false;
  auto opened = open_pipe_tray(named);
  if (!opened) return opened.error();
  static InstalledDriver installed;
  // The pointer is taken before the move empties opened. On a repeated call the new tray is in
  // place before the assignment below destroys the earlier one.
  set_tray_for_tests(opened->get());
  installed.tray = std::move(opened.value());
  return true;
}

}  // namespace tolvane::platform
