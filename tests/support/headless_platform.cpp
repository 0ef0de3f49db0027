// The shell, tray and hotkey functions of the platform layer for the unit test binary, which
// links no toolkit. The real ones (src/platform/linux/{shell,tray,hotkeys,...}.cpp) need GTK;
// this file stands in for them so that the command table and every area link without it.
// Tests here install fakes through set_*_for_tests; anything that would need the display
// stops the run with a message naming the binary the test belongs in.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/clipboard.hpp"
#include "platform/file_dialog.hpp"
#include "platform/hotkeys.hpp"
#include "platform/message_box.hpp"
#include "platform/shell.hpp"
#include "platform/tray.hpp"

namespace tolvane::platform {
namespace {

// Prints `what` in front of the message and aborts, which ends the whole test binary and not just
// the current test. Because it is [[noreturn]], callers that owe a reference or a value, such as
// tray() or main_window::is_maximized(), can end with this call and need no return after it.
[[noreturn]] void needs_display(const char* what) {
  std::fprintf(stderr,
               "%s needs the GUI: move the test to GUI_TEST_SOURCES in CMakeLists.txt so that it "
               "runs in tolvane_tests\n",
               what);
  std::abort();
}

// For functions whose return type can carry an error: the caller gets a failure it can handle and
// the run goes on. The same Error converts to both Status and Result<int>.
Error no_display() {
  return make_error("this binary has no GUI");
}

// The installed fakes, not owned here; null means none is installed. Being atomic covers only the
// pointer, so a fake must outlive every call still using it, on whatever thread.
std::atomic<TrayBackend*> g_tray{nullptr};
std::atomic<HotkeyBackend*> g_hotkeys{nullptr};
std::atomic<FileDialogBackend*> g_file_dialogs{nullptr};
std::atomic<MessageBoxBackend*> g_message_boxes{nullptr};
std::atomic<ClipboardBackend*> g_clipboard{nullptr};

}  // namespace

TrayBackend& tray() {
  // Loaded once into a local, so a reset to null on another thread cannot come between the check
  // and the dereference.
  if (TrayBackend* fake = g_tray.load()) return *fake;
  needs_display("platform::tray() without a test tray");
}

// Passing null takes the fake out again, after which tray() aborts.
void set_tray_for_tests(TrayBackend* backend) {
  g_tray.store(backend);
}

FileDialogBackend& file_dialogs() {
  if (FileDialogBackend* fake = g_file_dialogs.load()) return *fake;
  needs_display("platform::file_dialogs() without a test dialog");
}

void set_file_dialogs_for_tests(FileDialogBackend* backend) {
  g_file_dialogs.store(backend);
}

MessageBoxBackend& message_boxes() {
  if (MessageBoxBackend* fake = g_message_boxes.load()) return *fake;
  needs_display("platform::message_boxes() without a test message box");
}

void set_message_boxes_for_tests(MessageBoxBackend* backend) {
  g_message_boxes.store(backend);
}

// Forwards the call itself instead of handing out the backend, and the fake's Status goes back to
// the caller unchanged.
Status write_clipboard_text(std::string_view text) {
  if (ClipboardBackend* fake = g_clipboard.load()) return fake->write_text(text);
  needs_display("platform::write_clipboard_text without a test clipboard");
}

void set_clipboard_for_tests(ClipboardBackend* backend) {
  g_clipboard.store(backend);
}

HotkeyBackend& hotkeys() {
  if (HotkeyBackend* fake = g_hotkeys.load()) return *fake;
  needs_display("platform::hotkeys() without test hotkeys");
}

void set_hotkeys_for_tests(HotkeyBackend* backend) {
  g_hotkeys.store(backend);
}

Status create_shell(const ShellOptions&, ShellHandler&) {
  return no_display();
}

Result<int> run_event_loop() {
  return no_display();
}

// The callback is neither queued nor run; a quiet return here would leave code that waits for it
// hanging.
void post_to_gui(std::function<void()>) {
  needs_display("platform::post_to_gui");
}

void request_exit(int) {
  needs_display("platform::request_exit");
}

bool run_with_stack(size_t, const std::function<void()>&) {
  needs_display("platform::run_with_stack");
}

namespace main_window {
void show() {
  needs_display("main_window::show");
}
void hide() {
  needs_display("main_window::hide");
}
void minimize() {
  needs_display("main_window::minimize");
}
void toggle_maximize() {
  needs_display("main_window::toggle_maximize");
}
bool is_maximized() {
  needs_display("main_window::is_maximized");
}
void start_dragging() {
  needs_display("main_window::start_dragging");
}
std::pair<int, int> inner_size_physical() {
  needs_display("main_window::inner_size_physical");
}
void set_size_logical(int, int) {
  needs_display("main_window::set_size_logical");
}
void set_theme(std::optional<std::string>) {
  needs_display("main_window::set_theme");
}
void open_devtools() {
  needs_display("main_window::open_devtools");
}
// Returns an error where its neighbours abort, since a Status lets the caller see the failure.
Status navigate(const std::string&) {
  return no_display();
}
void allow_page_origin(const std::string&) {
  needs_display("main_window::allow_page_origin");
}
void deliver_events(std::string, std::function<void()>) {
  needs_display("main_window::deliver_events");
}
}  // namespace main_window

}  // namespace tolvane::platform
