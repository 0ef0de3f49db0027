#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/hotkeys.hpp"
#include "platform/message_box.hpp"
#include "platform/sleep_inhibit.hpp"
#include "platform/tray.hpp"
#include "support/env.hpp"

// Stand-ins for the desktop facilities, and small fixtures the facility tests share.
namespace tolvane::testing {

// Grabs that succeed unless another program is said to hold the combination.
class FakeHotkeys final : public platform::HotkeyBackend {
 public:
  Status bind(const std::string& accelerator, std::function<void()> on_press) override {
    std::lock_guard lock(mu);
    if (held_elsewhere.contains(accelerator)) return make_error("taken by another program");
    bound[accelerator] = std::move(on_press);
    return {};
  }
  void unbind_all() override {
    std::lock_guard lock(mu);
    bound.clear();
  }
  std::set<std::string> bound_names() {
    std::lock_guard lock(mu);
    std::set<std::string> names;
    for (const auto& entry : bound) names.insert(entry.first);
    return names;
  }
  // As the window system would on a key press; false when nothing is bound to it.
  bool press(const std::string& accelerator) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mu);
      auto it = bound.find(accelerator);
      if (it == bound.end()) return false;
      handler = it->second;
    }
    handler();
    return true;
  }

  std::mutex mu;
  std::map<std::string, std::function<void()>> bound;
  std::set<std::string> held_elsewhere;
};

class FakeTray final : public platform::TrayBackend {
 public:
  Status create(const platform::TrayIconSpec& icon, const std::vector<platform::TrayMenuItem>& menu,
                platform::TrayMenuHandler on_menu) override {
    if (refuse_create) return make_error(*refuse_create);
    spec = icon;
    items = menu;
    handler = std::move(on_menu);
    created = true;
    return {};
  }
  bool exists() override { return created; }
  bool shown() override { return created; }
  Status set_menu(const std::vector<platform::TrayMenuItem>& menu) override {
    if (!created) return make_error("there is no tray icon");
    items = menu;
    ++menu_sets;
    return {};
  }
  std::vector<platform::TrayMenuItem> menu() override { return items; }
  bool activate(std::string_view id) override {
    for (const auto& item : items) {
      if (!item.separator && item.id == id) {
        handler(item.id);
        return true;
      }
    }
    return false;
  }

  std::optional<std::string> refuse_create;
  bool created = false;
  platform::TrayIconSpec spec;
  std::vector<platform::TrayMenuItem> items;
  platform::TrayMenuHandler handler;
  int menu_sets = 0;
};

class FakeSleepInhibitor final : public platform::SleepInhibitor {
 public:
  Status set_inhibited(bool on) override {
    requests.push_back(on);
    if (refuse) return make_error("refused");
    return {};
  }
  bool refuse = false;
  std::vector<bool> requests;
};

// Answers every message box with `accept` and keeps what each one showed.
class FakeMessageBoxes final : public platform::MessageBoxBackend {
 public:
  bool show(const platform::MessageBoxRequest& request) override {
    std::lock_guard lock(mu);
    shown.push_back(request);
    return accept;
  }
  std::mutex mu;
  bool accept = false;
  std::vector<platform::MessageBoxRequest> shown;
};

// Keeps every text put on it; `refuse` makes the write fail as a clipboard without a display.
class FakeClipboard final : public platform::ClipboardBackend {
 public:
  Status write_text(std::string_view text) override {
    std::lock_guard lock(mu);
    if (refuse) return make_error("no clipboard here");
    texts.emplace_back(text);
    return {};
  }
  std::mutex mu;
  bool refuse = false;
  std::vector<std::string> texts;
};

// Installs a fake for the scope of one test, and puts the real one back.
template <class Backend, void (*Install)(Backend*)>
class ScopedFake {
 public:
  explicit ScopedFake(Backend& fake) { Install(&fake); }
  ~ScopedFake() { Install(nullptr); }
  ScopedFake(const ScopedFake&) = delete;
  ScopedFake& operator=(const ScopedFake&) = delete;
};

using ScopedMessageBoxes =
    ScopedFake<platform::MessageBoxBackend, platform::set_message_boxes_for_tests>;
using ScopedClipboard = ScopedFake<platform::ClipboardBackend, platform::set_clipboard_for_tests>;

}  // namespace tolvane::testing
