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
    if (on_gui_thread()) work();
    else gui_post(std::move(work));
}

struct Menu {
    GtkWidget* menu = nullptr;
    std::map<std::string, GtkWidget*> items;
};

struct ItemTarget {
    std::function<void(const std::string&)>* handler;
    std::string id;
};

class AppIndicatorTray final : public TrayIcon {
public:
    explicit AppIndicatorTray(const TraySpec& spec) : handler_(spec.on_item) {
        const std::filesystem::path icon(spec.icon_path);
        // Without an image file the theme's generic program icon stands in.
        indicator_ = icon.empty() ? app_indicator_new(spec.id.c_str(), "application-x-executable",
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                                  : app_indicator_new_with_path(spec.id.c_str(), icon.stem().c_str(),
                                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                                icon.parent_path().c_str());
        app_indicator_set_title(indicator_, spec.title.c_str());
        for (const auto& items : spec.menus) {
            Menu menu;
            menu.menu = gtk_menu_new();
            g_object_ref_sink(menu.menu);
            for (const auto& item : items) {
                GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
                auto* target = new ItemTarget{&handler_, item.id};
                g_signal_connect_data(
                    widget, "activate",
                    G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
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
        if (!menus_.empty()) app_indicator_set_menu(indicator_, GTK_MENU(menus_.front().menu));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }

    ~AppIndicatorTray() override {
        g_object_unref(indicator_);
        for (auto& menu : menus_) g_object_unref(menu.menu);
    }

    void show_menu(std::size_t menu) override {
        on_gui([this, menu] {
            if (menu < menus_.size()) app_indicator_set_menu(indicator_, GTK_MENU(menus_[menu].menu));
        });
    }

    void set_item_text(std::size_t menu, const std::string& item_id, const std::string& text) override {
        on_gui([this, menu, item_id, text] {
            if (menu >= menus_.size()) return;
            const auto it = menus_[menu].items.find(item_id);
            if (it != menus_[menu].items.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
        });
    }

    void set_title(const std::string& title) override {
        on_gui([this, title] { app_indicator_set_title(indicator_, title.c_str()); });
    }

    void set_visible(bool visible) override {
        on_gui([this, visible] {
            app_indicator_set_status(indicator_,
                                     visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        });
    }

private:
    std::function<void(const std::string&)> handler_;
    AppIndicator* indicator_ = nullptr;
    std::vector<Menu> menus_;
};

}  // namespace

lib::Result<std::unique_ptr<TrayIcon>> create_tray(const TraySpec& spec) {
    if (spec.menus.empty()) return lib::fail("у значка в трее нет меню");
    return std::unique_ptr<TrayIcon>(new AppIndicatorTray(spec));
}

}  // namespace platform
