/*
 * Opens files and URIs with the desktop's default handler through GIO. While a record file is set,
 * URIs are appended to it instead of being opened; files are opened either way. The record file is
 * shared state, read and replaced under one mutex.
 */
#include "platform/open_default.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app_paths.hpp"

namespace tolvane::platform {
namespace {

std::mutex& recorder_mutex() {
  static std::mutex mu;
  return mu;
}
std::optional<std::filesystem::path>& recorder_file() {
  static std::optional<std::filesystem::path> file;
  return file;
}

Status append_line(const std::filesystem::path& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(std::string("cannot record the URI: ") + std::strerror(errno));
  // Text and line feed go out in a single appending write, so another writer cannot get between
  // them.
  const std::string text = line + "\n";
  ssize_t written = ::write(fd, text.data(), text.size());
  int code = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    return make_error(std::string("cannot record the URI: ") + std::strerror(code));
  }
  return {};
}

}  // namespace

Status open_with_default_handler(const std::filesystem::path& file) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  // If the conversion fails, the launch is skipped and `error` keeps the reason for the message
  // below.
  bool opened = uri != nullptr && g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (opened) return {};
  std::string text = error != nullptr ? error->message : "no handler for " + file.string();
  g_clear_error(&error);
  return make_error(text);
}

Status open_uri_with_default_handler(std::string_view uri) {
  const std::string text(uri);
  {
    // Held until the line is appended, so the record file cannot be swapped during use and entries
    // do not overlap. It is released before a real launch.
    std::lock_guard lock(recorder_mutex());
    if (recorder_file()) {
      // One URI a line: a line break inside one would forge a second entry.
      if (text.find_first_of("\r\n") != std::string::npos) return make_error("not a single URI");
      return append_line(*recorder_file(), text);
    }
  }
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "no handler for " + text;
  g_clear_error(&error);
  return make_error(message);
}

bool record_opened_uris_for_tests(bool automation) {
  // Stays empty without automation or without the override, and storing it then turns off a
  // recording set earlier.
  std::optional<std::filesystem::path> file;
  if (automation) {
    if (auto named = app_paths()->override_of(kOpenedUrisTestFileEnv)) file = std::string(*named);
  }
  std::lock_guard lock(recorder_mutex());
  recorder_file() = std::move(file);
  return recorder_file().has_value();
}

}  // namespace tolvane::platform
