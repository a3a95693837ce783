/*
 * Plays both ends of the tray protocol for a test: one class answers registrations as the watcher,
 * the other reads and clicks a registered icon as a panel would. The watcher serves D-Bus from a
 * GLib main loop on its own thread, and the test reads the results under a mutex. A pair from
 * items() gives the bus name and object path a TrayItem is built from. Its calls are synchronous
 * with a 5 s limit, and a failed one comes back as an empty result or a failed assertion instead
 * of blocking the test.
 */
#pragma once
// A StatusNotifierWatcher on the test's session bus, as a desktop's panel
// runs one: tray icons register with it, and the test reads and clicks them
// over D-Bus the way a panel does.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace guitest {

class StatusWatcher {
public:
    // Returns once the bus has settled who owns the name, or after 10 s at the latest. Being ready
    // does not mean the name was won, so a test should check owns_name() before relying on
    // registrations.
    StatusWatcher() {
        ready_ = false;
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        ready_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_; });
    }
    // The thread's callbacks use this object, so it is joined before any member goes away.
    // Quitting the loop from another thread is allowed in GLib and is what lets serve() reach its
    // cleanup.
    ~StatusWatcher() {
        if (loop_) g_main_loop_quit(loop_);
        if (thread_.joinable()) thread_.join();
    }

    // False when there was no bus or another program holds the name.
    bool owns_name() {
        std::lock_guard lock(mutex_);
        return owned_;
    }

    // (bus name, object path) of the registered items.
    std::vector<std::pair<std::string, std::string>> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    // GDBus checks incoming calls against this description, so on_call sees just the two methods
    // declared here, each with exactly one string argument.
    static constexpr const char* kXml =
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
            "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
            "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
            "<property name='ProtocolVersion' type='i' access='read'/>"
            "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
            "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
            "<signal name='StatusNotifierHostRegistered'/>"
            "</interface></node>";

    // Body of the watcher's thread: sets up the bus object and name, runs the loop until the
    // destructor quits it, then releases everything.
    void serve() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers callbacks to the context that is the thread's default at registration.
        // Without this push they would go to the global default context, which this loop does not
        // run.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&StatusWatcher::on_call, &StatusWatcher::on_get, nullptr, {}};
        guint object = 0, name = 0;
        if (bus && info) {
            // The object is exported before the name is requested, so a tray icon that reacts to
            // the name appearing already finds something to call.
            object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
            name = g_bus_own_name_on_connection(
                    bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                    [](GDBusConnection*, const gchar*, gpointer self) {
                        auto* w = static_cast<StatusWatcher*>(self);
                        std::lock_guard lock(w->mutex_);
                        w->owned_ = true;
                        w->ready_ = true;
                        w->ready_cv_.notify_all();
                    },
                    [](GDBusConnection*, const gchar*, gpointer self) {
                        // Called when the name is not obtained or is lost later. It wakes the
                        // constructor without setting owned_, so a name already taken does not
                        // cost the full 10 s wait.
                        auto* w = static_cast<StatusWatcher*>(self);
                        std::lock_guard lock(w->mutex_);
                        w->ready_ = true;
                        w->ready_cv_.notify_all();
                    },
                    this, nullptr);
        } else {
            // With no bus no name callback will come, so the constructor is released here.
            std::lock_guard lock(mutex_);
            ready_ = true;
            ready_cv_.notify_all();
        }
        g_main_loop_run(loop_);
        if (name) g_bus_unown_name(name);
        if (object) g_dbus_connection_unregister_object(bus, object);
        if (info) g_dbus_node_info_unref(info);
        if (bus) g_object_unref(bus);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Runs on the watcher's thread. Both methods get an empty reply, but only an item registration
    // is recorded; registering the same item twice gives two entries.
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* w = static_cast<StatusWatcher*>(self);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // An item names either its object path (on the caller's bus name) or a bus name.
            std::string path = service && service[0] == '/' ? service : "/StatusNotifierItem";
            // For example, "/org/app/Tray" from sender ":1.42" is kept as (":1.42",
            // "/org/app/Tray"), while "org.app.Item" is kept as ("org.app.Item",
            // "/StatusNotifierItem").
            std::string owner = service && service[0] == '/' ? sender : service;
            std::lock_guard lock(w->mutex_);
            w->items_.emplace_back(owner, path);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Reports a host as present, since tray libraries may show no icon without one. The
    // fall-through answers the one remaining property, the item list.
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                            gpointer self) {
        auto* w = static_cast<StatusWatcher*>(self);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        std::lock_guard lock(w->mutex_);
        // Name and path are joined without a separator, as the path starts with a slash:
        // ":1.42/StatusNotifierItem".
        for (const auto& [owner, path] : w->items_) g_variant_builder_add(&list, "s", (owner + path).c_str());
        return g_variant_builder_end(&list);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    // Set once the outcome is known, good or bad; guarded by mutex_ like owned_ and items_.
    bool ready_ = false;
    bool owned_ = false;
    std::vector<std::pair<std::string, std::string>> items_;
};

