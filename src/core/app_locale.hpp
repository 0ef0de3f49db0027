#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tolvane {

// The locale rule: "zh" for a text that, trimmed and with ASCII letters lower-cased, is at least
// two characters long and begins with "zh"; "en" for anything else, the empty text included.
std::string normalize_app_locale(std::string_view locale);

// Replaces the process-wide locale with the rule applied to `locale`.
void store_app_locale(std::string_view locale);

// Fills an unset locale from the system: the first preferred UI language, else LANG, else LC_ALL,
// else the empty text. A locale that is already set is left alone.
void detect_system_locale();

// True while the locale is "en" or unset.
bool app_locale_is_en();

// "zh", "en", or empty while unset.
std::string app_locale();

// What the command `tolvane_set_app_locale` does: stores the web UI's choice, then runs the
// change hook (the tray relabels itself through it).
void set_app_locale(std::string_view locale);

// Called after each store by the command, outside the locale's lock; failures are dropped.
void set_app_locale_changed_hook(std::function<void()> hook);

// Back to unset, as at process start.
void reset_app_locale_for_tests();

}  // namespace tolvane
