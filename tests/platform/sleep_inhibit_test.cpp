#include "platform/sleep_inhibit.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/facility_fakes.hpp"
#include "support/facility_gui_thread.hpp"

namespace tolvane::platform {
namespace {

using testing::ScopedEnv;

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// A private message bus standing in for both the system and the session bus, with a logind and
// a screen saver that record what they were asked. The services run on a thread of their own,
// since the inhibitor's calls block.
class FakeDesktopBus {
 public:
  FakeDesktopBus() {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (out == nullptr) return;
    char line[512];
    if (fgets(line, sizeof line, out) != nullptr) address = std::string(line, strcspn(line, "\n"));
    if (fgets(line, sizeof line, out) != nullptr) daemon_pid_ = atoi(line);
    pclose(out);
    if (address.empty()) return;
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    running = started.get();
  }

  ~FakeDesktopBus() {
    if (loop_ != nullptr) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : lock_ends) close(fd);
    if (daemon_pid_ > 0) kill(daemon_pid_, SIGTERM);
  }

  // True while some process still holds logind lock number `i`.
  bool lock_held(size_t i) {
    std::lock_guard lock(mu);
    pollfd p{lock_ends.at(i), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  size_t locks_handed_out() {
    std::lock_guard lock(mu);
    return lock_ends.size();
  }

  std::string address;
  bool running = false;
  std::mutex mu;
  bool logind_refuses = false;
  bool screensaver_refuses = false;
  std::vector<std::string> logind_args;
  std::vector<int> lock_ends;  // read ends; the writer went to the caller
  std::vector<guint32> screensaver_cookies;
  std::vector<guint32> released_cookies;

 private:
  void serve(std::promise<bool>& ready) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    bool ok = bus != nullptr && node != nullptr;
    if (ok) {
      static const GDBusInterfaceVTable vtable = {&FakeDesktopBus::on_call, nullptr, nullptr, {}};
      ok = g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0],
                                             &vtable, this, nullptr, nullptr) != 0 &&
           g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver",
                                             node->interfaces[1], &vtable, this, nullptr,
                                             nullptr) != 0 &&
           own(bus, "org.freedesktop.login1") && own(bus, "org.freedesktop.ScreenSaver");
    }
    loop_ = g_main_loop_new(context_, FALSE);
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  static bool own(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                      gpointer data) {
    auto* self = static_cast<FakeDesktopBus*>(data);
    std::lock_guard lock(self->mu);
    std::string iface = interface;
    if (iface == "org.freedesktop.login1.Manager") {
      if (self->logind_refuses) {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "not today");
        return;
      }
      const gchar *what, *who, *why, *mode;
      g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
      self->logind_args = {what, who, why, mode};
      int ends[2];
      if (pipe(ends) != 0) return;
      self->lock_ends.push_back(ends[0]);
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the writer
      g_dbus_method_invocation_return_value_with_unix_fd_list(call, g_variant_new("(h)", 0), fds);
      g_object_unref(fds);
    } else if (std::string(method) == "Inhibit") {
      if (self->screensaver_refuses) {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "no");
        return;
      }
      guint32 cookie = 100 + static_cast<guint32>(self->screensaver_cookies.size());
      self->screensaver_cookies.push_back(cookie);
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", cookie));
    } else {
      guint32 cookie = 0;
      g_variant_get(params, "(u)", &cookie);
      self->released_cookies.push_back(cookie);
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  int daemon_pid_ = 0;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

class SystemSleepInhibitor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus_.running) << "needs dbus-daemon"; }
  void TearDown() override { (void)sleep_inhibitor().set_inhibited(false); }

  FakeDesktopBus bus_;
  // GDBus itself reads the bus addresses from the environment.
  ScopedEnv system_{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address};
  ScopedEnv session_{"DBUS_SESSION_BUS_ADDRESS", bus_.address};
};

TEST_F(SystemSleepInhibitor, HoldsLogindsSleepLockUntilWithdrawn) {
  ASSERT_TRUE(sleep_inhibitor().set_inhibited(true));
  ASSERT_EQ(bus_.locks_handed_out(), 1u);
  EXPECT_EQ(bus_.logind_args[0], "sleep");
  EXPECT_EQ(bus_.logind_args[1], "Tolvane");
  EXPECT_EQ(bus_.logind_args[3], "block");
  EXPECT_TRUE(bus_.lock_held(0));

  // A repeated request takes a new lock and lets the old one go.
  ASSERT_TRUE(sleep_inhibitor().set_inhibited(true));
  ASSERT_EQ(bus_.locks_handed_out(), 2u);
  EXPECT_TRUE(testing::wait_until([&] { return !bus_.lock_held(0); }));
  EXPECT_TRUE(bus_.lock_held(1));

  ASSERT_TRUE(sleep_inhibitor().set_inhibited(false));
  EXPECT_TRUE(testing::wait_until([&] { return !bus_.lock_held(1); }));
  EXPECT_TRUE(sleep_inhibitor().set_inhibited(false));
}

TEST_F(SystemSleepInhibitor, FallsBackToTheScreenSaverWhenLogindRefuses) {
  bus_.logind_refuses = true;
  ASSERT_TRUE(sleep_inhibitor().set_inhibited(true));
  ASSERT_TRUE(sleep_inhibitor().set_inhibited(false));
  std::lock_guard lock(bus_.mu);
  EXPECT_EQ(bus_.screensaver_cookies, std::vector<guint32>{100});
  EXPECT_EQ(bus_.released_cookies, std::vector<guint32>{100});
}

TEST_F(SystemSleepInhibitor, ARefusalEverywhereKeepsWhatWasHeld) {
  ASSERT_TRUE(sleep_inhibitor().set_inhibited(true));
  bus_.logind_refuses = true;
  bus_.screensaver_refuses = true;
  auto st = sleep_inhibitor().set_inhibited(true);
  ASSERT_FALSE(st);
  EXPECT_NE(st.message().find("not today"), std::string::npos) << st.message();
  EXPECT_TRUE(bus_.lock_held(0));
}

}  // namespace
}  // namespace tolvane::platform
