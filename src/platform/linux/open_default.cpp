#include "platform/open_default.hpp"

#include <gio/gio.h>

#include <string>

namespace tolvane::platform {

Status open_with_default_handler(const std::filesystem::path& file) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  bool opened = uri != nullptr && g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (opened) return {};
  std::string text = error != nullptr ? error->message : "no handler for " + file.string();
  g_clear_error(&error);
  return make_error(text);
}

Status open_uri_with_default_handler(std::string_view uri) {
  GError* error = nullptr;
  const std::string text(uri);
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "no handler for " + text;
  g_clear_error(&error);
  return make_error(message);
}

}  // namespace tolvane::platform
