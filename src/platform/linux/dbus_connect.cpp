/*
 * Opens a new message bus connection through GIO and turns GError failures into the project's own
 * errors, freeing the GError on the way.
 */
#include "platform/linux/dbus_connect.hpp"

namespace tolvane::platform {

std::string take_gerror_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  // The text was copied first because this frees it; a null error is left alone.
  g_clear_error(&error);
  return message;
}

Result<GDBusConnection*> connect_to_bus(GBusType bus) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(bus, nullptr, &error);
  if (address == nullptr) return make_error(take_gerror_message(error));
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Freed before the result is checked, so both outcomes release it.
  g_free(address);
  if (connection == nullptr) return make_error(take_gerror_message(error));
  return connection;
}

}  // namespace tolvane::platform
