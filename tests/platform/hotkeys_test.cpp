#include "platform/hotkeys.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "desktop/global_shortcut.hpp"
#include "support/facility_fakes.hpp"
#include "support/facility_gui_thread.hpp"
#include "support/fake_app.hpp"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Presses keys as a user would, through the X server, until `arrived` holds. Tests running
// beside this one may press keys of their own in between, so a lost press is tried again.
bool press_until(const std::string& keys, const std::function<bool()>& arrived) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (std::system(("xdotool key " + keys).c_str()) != 0) return false;
    if (testing::wait_until(arrived, 1s)) return true;
  }
  return false;
}

// Another X client holding a key combination, as a rival program would. Xlib is loaded at run
// time so the tests need no link against it.
class RivalGrab {
 public:
  RivalGrab(const char* keysym_name, unsigned modifiers) {
    lib_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) return;
    auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(lib_, "XOpenDisplay"));
    auto string_to_keysym =
        reinterpret_cast<unsigned long (*)(const char*)>(dlsym(lib_, "XStringToKeysym"));
    auto to_keycode =
        reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(lib_, "XKeysymToKeycode"));
    auto root = reinterpret_cast<unsigned long (*)(void*)>(dlsym(lib_, "XDefaultRootWindow"));
    auto grab = reinterpret_cast<int (*)(void*, int, unsigned, unsigned long, int, int, int)>(
        dlsym(lib_, "XGrabKey"));
    auto sync = reinterpret_cast<int (*)(void*, int)>(dlsym(lib_, "XSync"));
    auto on_error = reinterpret_cast<void* (*)(void*)>(dlsym(lib_, "XSetErrorHandler"));
    close_ = reinterpret_cast<int (*)(void*)>(dlsym(lib_, "XCloseDisplay"));
    display_ = open(nullptr);
    if (display_ == nullptr) return;
    // Xlib's default handler ends the process, and GDK installs its own only for its display.
    auto ignore = +[](void*, void*) { return 0; };
    on_error(reinterpret_cast<void*>(ignore));
    int keycode = to_keycode(display_, string_to_keysym(keysym_name));
    // owner_events false, GrabModeAsync for pointer and keyboard.
    grab(display_, keycode, modifiers, root(display_), 0, 1, 1);
    sync(display_, 0);
    held_ = true;
  }
  ~RivalGrab() {
    if (display_ != nullptr) close_(display_);
    if (lib_ != nullptr) dlclose(lib_);
  }
  RivalGrab(const RivalGrab&) = delete;
  RivalGrab& operator=(const RivalGrab&) = delete;

  bool held() const { return held_; }

 private:
  void* lib_ = nullptr;
  void* display_ = nullptr;
  int (*close_)(void*) = nullptr;
  bool held_ = false;
};

constexpr unsigned kControlMask = 1u << 2;
constexpr unsigned kMod1Mask = 1u << 3;

class KeybinderHotkeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::start_gui_thread()) << "needs a display"; }
  static void TearDownTestSuite() { testing::stop_gui_thread(); }
  void TearDown() override { platform::hotkeys().unbind_all(); }
};

TEST_F(KeybinderHotkeys, ARealKeyPressReachesTheHandlerUntilUnbound) {
  std::atomic<int> presses{0};
  ASSERT_TRUE(platform::hotkeys().bind("<Ctrl><Shift>d", [&presses] { ++presses; }));
  ASSERT_TRUE(press_until("ctrl+shift+d", [&] { return presses > 0; }));

  platform::hotkeys().unbind_all();
  int before = presses;
  ASSERT_EQ(std::system("xdotool key ctrl+shift+d"), 0);
  // Nothing may arrive; a press that did would land well within this wait.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(presses, before);
}

TEST_F(KeybinderHotkeys, ACombinationHeldByAnotherProgramIsRefused) {
  RivalGrab rival("k", kControlMask | kMod1Mask);
  ASSERT_TRUE(rival.held());
  auto st = platform::hotkeys().bind("<Ctrl><Alt>k", [] {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.message(), "the key combination is taken by another program");
  // Other combinations are still free.
  EXPECT_TRUE(platform::hotkeys().bind("<Ctrl><Alt>h", [] {}));
}

TEST_F(KeybinderHotkeys, TheStartupShortcutShowsTheWindowAndARefusedChangeKeepsIt) {
  testing::TempFolder root("hotkeys_test");
  testing::ScopedAppPaths data_home(&platform::AppPaths::data_dir, root.path());
  testing::ScopedAppPaths tmp(&platform::AppPaths::temp_dir, root.path());
  testing::FakeApp app;
  // Not the default: tests running beside this one may start the application, which holds it.
  ASSERT_TRUE(change_global_shortcut(app, "Ctrl+Shift+Y"));
  platform::hotkeys().unbind_all();
  register_startup_shortcut(app);
  auto shown = [&app] {
    std::lock_guard lock(app.mu);
    return app.shown;
  };
  ASSERT_TRUE(press_until("ctrl+shift+y", [&] { return shown() > 0; }));

  RivalGrab rival("j", kControlMask | kMod1Mask);
  ASSERT_TRUE(rival.held());
  EXPECT_FALSE(change_global_shortcut(app, "Ctrl+Alt+J"));
  int before = shown();
  EXPECT_TRUE(press_until("ctrl+shift+y", [&] { return shown() > before; }));
}

}  // namespace
}  // namespace tolvane
