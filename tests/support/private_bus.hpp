/*
 * Starts a dbus-daemon, serves the given objects on it and forwards incoming method calls to the
 * caller's handler. The constructor reads the daemon's address and pid, then blocks until a
 * service thread has registered the objects and requested the names. That thread goes on to run a
 * GLib main loop and calls the handler there, so state shared with the test needs synchronization.
 * The destructor stops the loop, joins the thread and then ends the daemon.
 */
#pragma once

#include <gio/gio.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A private message bus with services of a test's own, for the code that talks to the desktop
// over D-Bus. The services run on a thread of their own, since the calls under test block.
namespace tolvane::testing {

struct BusObject {
  std::string path;       // "/org/freedesktop/FileManager1"
  std::string interface;  // one of the introspection's interfaces
};

using BusMethodHandler = std::function<void(const std::string& interface, const std::string& method,
                                            GVariant* params, GDBusMethodInvocation* call)>;

class PrivateBus {
 public:
  // Starts a bus daemon, registers `objects` (described by `introspection`) and owns `names`.
  // `running` tells whether all of it worked (it needs dbus-daemon).
  PrivateBus(const char* introspection, std::vector<BusObject> objects,
             std::vector<std::string> names, BusMethodHandler handler)
      : objects_(std::move(objects)), names_(std::move(names)), handler_(std::move(handler)) {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (out == nullptr) return;
    char line[512];
    // The address is read from the first line and the pid from the second. With --fork the daemon
    // outlives pclose, so the destructor needs this pid to end it.
    if (fgets(line, sizeof line, out) != nullptr) address = std::string(line, strcspn(line, "\n"));
    if (fgets(line, sizeof line, out) != nullptr) daemon_pid_ = atoi(line);
    pclose(out);
    if (address.empty()) return;
    std::promise<bool> ready;
    auto started = ready.get_future();
    // `ready` can be captured by reference because the wait below keeps it alive until serve() has
    // set it. `introspection` is read only before that point.
    thread_ = std::thread([this, introspection, &ready] { serve(introspection, ready); });
    running = started.get();
  }

  ~PrivateBus() {
    if (loop_ != nullptr) {
      // The quit is posted to the loop's own context: if serve() has reported ready but not yet
      // entered g_main_loop_run, it waits there until the loop runs, where a direct quit would be
      // lost.
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    if (thread_.joinable()) thread_.join();
    if (daemon_pid_ > 0) kill(daemon_pid_, SIGTERM);
  }

  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  std::string address;
  bool running = false;

 private:
  void serve(const char* introspection, std::promise<bool>& ready) {
    context_ = g_main_context_new();
    // Must precede the registration below: GDBus delivers an object's calls in the context that
    // was thread-default when it was registered.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    bool ok = bus != nullptr && node != nullptr;
    static const GDBusInterfaceVTable vtable = {&PrivateBus::on_call, nullptr, nullptr, {}};
    for (const BusObject& object : objects_) {
      GDBusInterfaceInfo* info =
          ok ? g_dbus_node_info_lookup_interface(node, object.interface.c_str()) : nullptr;
      ok = info != nullptr &&
           g_dbus_connection_register_object(bus, object.path.c_str(), info, &vtable, this, nullptr,
                                             nullptr) != 0;
    }
    // Names come after the objects, so a client that finds a name on the bus finds its objects
    // too.
    for (const std::string& name : names_) ok = ok && own(bus, name.c_str());
    loop_ = g_main_loop_new(context_, FALSE);
    // Set only after context_ and loop_ are assigned, so the destructor's thread sees both.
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
    // The handler has to answer through `call`; otherwise the client waits until its own timeout.
    static_cast<PrivateBus*>(data)->handler_(interface, method, params, call);
  }

  std::vector<BusObject> objects_;
  std::vector<std::string> names_;
  BusMethodHandler handler_;
  int daemon_pid_ = 0;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

}  // namespace tolvane::testing
