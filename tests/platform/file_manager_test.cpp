/*
 * Runs reveal_in_file_manager against a private message bus, so that the desktop's own file
 * manager is never involved. FileManagerBus plays the file manager and records each request, or
 * refuses it when told to. Each test points DBUS_SESSION_BUS_ADDRESS at a bus before the call and
 * then checks one of three outcomes: asked, no file manager there, or the error that the file
 * manager gave.
 */
#include "platform/file_manager.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/env.hpp"
#include "support/private_bus.hpp"

namespace tolvane::platform {
namespace {

// ShowItems takes an array of strings, the URIs, and one string, the startup id. The handler's
// format string has to match this signature.
constexpr const char* kFileManager = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// A session bus with a file manager that records what it was asked to show, or refuses.
struct FileManagerBus {
  // Without a file manager the bus runs but has no object and no owned name. The handler captures
  // this, and bus is the last member, so the mutex and the records exist before it starts and
  // outlive it.
  explicit FileManagerBus(bool with_file_manager)
      : bus(kFileManager,
            with_file_manager ? std::vector<testing::BusObject>{{"/org/freedesktop/FileManager1",
                                                                 "org.freedesktop.FileManager1"}}
                              : std::vector<testing::BusObject>{},
            with_file_manager ? std::vector<std::string>{"org.freedesktop.FileManager1"}
                              : std::vector<std::string>{},
            [this](const std::string&, const std::string&, GVariant* params,
                   GDBusMethodInvocation* call) {
              std::lock_guard lock(mu);
              if (refuse) {
                g_dbus_method_invocation_return_dbus_error(
                    call, "org.freedesktop.DBus.Error.AccessDenied", "not this folder");
                // A call may be answered only once, so a refusal must not go on to the normal
                // reply.
                return;
              }
              GVariantIter* uris = nullptr;
              const gchar* startup = nullptr;
              // The "&s" strings are borrowed from the parameters and are copied into the vectors
              // before the call is answered. The iterator is allocated here and must be freed.
              g_variant_get(params, "(as&s)", &uris, &startup);
              const gchar* uri = nullptr;
              while (g_variant_iter_next(uris, "&s", &uri)) shown.emplace_back(uri);
              g_variant_iter_free(uris);
              startup_ids.emplace_back(startup);
              // ShowItems returns nothing, but the empty reply is still needed: the caller would
              // otherwise wait until its call times out.
              g_dbus_method_invocation_return_value(call, nullptr);
            }) {}

  std::mutex mu;
  bool refuse = false;
  std::vector<std::string> shown;
  std::vector<std::string> startup_ids;
  testing::PrivateBus bus;
};

TEST(FileManagerReveal, AsksTheFileManagerToShowTheFilesUri) {
  FileManagerBus desktop(true);
  ASSERT_TRUE(desktop.bus.running) << "needs dbus-daemon";
  testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", desktop.bus.address);
  auto asked = reveal_in_file_manager("/tmp/a folder/b#1 中.txt");
  ASSERT_TRUE(asked) << asked.message();
  EXPECT_EQ(*asked, RevealOutcome::Asked);
  std::lock_guard lock(desktop.mu);
  // The space, the "#" and the three UTF-8 bytes of 中 (E4 B8 AD) are percent-encoded, while the
  // slashes stay. A bare "#" would start a fragment and cut the file name short.
  EXPECT_EQ(desktop.shown,
            std::vector<std::string>{"file:///tmp/a%20folder/b%231%20%E4%B8%AD.txt"});
  EXPECT_EQ(desktop.startup_ids, std::vector<std::string>{""});
}

TEST(FileManagerReveal, NoFileManagerOnTheBusOrNoBusAtAllIsSaidSo) {
  FileManagerBus bare(false);
  ASSERT_TRUE(bare.bus.running) << "needs dbus-daemon";
  // The first address is a working bus on which nobody owns the name; the second leads to no bus
  // at all. Both must give a normal outcome and not an error.
  for (const std::string& address : {bare.bus.address, std::string("unix:path=/nonexistent/bus")}) {
    testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address);
    auto asked = reveal_in_file_manager("/tmp/x.txt");
    ASSERT_TRUE(asked) << address << ": " << asked.message();
    EXPECT_EQ(*asked, RevealOutcome::NoFileManager) << address;
  }
}

TEST(FileManagerReveal, AFileManagersRefusalIsTheError) {
  FileManagerBus desktop(true);
  ASSERT_TRUE(desktop.bus.running) << "needs dbus-daemon";
  {
    // The lock is released before the call below. The handler takes the same mutex, so holding it
    // while waiting for the reply would block both sides.
    std::lock_guard lock(desktop.mu);
    desktop.refuse = true;
  }
  testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", desktop.bus.address);
  auto asked = reveal_in_file_manager("/tmp/x.txt");
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.message(), "not this folder");
}

}  // namespace
}  // namespace tolvane::platform
