/*
 * Shows an icon with a menu in the desktop's tray through libayatana-appindicator. The public
 * methods pass their work to call_on_gui, which is what lets the GTK objects and the plain fields
 * go without a mutex. create has to succeed before set_menu can; menu and activate read the live
 * GTK widgets instead of a stored copy, so they reflect what is really installed. A chosen item
 * leads from its widget's "activate" signal to the handler given to create.
 */
#include "platform/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <system_error>

#include "platform/linux/gui_call.hpp"
#include "platform/linux/xembed_tray.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kItemIdKey = "tolvane-tray-item-id";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr int kBusCallMs = 1000;

// An indicator registered with a watcher is still shown by nobody until a host (a panel) has
// registered there too.
bool watcher_has_host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // The no-auto-start flag keeps this question from launching a watcher: with none running the
  // call fails and the answer is false. The timeout matters because shown() asks from within
  // call_on_gui.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The reply type only promises a variant, so its content is checked before it is read as a
  // boolean.
  bool registered =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// The tray host loads icons by name from a theme folder, so the pixels go to a PNG first. The
// file is replaced by a rename, as a host may be reading the old one.
Result<std::string> write_icon_png(const TrayIconSpec& icon) {
  std::error_code ec;
  fs::create_directories(icon.image_folder, ec);
  if (ec) return make_error("cannot create the tray icon folder: " + ec.message());
  fs::permissions(icon.image_folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  // The pixbuf borrows the pixels without copying or freeing them, so icon.rgba must stay valid
  // until the save is done. Rows are packed at four bytes a pixel: a width of 32 gives a stride of
  // 128.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  if (pixbuf == nullptr) return make_error("the tray icon image is not valid");
  std::string name = icon.id;
  fs::path file = icon.image_folder / (name + ".png");
  // Kept in the same folder so that the rename stays on one file system and swaps the file in one
  // step. A failed save leaves the previous PNG as it was.
  fs::path partial = icon.image_folder / (name + ".png.part");
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return make_error("cannot write the tray icon: " + message);
  }
  fs::rename(partial, file, ec);
  if (ec) return make_error("cannot write the tray icon: " + ec.message());
  // The name goes back without its extension, as the indicator looks icons up by name: an id of
  // "main" writes main.png and returns "main".
  return name;
}

class IndicatorTray final : public TrayBackend {
 public:
  Status create(const TrayIconSpec& icon, const std::vector<TrayMenuItem>& menu,
                TrayMenuHandler on_menu) override {
    return call_on_gui<Status>(
        [this, icon, menu, on_menu]() -> Status {
          if (indicator_ != nullptr) return make_error("the tray icon exists already");
          if (gdk_display_get_default() == nullptr) return make_error("there is no display");
          auto icon_name = write_icon_png(icon);
          if (!icon_name) return icon_name.error();
          on_menu_ = on_menu;
          AppIndicator* indicator = app_indicator_new_with_path(
              icon.id.c_str(), icon_name->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
              icon.image_folder.c_str());
          if (indicator == nullptr) return make_error("the tray icon could not be created");
          // Connected before the status and the menu are set, so a connection report that follows
          // from them reaches registered_.
          g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                           G_CALLBACK(on_connection_changed), this);
          // Hosts that show a tooltip take it from the title.
          app_indicator_set_title(indicator, icon.tooltip.c_str());
          app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
          // Has to come before install_menu, which hands the new menu to indicator_. It is also
          // what makes a second create fail.
          indicator_ = indicator;
          install_menu(menu);
          return {};
        },
        gui_timeout());
  }

  bool exists() override {
    return call_on_gui<bool>([this] { return indicator_ != nullptr; }, false);
  }

  // An existing indicator is not enough. When a watcher took the registration, a host must be
  // registered there too; otherwise the answer is whether an XEmbed tray is present.
  bool shown() override {
    return call_on_gui<bool>(
        [this] {
          if (indicator_ == nullptr) return false;
          return registered_ ? watcher_has_host() : xembed_tray_present();
        },
        false);
  }

  Status set_menu(const std::vector<TrayMenuItem>& menu) override {
    // The menu is copied into the task, so the task does not depend on the caller's reference
    // should it run after this call has given up.
    return call_on_gui<Status>(
        [this, menu]() -> Status {
          if (indicator_ == nullptr) return make_error("there is no tray icon");
          install_menu(menu);
          return {};
        },
        gui_timeout());
  }

  std::vector<TrayMenuItem> menu() override {
    return call_on_gui<std::vector<TrayMenuItem>>(
        [this] {
          std::vector<TrayMenuItem> items;
          for (GtkWidget* widget : live_items()) {
            if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
              items.push_back({"", "", true});
              continue;
            }
            const char* id =
                static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kItemIdKey));
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
            items.push_back({id != nullptr ? id : "", label != nullptr ? label : ""});
          }
          return items;
        },
        {});
  }

  bool activate(std::string_view id) override {
    return call_on_gui<bool>(
        [this, wanted = std::string(id)] {
          for (GtkWidget* widget : live_items()) {
            const char* item_id =
                static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kItemIdKey));
            if (item_id != nullptr && wanted == item_id) {
              // This emits the same signal as a real click, so the handler is reached through
              // on_item_activate. Returning right after it matters: the handler may install
              // another menu, which would leave the remaining pointers from live_items stale.
              // Separators carry no id and are passed over.
              gtk_menu_item_activate(GTK_MENU_ITEM(widget));
              return true;
            }
          }
          return false;
        },
        false);
  }

 private:
  // The indicator reports whether a watcher took its registration; without one it has nowhere
  // to appear.
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
    static_cast<IndicatorTray*>(self)->registered_ = connected != FALSE;
  }

  static void on_item_activate(GtkMenuItem* item, gpointer self) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    auto* tray = static_cast<IndicatorTray*>(self);
    if (id != nullptr && tray->on_menu_) tray->on_menu_(id);
  }

  // Builds a whole new menu each time instead of editing the old one. indicator_ must be set.
  void install_menu(const std::vector<TrayMenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& item : items) {
      GtkWidget* widget = nullptr;
      if (item.separator) {
        widget = gtk_separator_menu_item_new();
      } else {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        // The widget owns this copy of the id and frees it with g_free when it is destroyed, so
        // the caller's items need not outlive the call.
        g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    // GTK 3 creates widgets hidden; without this the items would not appear.
    gtk_widget_show_all(menu);
    // The indicator keeps its own reference to the menu and drops the previous one.
    g_object_ref_sink(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    g_object_unref(menu);
  }

  // The pointers are borrowed from the current menu and hold good only until it is replaced.
  // g_list_free frees the list, not the widgets.
  std::vector<GtkWidget*> live_items() {
    std::vector<GtkWidget*> out;
    if (indicator_ == nullptr) return out;
    GtkMenu* menu = app_indicator_get_menu(indicator_);
    if (menu == nullptr) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* it = children; it != nullptr; it = it->next) {
      out.push_back(GTK_WIDGET(it->data));
    }
    g_list_free(children);
    return out;
  }

  AppIndicator* indicator_ = nullptr;
  bool registered_ = false;
  TrayMenuHandler on_menu_;
};

std::atomic<TrayBackend*> g_override{nullptr};

}  // namespace

TrayBackend& tray() {
  static IndicatorTray real;
  TrayBackend* fake = g_override.load();
  return fake != nullptr ? *fake : real;
}

// The pointer is not owned: the backend must outlive its use here, and nullptr brings the real
// tray back.
void set_tray_for_tests(TrayBackend* backend) {
  g_override.store(backend);
}

}  // namespace tolvane::platform
