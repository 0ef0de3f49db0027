#include "core/app_locale.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/text.hpp"
#include "platform/ui_languages.hpp"

namespace tolvane {
namespace {

struct AppLocale {
  std::shared_mutex lock;
  std::string value;  // "", "zh" or "en"
};
AppLocale APP_LOCALE;

std::mutex g_hook_lock;
std::function<void()> g_changed_hook;

// A variable counts when it is set (even to the empty text) and holds valid UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string normalize_app_locale(std::string_view locale) {
  std::string lowered = ascii_lower(trim_unicode(locale));
  return lowered.size() >= 2 && lowered.starts_with("zh") ? "zh" : "en";
}

void store_app_locale(std::string_view locale) {
  std::unique_lock guard(APP_LOCALE.lock);
  APP_LOCALE.value = normalize_app_locale(locale);
}

void detect_system_locale() {
  // Held from the test to the store, so a value stored meanwhile is never overwritten.
  std::unique_lock guard(APP_LOCALE.lock);
  if (!APP_LOCALE.value.empty()) return;
  std::optional<std::string> candidate = platform::preferred_ui_language();
  if (!candidate) candidate = unicode_env("LANG");
  if (!candidate) candidate = unicode_env("LC_ALL");
  APP_LOCALE.value = normalize_app_locale(candidate.value_or(""));
}

bool app_locale_is_en() {
  std::shared_lock guard(APP_LOCALE.lock);
  return APP_LOCALE.value.empty() || APP_LOCALE.value == "en";
}

std::string app_locale() {
  std::shared_lock guard(APP_LOCALE.lock);
  return APP_LOCALE.value;
}

void set_app_locale(std::string_view locale) {
  store_app_locale(trim_unicode(locale));
  std::function<void()> hook;
  {
    std::lock_guard guard(g_hook_lock);
    hook = g_changed_hook;
  }
  if (!hook) return;
  try {
    hook();
  } catch (...) {
    // The tray may be gone; the stored locale is what counts.
  }
}

void set_app_locale_changed_hook(std::function<void()> hook) {
  std::lock_guard guard(g_hook_lock);
  g_changed_hook = std::move(hook);
}

void reset_app_locale_for_tests() {
  std::unique_lock guard(APP_LOCALE.lock);
  APP_LOCALE.value.clear();
}

}  // namespace tolvane
