#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ipc/app_handle.hpp"

namespace tolvane {

// Native-only key of the stored accelerator text.
inline constexpr std::string_view kGlobalShortcutKeyName = "tolvane.globalShortcutKey";
inline constexpr std::string_view kDefaultGlobalShortcut = "Ctrl+Shift+D";

enum class ShortcutState { Pressed, Released };

// Brings the main window forward on a press; which shortcut fired does not matter.
void on_global_shortcut(AppHandle& app, ShortcutState state);

// Reads an accelerator such as "Ctrl+Shift+D" (names in any letter case, blanks around "+"
// allowed, modifiers first, one key last) into the toolkit's form "<Ctrl><Shift>d".
Result<std::string> parse_accelerator(std::string_view accelerator);

// The stored accelerator, unchanged, or the default when none is stored or the database fails.
std::string global_shortcut_key();

// Registers the stored or default accelerator and logs the outcome. Set-up calls it once.
void register_startup_shortcut(AppHandle& app);

// Replaces the shortcut with `key` (trimmed) and stores it; an empty key removes it. When the
// new accelerator cannot be registered, the one registered before is registered again.
Status change_global_shortcut(AppHandle& app, std::string_view key);

}  // namespace tolvane
