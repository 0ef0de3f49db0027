#include "platform/sleep_inhibit.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/linux/dbus_connect.hpp"

namespace tolvane::platform {
namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr const char* kWho = "Tolvane";
constexpr const char* kWhy = "Sleep prevention is on";

// A fresh connection per request also lets the screen saver see the inhibition end if the
// connection drops.
Result<GDBusConnection*> connect(GBusType bus) {
  return connect_to_bus(bus);
}

// What the system holds for us: logind's lock file descriptor, or a screen-saver cookie on the
// connection that asked for it.
struct Hold {
  int logind_fd = -1;
  GDBusConnection* screensaver = nullptr;
  guint32 cookie = 0;
};

// logind keeps the computer awake while the returned descriptor is open.
Result<int> logind_inhibit() {
  auto bus = connect(G_BUS_TYPE_SYSTEM);
  if (!bus) return bus.error();
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      *bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "sleep", kWho, kWhy, "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  g_object_unref(*bus);
  if (reply == nullptr) return make_error(take_gerror_message(error));
  gint32 index = 0;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) return make_error(take_gerror_message(error));
  return fd;
}

Status screensaver_inhibit(Hold& hold) {
  auto bus = connect(G_BUS_TYPE_SESSION);
  if (!bus) return bus.error();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      *bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
      "org.freedesktop.ScreenSaver", "Inhibit", g_variant_new("(ss)", kWho, kWhy),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_object_unref(*bus);
    return make_error(take_gerror_message(error));
  }
  g_variant_get(reply, "(u)", &hold.cookie);
  g_variant_unref(reply);
  hold.screensaver = *bus;
  return {};
}

void release(Hold& hold) {
  if (hold.logind_fd >= 0) close(hold.logind_fd);
  if (hold.screensaver != nullptr) {
    g_dbus_connection_call_sync(hold.screensaver, "org.freedesktop.ScreenSaver",
                                "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                "UnInhibit", g_variant_new("(u)", hold.cookie), nullptr,
                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    // Closing the connection ends the inhibition too, should the call above have failed.
    g_dbus_connection_close_sync(hold.screensaver, nullptr, nullptr);
    g_object_unref(hold.screensaver);
  }
  hold = Hold{};
}

class SystemSleepInhibitor final : public SleepInhibitor {
 public:
  Status set_inhibited(bool on) override {
    std::lock_guard guard(lock_);
    if (!on) {
      release(held_);
      return {};
    }
    // The new request is taken before the old one is let go, so there is no gap.
    Hold fresh;
    auto fd = logind_inhibit();
    if (fd) {
      fresh.logind_fd = *fd;
    } else if (auto st = screensaver_inhibit(fresh); !st) {
      return make_error("logind: " + fd.message() + "; screen saver: " + st.message());
    }
    release(held_);
    held_ = fresh;
    return {};
  }

 private:
  std::mutex lock_;
  Hold held_;
};

std::atomic<SleepInhibitor*> g_override{nullptr};

}  // namespace

SleepInhibitor& sleep_inhibitor() {
  static SystemSleepInhibitor real;
  SleepInhibitor* fake = g_override.load();
  return fake != nullptr ? *fake : real;
}

void set_sleep_inhibitor_for_tests(SleepInhibitor* inhibitor) {
  g_override.store(inhibitor);
}

}  // namespace tolvane::platform
