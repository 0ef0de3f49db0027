/*
 * Asks the desktop's file manager over the session bus to show a file. The path becomes a URI, a
 * fresh connection carries one blocking ShowItems call, and the result is that it was asked, that
 * no file manager is there, or an error with its text. nobody_answers() separates the last two
 * when the call fails.
 */
#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "platform/linux/dbus_connect.hpp"

namespace tolvane::platform {
namespace {

// Long enough for the bus to start a file manager that is installed but not running.
constexpr int kCallTimeoutMs = 20000;

// Errors that mean nobody is there to show the file, as against a file manager that refused.
bool nobody_answers(GError* error) {
  // GIO raises this timeout locally, so the remote-error test below would not catch it.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return true;
  if (!g_dbus_error_is_remote_error(error)) return false;
  gchar* name = g_dbus_error_get_remote_error(error);
  const std::string_view remote = name != nullptr ? name : "";
  const bool missing = remote == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                       remote == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                       remote == "org.freedesktop.DBus.Error.NoReply" ||
                       remote == "org.freedesktop.DBus.Error.TimedOut" ||
                       remote.starts_with("org.freedesktop.DBus.Error.Spawn.");
  g_free(name);
  return missing;
}

}  // namespace

Result<RevealOutcome> reveal_in_file_manager(const std::filesystem::path& file) {
  GError* error = nullptr;
  // The conversion needs an absolute path; a relative one ends here with an error.
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (uri == nullptr) return make_error(take_gerror_message(error));
  auto bus = connect_to_bus(G_BUS_TYPE_SESSION);
  if (!bus) {
    g_free(uri);
    // A session bus that can't be reached counts as no file manager, not as a failure.
    return RevealOutcome::NoFileManager;
  }
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      *bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_free(uri);
  g_object_unref(*bus);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return RevealOutcome::Asked;
  }
  if (nobody_answers(error)) {
    g_clear_error(&error);
    return RevealOutcome::NoFileManager;
  }
  // Cuts off the D-Bus error name that GIO puts before the remote message.
  g_dbus_error_strip_remote_error(error);
  return make_error(take_gerror_message(error));
}

}  // namespace tolvane::platform
