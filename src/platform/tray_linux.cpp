// The tray icon as a StatusNotifierItem (Ayatana AppIndicator); where no
// notifier host runs, the library falls back to the XEmbed tray.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>
#include <memory>

#include "platform/gui.h"
#include "platform/tray.h"

namespace platform {
namespace {

// Runs on the event-loop thread: at once when already there.
void on_gui(std::function<void()> work) {
    if (on_gui_thread())
        work();
    else
        gui_post(std::move(work));
}

struct Menu {
    GtkWidget* menu = nullptr;
    std::map<std::string, GtkWidget*> items;
};

struct ItemTarget {
    std::function<void(const std::string&)>* handler;
    std::string id;
};

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Checks after creation whether the icon reached a running watcher.
constexpr guint kConnectCheckSeconds = 2;
constexpr int kConnectChecks = 5;

// The library's XEmbed fallback looks for the icon folder among the default
// icon theme's search paths and reads past the end of that list when the
// folder is missing; with the folder already there it stops at it.
void add_icon_folder(const std::string& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = folder == paths[i];
    g_strfreev(paths);
    if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

bool watcher_running() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

class AppIndicatorTray final : public TrayIcon {
public:
    explicit AppIndicatorTray(const TraySpec& desc)
        : handler_(desc.on_item), id_(desc.id), icon_(desc.icon_path), title_(desc.title), specs_(desc.menus) {
        make_menus();
        build();
        check_source_ = g_timeout_add_seconds(kConnectCheckSeconds, &AppIndicatorTray::check_connected, this);
    }

    ~AppIndicatorTray() override {
        if (check_source_) g_source_remove(check_source_);
        g_object_unref(indicator_);
        for (auto& menu : menus_) g_object_unref(menu.menu);
    }

    void show_menu(std::size_t menu) override {
        on_gui([this, menu] {
            if (menu >= menus_.size()) return;
            shown_ = menu;
            app_indicator_set_menu(indicator_, GTK_MENU(menus_[menu].menu));
        });
    }

    void set_item_text(std::size_t menu, const std::string& item_id, const std::string& text) override {
        on_gui([this, menu, item_id, text] {
            if (menu >= menus_.size()) return;
            for (auto& item : specs_[menu])
                if (item.id == item_id) item.text = text;
            const auto it = menus_[menu].items.find(item_id);
            if (it != menus_[menu].items.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
        });
    }

    void set_title(const std::string& title) override {
        on_gui([this, title] {
            title_ = title;
            app_indicator_set_title(indicator_, title.c_str());
        });
    }

    void set_visible(bool visible) override {
        on_gui([this, visible] {
            visible_ = visible;
            app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        });
    }

    bool hosted() override { return watcher_running(); }

private:
    // The menus' widgets, made anew for each icon: a menu an earlier icon was
    // given carried no later change to the new icon's menu on the bus, and a
    // panel showed the idle menu through a whole recording.
    void make_menus() {
        for (auto& menu : menus_) g_object_unref(menu.menu);
        menus_.clear();
        for (const auto& items : specs_) {
            Menu menu;
            menu.menu = gtk_menu_new();
            g_object_ref_sink(menu.menu);
            for (const auto& item : items) {
                GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
                auto* target = new ItemTarget{&handler_, item.id};
                g_signal_connect_data(
                        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                            auto* t = static_cast<ItemTarget*>(data);
                            if (*t->handler) (*t->handler)(t->id);
                        }),
                        target, [](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); },
                        GConnectFlags(0));
                gtk_menu_shell_append(GTK_MENU_SHELL(menu.menu), widget);
                menu.items[item.id] = widget;
            }
            gtk_widget_show_all(menu.menu);
            menus_.push_back(std::move(menu));
        }
    }

    void build() {
        const std::filesystem::path icon(icon_);
        const std::string id = generation_ == 0 ? id_ : id_ + "-" + std::to_string(generation_);
        if (!icon.empty()) add_icon_folder(icon.parent_path().string());
        // Without an image file the theme's generic program icon stands in.
        indicator_ = icon.empty() ? app_indicator_new(id.c_str(), "application-x-executable",
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                                  : app_indicator_new_with_path(id.c_str(), icon.stem().c_str(),
                                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                                icon.parent_path().c_str());
        app_indicator_set_title(indicator_, title_.c_str());
        if (shown_ < menus_.size()) app_indicator_set_menu(indicator_, GTK_MENU(menus_[shown_].menu));
        app_indicator_set_status(indicator_, visible_ ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    }

    // The library can lose a start-up race between its own bus connection and
    // the watcher's appearance; it then never registers with a watcher that is
    // running. An icon in that state is built anew.
    static gboolean check_connected(gpointer data) {
        auto* self = static_cast<AppIndicatorTray*>(data);
        gboolean connected = FALSE;
        g_object_get(self->indicator_, "connected", &connected, nullptr);
        if (connected || ++self->checks_ >= kConnectChecks) {
            self->check_source_ = 0;
            return G_SOURCE_REMOVE;
        }
        if (watcher_running()) {
            // The stale icon keeps its bus objects alive; the new one takes a
            // path and menus of its own.
            app_indicator_set_status(self->indicator_, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(self->indicator_);
            ++self->generation_;
            self->make_menus();
            self->build();
        }
        return G_SOURCE_CONTINUE;
    }

    std::function<void(const std::string&)> handler_;
    std::string id_;
    std::string icon_;
    std::string title_;
    bool visible_ = true;
    std::size_t shown_ = 0;
    AppIndicator* indicator_ = nullptr;
    std::vector<std::vector<TrayMenuItem>> specs_;
    std::vector<Menu> menus_;
    guint check_source_ = 0;
    int checks_ = 0;
    int generation_ = 0;
};

}  // namespace

lib::Result<std::unique_ptr<TrayIcon>> create_tray(const TraySpec& desc) {
    if (desc.menus.empty()) return lib::fail("у значка в трее нет меню");
    return std::unique_ptr<TrayIcon>(new AppIndicatorTray(desc));
}

}  // namespace platform
