// A stand-in for a desktop's tray: owns the StatusNotifierWatcher name on the session bus the
// environment names, takes indicator registrations and prints one line per registration, so an
// end-to-end test knows when the app's icon has found it. With --no-host it reports that no host
// (panel) shows the icons it holds, as a watcher whose panel has gone does. With --xembed it is an
// XEmbed tray manager on the display instead, printing a line per dock request.
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kInterface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in" name="service"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in" name="service"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

bool g_host = true;
GPtrArray* g_items = nullptr;

void on_method(GDBusConnection* bus, const char* sender, const char* path, const char* interface,
               const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An indicator may name only its object path; the item is then its sender's.
    char* item = service[0] == '/' ? g_strconcat(sender, service, nullptr) : g_strdup(service);
    g_ptr_array_add(g_items, item);
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item), nullptr);
    std::printf("registered %s\n", item);
    std::fflush(stdout);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                      GError**, gpointer) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) {
    return g_variant_new_boolean(g_host);
  }
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < g_items->len; ++i) {
    g_variant_builder_add(&items, "s", static_cast<const char*>(g_items->pdata[i]));
  }
  return g_variant_builder_end(&items);
}

void on_bus(GDBusConnection* bus, const char*, gpointer info) {
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  GError* error = nullptr;
  if (g_dbus_connection_register_object(bus, "/StatusNotifierWatcher",
                                        static_cast<GDBusNodeInfo*>(info)->interfaces[0], &vtable,
                                        nullptr, nullptr, &error) == 0) {
    std::fprintf(stderr, "fake_tray_host: %s\n", error->message);
    std::exit(1);
  }
}

void on_name(GDBusConnection*, const char*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const char*, gpointer) {
  std::fprintf(stderr, "fake_tray_host: cannot own %s\n", kWatcherName);
  std::exit(1);
}

// Owns the screen's tray selection and announces it, as a panel with a notification area does;
// docking is only reported, never carried out.
int run_xembed_manager() {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::fprintf(stderr, "fake_tray_host: cannot open the display\n");
    return 1;
  }
  int screen = DefaultScreen(x);
  Window root = RootWindow(x, screen);
  Window manager = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  Atom selection = XInternAtom(x, name.c_str(), False);
  Atom opcode = XInternAtom(x, "_NET_SYSTEM_TRAY_OPCODE", False);
  XSetSelectionOwner(x, selection, manager, CurrentTime);
  if (XGetSelectionOwner(x, selection) != manager) {
    std::fprintf(stderr, "fake_tray_host: cannot own %s\n", name.c_str());
    return 1;
  }
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = XInternAtom(x, "MANAGER", False);
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(manager);
  XSendEvent(x, root, False, StructureNotifyMask, &announce);
  XFlush(x);
  std::printf("ready\n");
  std::fflush(stdout);
  constexpr long kRequestDock = 0;
  for (;;) {
    XEvent event;
    XNextEvent(x, &event);
    if (event.type == ClientMessage && event.xclient.message_type == opcode &&
        event.xclient.data.l[1] == kRequestDock) {
      std::printf("registered xembed:%ld\n", event.xclient.data.l[2]);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--xembed") == 0) return run_xembed_manager();
  }
  for (int i = 1; i < argc; ++i) g_host = g_host && std::strcmp(argv[i], "--no-host") != 0;
  g_items = g_ptr_array_new_with_free_func(g_free);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus,
                 on_name, on_name_lost, info, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
