/*
 * Drives the shared sleep_inhibitor() over D-Bus against a fake desktop on a private bus. The
 * fixture points both bus address variables at that bus, so set_inhibited(true) ends up in
 * on_call, which hands out a pipe's write end as logind or a cookie as the screen saver and
 * records the request. Tests read those records back and watch the pipe to learn whether a lock is
 * still held. on_call and the helper methods guard the records with `mu`. The inhibitor outlives
 * each test, so TearDown withdraws whatever is still held.
 */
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
#include "support/private_bus.hpp"

namespace tolvane::platform {
namespace {

using testing::ScopedEnv;

// These signatures must agree with the format strings in on_call: four strings in and a descriptor
// handle (h) out for logind, two strings in and a number (u) out for the screen saver.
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
// a screen saver that record what they were asked.
class FakeDesktopBus {
 public:
  // The callback captures `this` while the object is still being built. That works because bus_ is
  // the last member, so the mutex and the vectors exist before a call can arrive.
  FakeDesktopBus()
      : bus_(kIntrospection,
             {{"/org/freedesktop/login1", "org.freedesktop.login1.Manager"},
              {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"}},
             {"org.freedesktop.login1", "org.freedesktop.ScreenSaver"},
             [this](const std::string& interface, const std::string& method, GVariant* params,
                    GDBusMethodInvocation* call) { on_call(interface, method, params, call); }) {
    address = bus_.address;
    running = bus_.running;
  }

  ~FakeDesktopBus() {
    for (int fd : lock_ends) close(fd);
  }

  // True while some process still holds logind lock number `i`.
  bool lock_held(size_t i) {
    std::lock_guard lock(mu);
    // With a zero timeout poll returns 0 while a writer is open and nothing was written. Once the
    // last writer closes, POLLHUP is reported without being asked for and the result is 1. An
    // index never handed out throws from at().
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
  void on_call(const std::string& iface, const std::string& method, GVariant* params,
               GDBusMethodInvocation* call) {
    std::lock_guard lock(mu);
    if (iface == "org.freedesktop.login1.Manager") {
      if (logind_refuses) {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "not today");
        return;
      }
      const gchar *what, *who, *why, *mode;
      g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
      // The strings from "&s" are borrowed from params, so they are copied here. Each granted
      // request replaces the previous one's arguments; a refused one leaves them alone.
      logind_args = {what, who, why, mode};
      int ends[2];
      if (pipe(ends) != 0) return;
      lock_ends.push_back(ends[0]);
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the writer
      // The 0 is an index into the descriptor list, not a descriptor.
      g_dbus_method_invocation_return_value_with_unix_fd_list(call, g_variant_new("(h)", 0), fds);
      // The list closes its writer when its last reference goes. If this reference were kept, the
      // fake itself would hold the lock open and lock_held would stay true.
      g_object_unref(fds);
    } else if (method == "Inhibit") {
      if (screensaver_refuses) {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "no");
        return;
      }
      // Numbered by how many were given before: the first cookie is 100, the next 101.
      guint32 cookie = 100 + static_cast<guint32>(screensaver_cookies.size());
      screensaver_cookies.push_back(cookie);
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", cookie));
    } else {
      // UnInhibit is the one method left at this point.
      guint32 cookie = 0;
      g_variant_get(params, "(u)", &cookie);
      released_cookies.push_back(cookie);
      // A null value sends an empty reply, which fits a method without out arguments.
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  // Last: it stops serving before the rest goes.
  testing::PrivateBus bus_;
};

class SystemSleepInhibitor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus_.running) << "needs dbus-daemon"; }
  // Runs before the fixture's members are destroyed, so the bus and its addresses are still there
  // for the release.
  void TearDown() override { (void)sleep_inhibitor().set_inhibited(false); }

  // Must come before the two ScopedEnv members, whose initialisers read its address.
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
  // The old descriptor may close slightly after the call returns, hence a wait and not an
  // immediate check.
  EXPECT_TRUE(testing::wait_until([&] { return !bus_.lock_held(0); }));
  EXPECT_TRUE(bus_.lock_held(1));

  ASSERT_TRUE(sleep_inhibitor().set_inhibited(false));
  EXPECT_TRUE(testing::wait_until([&] { return !bus_.lock_held(1); }));
  // Withdrawing when nothing is held is a success too.
  EXPECT_TRUE(sleep_inhibitor().set_inhibited(false));
}

TEST_F(SystemSleepInhibitor, FallsBackToTheScreenSaverWhenLogindRefuses) {
  bus_.logind_refuses = true;
  ASSERT_TRUE(sleep_inhibitor().set_inhibited(true));
  ASSERT_TRUE(sleep_inhibitor().set_inhibited(false));
  std::lock_guard lock(bus_.mu);
  // One cookie was taken and the same one given back; the vectors would show an extra or a missing
  // call.
  EXPECT_EQ(bus_.screensaver_cookies, std::vector<guint32>{100});
  EXPECT_EQ(bus_.released_cookies, std::vector<guint32>{100});
}

TEST_F(SystemSleepInhibitor, ARefusalEverywhereKeepsWhatWasHeld) {
  ASSERT_TRUE(sleep_inhibitor().set_inhibited(true));
  // Set only after lock 0 was granted, so the next request fails while something is already held.
  bus_.logind_refuses = true;
  bus_.screensaver_refuses = true;
  auto st = sleep_inhibitor().set_inhibited(true);
  ASSERT_FALSE(st);
  // The error has to carry logind's own text, not just the screen saver's later "no".
  EXPECT_NE(st.message().find("not today"), std::string::npos) << st.message();
  EXPECT_TRUE(bus_.lock_held(0));
}

}  // namespace
}  // namespace tolvane::platform