// A registered tray icon, read and clicked over the session bus.
class TrayItem {
public:
    // Takes a pair as items() returns it. If the session bus can't be reached, bus_ stays null and
    // every read comes back empty.
    TrayItem(std::string owner, std::string path) : owner_(std::move(owner)), path_(std::move(path)) {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    }
    ~TrayItem() {
        if (bus_) g_object_unref(bus_);
    }

    // For properties that hold a string; nullopt means the call failed, which differs from an
    // empty text.
    std::optional<std::string> text_property(const char* name) {
        GVariant* value = get(name);
        if (!value) return std::nullopt;
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return text;
    }

    // The labels and ids of the menu's top-level items, in order.
    std::vector<std::pair<int, std::string>> menu() {
        std::vector<std::pair<int, std::string>> out;
        const auto path = menu_path();
        if (!path) return out;
        const gchar* all_properties[] = {nullptr};
        // Asks for the layout from the root (id 0) at full depth (-1); the empty name list
        // requests all properties.
        GVariant* reply = g_dbus_connection_call_sync(bus_, owner_.c_str(), path->c_str(), "com.canonical.dbusmenu",
                                                      "GetLayout", g_variant_new("(ii^as)", 0, -1, all_properties),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return out;
        guint revision = 0;
        GVariant* layout = nullptr;
        g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // Each child arrives wrapped in a variant and must be unwrapped before its (id,
            // properties, children) fields can be read.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get_child(child, 0, "i", &id);
            props = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            // Entries without a label, such as separators, are skipped. The label points into
            // props, so it is copied into `out` before props is released.
            if (g_variant_lookup(props, "label", "&s", &label)) out.emplace_back(id, label);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return out;
    }

    // Clicks the item with this label, as a panel does; a failure says what
    // the menu showed or which call went unanswered.
    testing::AssertionResult click(const std::string& label) {
        const auto path = menu_path();
        if (!path) return testing::AssertionFailure() << "the tray item gave no menu";
        std::string shown;
        // Fetches the menu afresh, so the id is current; the first entry with the label wins.
        // Looking for "Quit" among "Open" and "Help" fails with both listed, and an unreadable
        // menu fails with nothing listed.
        for (const auto& [id, text] : menu()) {
            shown += " «" + text + "»";
            if (text != label) continue;
            GError* error = nullptr;
            GVariant* reply =
                    g_dbus_connection_call_sync(bus_, owner_.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
                                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (!reply) {
                auto failure = testing::AssertionFailure() << "the click went unanswered: " << error->message;
                g_error_free(error);
                return failure;
            }
            g_variant_unref(reply);
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "the menu has no «" << label << "»:" << shown;
    }

private:
    // Returns a reference the caller must release, or null when there is no bus, no answer within
    // 5 s, or an error reply.
    GVariant* get(const char* name) {
        if (!bus_) return nullptr;
        GVariant* reply =
                g_dbus_connection_call_sync(bus_, owner_.c_str(), path_.c_str(), "org.freedesktop.DBus.Properties",
                                            "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        // Unwraps the variant and takes a reference of its own, so the value outlives the reply.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    // The menu is a separate object on the same bus name; its path is asked for on each use and
    // never cached.
    std::optional<std::string> menu_path() {
        GVariant* value = get("Menu");
        if (!value) return std::nullopt;
        std::string path = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return path;
    }

    GDBusConnection* bus_ = nullptr;
    std::string owner_;
    std::string path_;
};

}  // namespace guitest
