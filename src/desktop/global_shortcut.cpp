/*
 * Turns the user's accelerator text into the toolkit's form, binds it as a global hotkey that
 * shows the main window, and keeps the text in the key-value database. Start-up binds the stored
 * or default text; a later change drops the old binding, binds the new one and only then stores
 * it. Both paths share one helper that parses, binds and remembers the text. That remembered text
 * sits under a mutex and is what a failed change goes back to.
 */
#include "desktop/global_shortcut.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "common/text.hpp"
#include "core/app_locale.hpp"
#include "core/kv_store.hpp"
#include "core/launch_log.hpp"
#include "platform/hotkeys.hpp"

namespace tolvane {
namespace {

// Single bits, so parts combine with OR: Ctrl and Shift give 1 | 2 = 3, and naming one twice
// changes nothing.
enum Modifier : unsigned { kCtrl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

// text must be lower case, because the parser lowers each part before the lookup; keysym is what
// goes into the bound accelerator.
struct Name {
  std::string_view text;
  std::string_view keysym;
};

// Spellings that offer Cmd or Ctrl as a choice mean Ctrl here, while plain "cmd" means Super.
constexpr std::array<std::pair<std::string_view, Modifier>, 17> kModifiers = {{
    {"ctrl", kCtrl},
    {"control", kCtrl},
    {"primary", kCtrl},
    {"cmdorctrl", kCtrl},
    {"cmdorcontrol", kCtrl},
    {"commandorctrl", kCtrl},
    {"commandorcontrol", kCtrl},
    {"shift", kShift},
    {"alt", kAlt},
    {"option", kAlt},
    {"super", kSuper},
    {"meta", kSuper},
    {"cmd", kSuper},
    {"command", kSuper},
    {"win", kSuper},
    {"windows", kSuper},
    {"logo", kSuper},
}};

// Keys that act alone without typing a character.
constexpr std::array<Name, 27> kCommandKeys = {{
    {"enter", "Return"},        {"return", "Return"},  {"tab", "Tab"},
    {"backspace", "BackSpace"}, {"esc", "Escape"},     {"escape", "Escape"},
    {"delete", "Delete"},       {"del", "Delete"},     {"insert", "Insert"},
    {"ins", "Insert"},          {"home", "Home"},      {"end", "End"},
    {"pageup", "Page_Up"},      {"pgup", "Page_Up"},   {"pagedown", "Page_Down"},
    {"pgdn", "Page_Down"},      {"up", "Up"},          {"arrowup", "Up"},
    {"down", "Down"},           {"arrowdown", "Down"}, {"left", "Left"},
    {"arrowleft", "Left"},      {"right", "Right"},    {"arrowright", "Right"},
    {"printscreen", "Print"},   {"pause", "Pause"},    {"scrolllock", "Scroll_Lock"},
}};

// Keys that type a character, so they are only taken together with Ctrl, Alt or Super.
constexpr std::array<Name, 35> kTypingKeys = {{
    {"space", "space"},
    {"plus", "plus"},
    {"-", "minus"},
    {"minus", "minus"},
    {"=", "equal"},
    {"equal", "equal"},
    {"[", "bracketleft"},
    {"bracketleft", "bracketleft"},
    {"]", "bracketright"},
    {"bracketright", "bracketright"},
    {";", "semicolon"},
    {"semicolon", "semicolon"},
    {"'", "apostrophe"},
    {"quote", "apostrophe"},
    {",", "comma"},
    {"comma", "comma"},
    {".", "period"},
    {"period", "period"},
    {"/", "slash"},
    {"slash", "slash"},
    {"\\", "backslash"},
    {"backslash", "backslash"},
    {"`", "grave"},
    {"backquote", "grave"},
    {"numadd", "KP_Add"},
    {"numpadadd", "KP_Add"},
    {"numsubtract", "KP_Subtract"},
    {"numpadsubtract", "KP_Subtract"},
    {"nummultiply", "KP_Multiply"},
    {"numpadmultiply", "KP_Multiply"},
    {"numdivide", "KP_Divide"},
    {"numpaddivide", "KP_Divide"},
    {"numdecimal", "KP_Decimal"},
    {"numpaddecimal", "KP_Decimal"},
    {"numenter", "KP_Enter"},
}};

struct Key {
  std::string keysym;
  bool types = false;
};

std::optional<Modifier> modifier_named(std::string_view name) {
  for (const auto& [text, modifier] : kModifiers) {
    if (text == name) return modifier;
  }
  return std::nullopt;
}

// Expects a lowered, trimmed name. Letters, digits and numbered keys are built by rule; the tables
// cover the rest.
std::optional<Key> key_named(std::string_view name) {
  // Browser-style code names shrink to their last character: "keyd" becomes "d" and "digit5"
  // becomes "5". The exact length check leaves longer names alone.
  for (std::string_view prefix : {"key", "digit"}) {
    if (name.size() == prefix.size() + 1 && name.starts_with(prefix))
      name.remove_prefix(prefix.size());
  }
  if (name.size() == 1 &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
    return Key{std::string(name), true};
  }
  // "numpad7" and "num7" both give "KP_7"; a name such as "numadd" does not fit the length and
  // goes on to the table below.
  for (std::string_view prefix : {"numpad", "num"}) {
    if (name.size() == prefix.size() + 1 && name.starts_with(prefix) && name.back() >= '0' &&
        name.back() <= '9') {
      return Key{std::string("KP_") + name.back(), true};
    }
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // "f5" gives F5 and "f24" gives F24; "f0", "f05" and "f25" are refused, the leading-zero test
    // keeping one spelling per key.
    if (number >= 1 && number <= 24 && name[1] != '0')
      return Key{fmt::format("F{}", number), false};
    return std::nullopt;
  }
  for (const Name& key : kCommandKeys) {
    if (key.text == name) return Key{std::string(key.keysym), false};
  }
  for (const Name& key : kTypingKeys) {
    if (key.text == name) return Key{std::string(key.keysym), true};
  }
  return std::nullopt;
}

// The accelerator this application holds now, as the user wrote it; empty for none. Changes go
// through the serial command worker and set-up, but the lock keeps them whole from any thread.
std::mutex g_lock;
std::string g_registered;

// The caller must hold g_lock. g_registered changes only after a successful bind, so a parse or
// bind failure leaves it as it was.
Status register_accelerator(AppHandle& app, const std::string& accelerator) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return parsed.error();
  // The callback holds app by reference, so app must outlive the binding.
  auto st = platform::hotkeys().bind(*parsed,
                                     [&app] { on_global_shortcut(app, ShortcutState::Pressed); });
  if (!st) return st;
  g_registered = accelerator;
  return {};
}

}  // namespace

void on_global_shortcut(AppHandle& app, ShortcutState state) {
  if (state == ShortcutState::Pressed) app.show_main_window();
}

// Traced: "Ctrl+Shift+D" splits into "ctrl" (bit 1), "shift" (bit 2) and "d"; modifiers end as 3
// and the result is "<Ctrl><Shift>d".
Result<std::string> parse_accelerator(std::string_view accelerator) {
  unsigned modifiers = 0;
  std::optional<Key> key;
  std::string_view rest = accelerator;
  while (true) {
    size_t plus = rest.find('+');
    std::string name = ascii_lower(trim_unicode(rest.substr(0, plus)));
    // Every "+" separates parts, so "Ctrl++" fails here; the plus key has to be written as "plus".
    if (name.empty()) return make_error("it has an empty part between \"+\" signs");
    // A key already found means this part follows it, so "D+Ctrl" and "Ctrl+A+B" both fail.
    if (key) return make_error("it must end with exactly one key after its modifiers");
    if (auto modifier = modifier_named(name)) {
      modifiers |= *modifier;
    } else if (auto named = key_named(name)) {
      key = std::move(named);
    } else {
      return make_error(
          fmt::format("\"{}\" is not a known key or modifier", trim_unicode(rest.substr(0, plus))));
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (!key) return make_error("it must end with exactly one key after its modifiers");
  // Shift does not count, as Shift with a letter still types: "Shift+D" fails while "Shift+F5"
  // passes.
  if (key->types && (modifiers & (kCtrl | kAlt | kSuper)) == 0) {
    return make_error("a key that types a character needs Ctrl, Alt or Super with it");
  }
  std::string out;
  // The fixed order gives "Shift+Ctrl+D" and "Ctrl+Shift+D" the same text.
  if (modifiers & kCtrl) out += "<Ctrl>";
  if (modifiers & kShift) out += "<Shift>";
  if (modifiers & kAlt) out += "<Alt>";
  if (modifiers & kSuper) out += "<Super>";
  return out + key->keysym;
}

std::string global_shortcut_key() {
  auto db = open_kv_db();
  if (!db) return std::string(kDefaultGlobalShortcut);
  auto stored = kv_read_raw(*db, kGlobalShortcutKeyName);
  if (!stored || !stored->has_value()) return std::string(kDefaultGlobalShortcut);
  return **stored;
}

void register_startup_shortcut(AppHandle& app) {
  std::string key = global_shortcut_key();
  std::lock_guard guard(g_lock);
  if (auto st = register_accelerator(app, key); !st) {
    append_launch_log(fmt::format("global_shortcut: register failed ({})", st.message()));
    return;
  }
  append_launch_log(fmt::format("global_shortcut: registered {}", key));
}

Status change_global_shortcut(AppHandle& app, std::string_view key) {
  std::lock_guard guard(g_lock);
  platform::hotkeys().unbind_all();
  // The exchange keeps the old text for going back and empties g_registered, which then matches
  // the state after unbind_all if nothing is bound below.
  std::string previous = std::exchange(g_registered, std::string());
  std::string accelerator(trim_unicode(key));
  if (accelerator.empty()) {
    auto db = open_kv_db();
    if (!db) return db.error();
    if (auto removed = kv_delete_key(*db, kGlobalShortcutKeyName); !removed) {
      return removed.error();
    }
    return {};
  }
  if (auto st = register_accelerator(app, accelerator); !st) {
    // Leaving the user with no way back to the window would be worse than keeping the old one.
    if (!previous.empty()) (void)register_accelerator(app, previous);
    return make_error(fmt::format(
        "{}\"{}\": {}", app_locale_is_en() ? "Failed to register shortcut " : "无法注册快捷键 ",
        accelerator, st.message()));
  }
  auto db = open_kv_db();
  if (!db) return db.error();
  // Stored as the user wrote it, trimmed, not in the toolkit form, since start-up parses it again.
  // Writing last keeps a refused accelerator out of the database.
  return kv_write_raw(*db, kGlobalShortcutKeyName, accelerator);
}

}  // namespace tolvane
