#include "platform/hotkeys.hpp"

#include <gdk/gdk.h>
#include <keybinder.h>

#include <atomic>
#include <map>
#include <memory>

#include "platform/linux/gui_call.hpp"

namespace tolvane::platform {
namespace {

// Keybinder reports presses only; each grab owns the handler its callback points to. Touched on
// the GUI thread only.
class KeybinderHotkeys final : public HotkeyBackend {
 public:
  Status bind(const std::string& accelerator, std::function<void()> on_press) override {
    return call_on_gui<Status>(
        [this, accelerator, on_press = std::move(on_press)]() mutable -> Status {
          if (!ready()) return make_error("global shortcuts need an X11 session");
          if (bound_.contains(accelerator)) return make_error("it is already registered");
          auto handler = std::make_unique<std::function<void()>>(std::move(on_press));
          if (!keybinder_bind(accelerator.c_str(), &fire, handler.get())) {
            return make_error("the key combination is taken by another program");
          }
          bound_.emplace(accelerator, std::move(handler));
          return {};
        },
        gui_timeout());
  }

  void unbind_all() override {
    call_on_gui<bool>(
        [this] {
          for (const auto& [accelerator, handler] : bound_) {
            keybinder_unbind_all(accelerator.c_str());
          }
          bound_.clear();
          return true;
        },
        false);
  }

 private:
  static void fire(const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }

  bool ready() {
    if (initialised_) return true;
    if (gdk_display_get_default() == nullptr || !keybinder_supported()) return false;
    keybinder_init();
    // Cooked matching reads Shift+D as "D" and never fires "<Ctrl><Shift>d"; the raw form
    // matches the key and the modifiers as the user wrote them.
    keybinder_set_use_cooked_accelerators(FALSE);
    initialised_ = true;
    return true;
  }

  bool initialised_ = false;
  std::map<std::string, std::unique_ptr<std::function<void()>>> bound_;
};

std::atomic<HotkeyBackend*> g_override{nullptr};

}  // namespace

HotkeyBackend& hotkeys() {
  static KeybinderHotkeys real;
  HotkeyBackend* fake = g_override.load();
  return fake != nullptr ? *fake : real;
}

void set_hotkeys_for_tests(HotkeyBackend* backend) {
  g_override.store(backend);
}

}  // namespace tolvane::platform
