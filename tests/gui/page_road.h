#pragma once
// The product as a user starts it: `velmora` with its whole start-up (tray,
// hot keys, call detector, recovery, watched folder) on the test's display.
// Its pages are read as a screen reader reads them, through the desktop's
// accessibility bus, and driven by real pointer clicks through XTest.
#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_env.h"
#include "support/web_processes.h"
#include "test_paths.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/gui_support.h"
#include "gui/x_windows.h"

#include <X11/keysym.h>

namespace guitest {

class RealProgram {
public:
    // `exe`: the program's executable, or a link to it in a folder that
    // holds what the program looks for beside itself; `env` ("NAME=value")
    // is added to the environment the program inherits.
    explicit RealProgram(const std::filesystem::path& root, std::vector<std::string> args = {},
                         const std::filesystem::path& exe = VELMORA_EXE, const std::vector<std::string>& env = {})
        : out_(root / "velmora.out"), program_(with_exe(exe, std::move(args)), root, out_, env) {
        // Once a process: the bus library cannot be set up again after its end.
        static const bool bus_ready = [] {
            atspi_init();
            std::atexit([] { atspi_exit(); });
            return true;
        }();
        (void)bus_ready;
    }
    ~RealProgram() {
        if (page_) g_object_unref(page_);
        if (program_.running()) {
            // Ended as a session's end ends it, its own way: closing the
            // window only hides a program that stays in the tray.
            ::kill(program_.pid(), SIGTERM);
            (void)program_.wait(std::chrono::seconds(10));
        }
    }

    // When the main window came on the screen (the window manager lists it),
    // looked for every few milliseconds within `limit`, or first seen by a
    // click that looked for it.
    std::optional<std::chrono::steady_clock::time_point> window_shown(std::chrono::seconds limit = 60s) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (!main_window()) {
            if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
        // Looked at until the page's ground shows, however briefly it is light.
        for (const auto until = std::chrono::steady_clock::now() + 3s;
             !ground_seen_ && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(5ms);
            (void)main_window();
        }
        return window_seen_;
    }

    // Whether the main window showed as an empty white or near-white frame
    // before its page's dark ground.
    bool shown_light() const { return shown_light_; }

    std::string output() const { return testsupport::read_text(out_); }
    Background& process() { return program_; }

    // The screen box of the first shown element of this accessible role
    // whose name is `name` or begins with it (a row is named by all it
    // holds), once the program shows it within `limit`; only in its window
    // titled `window` when one is named.
    std::optional<Box> element(const std::string& role, const std::string& name, std::chrono::seconds limit = 60s,
                               const std::string& window = "") {
        std::optional<Box> where;
        (void)eventually(
                [&] {
                    where = look(role, name, window);
                    return where.has_value();
                },
                limit);
        return where;
    }

    // How long a click took to bring what it was for, and how much of that
    // the program's pages waited for a processor other programs held (the
    // run-queue delay of their processes' main threads, which a loaded
    // machine adds and the program does not).
    struct Answer {
        std::chrono::milliseconds shown{0};
        std::chrono::milliseconds waited{0};
        std::chrono::milliseconds own() const { return shown - std::min(waited, shown); }
    };

    // Clicks a shown element of `role` whose name is `name` or begins with
    // it, once it stands still in the main window, then times how long that
    // window's page takes to show an element of `shown_role` named `shown`
    // (or beginning so), within `limit`. Only the page's own process is asked
    // (one request a look: its shown elements of that role, in the page's
    // order), and the window's place comes from the display: a program whose
    // main loop stands still cannot hold the click back, which waits in the
    // display's queue as a user's would. The figure, the time of the look that
    // found the element, lies a few milliseconds past the moment it came up.
    // Nothing when either never came.
    std::optional<Answer> click_and_time(AtspiRole role, const std::string& name, AtspiRole shown_role,
                                         const std::string& shown, std::chrono::seconds limit = 60s) {
        std::optional<Box> last;
        int same = 0;
        const bool still = eventually(
                [&] {
                    const auto now = on_screen(role, name);
                    same = now && last && *now == *last ? same + 1 : 0;
                    last = now;
                    return same >= 2;
                },
                limit);
        if (!still) return std::nullopt;
        return time_click(last->x + last->w / 2, last->y + last->h / 2, shown_role, shown, limit);
    }

    // The same, clicked as soon as the page shows the element, as a user who
    // knows the window clicks what comes up.
    std::optional<Answer> click_at_once_and_time(AtspiRole role, const std::string& name, AtspiRole shown_role,
                                                 const std::string& shown, std::chrono::seconds limit = 60s) {
        std::optional<Box> box;
        for (const auto give_up = std::chrono::steady_clock::now() + limit; !(box = on_screen(role, name));) {
            if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
            std::this_thread::sleep_for(2ms);
        }
        return time_click(box->x + box->w / 2, box->y + box->h / 2, shown_role, shown, limit);
    }

    // Where that element stands within the main window, once it stands there.
    std::optional<Box> place_in_window(AtspiRole role, const std::string& name, std::chrono::seconds limit = 60s) {
        std::optional<Box> box;
        (void)eventually(
                [&] {
                    box = look_on_page(role, name);
                    return box.has_value();
                },
                limit);
        return box;
    }

    // The same, clicked at `place` of the main window at `moment`, or as
    // soon as the window is on the screen after it, whatever the page shows
    // by then: a user who knows where the button stands clicks it as soon as
    // the window comes.
    std::optional<Answer> click_place_and_time(const Box& place, std::chrono::steady_clock::time_point moment,
                                               AtspiRole shown_role, const std::string& shown,
                                               std::chrono::seconds limit = 60s) {
        std::this_thread::sleep_until(moment);
        Window window = 0;
        for (const auto give_up = std::chrono::steady_clock::now() + limit; !(window = main_window());) {
            if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
            std::this_thread::sleep_for(2ms);
        }
        const Box origin = X().box(window);
        return time_click(origin.x + place.x + place.w / 2, origin.y + place.y + place.h / 2, shown_role, shown, limit);
    }

    // How long the main window's page takes, once `act` has run, until
    // `done` holds (looked at every few milliseconds, within `limit`), and
    // how much of that the threads the answer goes through, the program's
    // main thread and its pages' main threads, waited for a processor: a
    // moment any of them waited counts once. Nothing when `done` never held.
    std::optional<Answer> time_until(const std::function<void()>& act, const std::function<bool()>& done,
                                     std::chrono::seconds limit = 60s) {
        using std::chrono::duration;
        using std::chrono::milliseconds;
        std::vector<pid_t> path = testsupport::web_processes(program_.pid());
        path.push_back(program_.pid());
        std::vector<std::chrono::nanoseconds> waited;
        for (const pid_t p : path) waited.push_back(testsupport::main_thread_times(p).waited);
        act();
        const auto acted = std::chrono::steady_clock::now();
        const auto since = [&] {
            return duration<double, std::milli>(std::chrono::steady_clock::now() - acted).count();
        };
        // The kernel adds a wait once the thread runs again: a wait seen at a
        // look ended there and began as long before.
        std::vector<std::pair<double, double>> waits;
        const auto look = [&] {
            const double now = since();
            for (std::size_t i = 0; i < path.size(); ++i) {
                const auto total = testsupport::main_thread_times(path[i]).waited;
                if (total > waited[i])
                    waits.emplace_back(now - duration<double, std::milli>(total - waited[i]).count(), now);
                waited[i] = std::max(total, waited[i]);
            }
        };
        while (!done()) {
            if (std::chrono::steady_clock::now() - acted > limit) return std::nullopt;
            look();
            std::this_thread::sleep_for(2ms);
        }
        const double shown = since();
        look();
        return Answer{milliseconds(static_cast<long long>(shown)),
                      milliseconds(static_cast<long long>(testsupport::covered_ms(std::move(waits), 0, shown)))};
    }

    // Whether the main window's page shows an element of `role` whose name
    // is `name` or begins with it, asking the page's own process alone.
    bool page_shows(AtspiRole role, const std::string& name) { return look_on_page(role, name).has_value(); }

    // Clicks the middle of that element once it stands still and takes
    // input: a row still sliding in, or a window the window manager is still
    // placing, would take the click somewhere else, and a disabled button
    // would drop it.
    bool click(const std::string& role, const std::string& name, std::chrono::seconds limit = 60s,
               const std::string& window = "") {
        std::optional<Box> last;
        int same = 0;
        const bool still = eventually(
                [&] {
                    const auto now = look(role, name, window, true);
                    same = now && last && *now == *last ? same + 1 : 0;
                    last = now;
                    return same >= 2;
                },
                limit);
        if (!still) return false;
        X().click(last->x + last->w / 2, last->y + last->h / 2);
        return true;
    }

    // The whole name of that element (a row's or a clock's changes as it goes), once shown within `limit`.
    std::optional<std::string> name(const std::string& role, const std::string& name, std::chrono::seconds limit = 60s,
                                    const std::string& window = "") {
        std::optional<std::string> named;
        (void)eventually(
                [&] {
                    (void)find(
                            [&](AtspiAccessible* a) {
                                auto whole = name_of(a);
                                if (role_of(a) != role || (whole != name && whole.rfind(name + " ", 0) != 0))
                                    return false;
                                named = std::move(whole);
                                return true;
                            },
                            window);
                    return named.has_value();
                },
                limit);
        return named;
    }

    // The value of that element (a slider's place), once shown within `limit`.
    std::optional<double> value(const std::string& role, const std::string& name, std::chrono::seconds limit = 60s) {
        std::optional<double> read;
        (void)eventually(
                [&] {
                    (void)find([&](AtspiAccessible* a) {
                        if (role_of(a) != role || name_of(a) != name) return false;
                        AtspiValue* v = atspi_accessible_get_value_iface(a);
                        if (!v) return false;
                        read = atspi_value_get_current_value(v, nullptr);
                        g_object_unref(v);
                        return true;
                    });
                    return read.has_value();
                },
                limit);
        return read;
    }

    // The text of the element a page marks as the current one of its kind
    // (the transcript's line under the playhead), once one is within `limit`.
    std::optional<std::string> current(std::chrono::seconds limit = 60s) {
        std::optional<std::string> text;
        (void)eventually(
                [&] {
                    (void)find([&](AtspiAccessible* a) {
                        GHashTable* attributes = atspi_accessible_get_attributes(a, nullptr);
                        const auto* value =
                                attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "current"))
                                           : nullptr;
                        const bool marked = value && std::string(value) != "false";
                        if (attributes) g_hash_table_unref(attributes);
                        if (marked) text = contents(a);
                        return marked;
                    });
                    return text.has_value();
                },
                limit);
        return text;
    }

    // The value text of the first shown element of that role and name (a
    // slider's, as the page words it), when one is shown now.
    std::optional<std::string> value_text(const std::string& role, const std::string& name) {
        std::optional<std::string> text;
        (void)find([&](AtspiAccessible* a) {
            if (role_of(a) != role || name_of(a) != name) return false;
            if (AtspiValue* value = atspi_accessible_get_value_iface(a)) {
                text = take(atspi_value_get_text(value, nullptr));
                g_object_unref(value);
            }
            // Where the bus has no value text, the page's words stand among the attributes.
            if (text.value_or("").empty()) {
                if (GHashTable* attributes = atspi_accessible_get_attributes(a, nullptr)) {
                    if (const auto* said = static_cast<const char*>(g_hash_table_lookup(attributes, "valuetext")))
                        text = said;
                    g_hash_table_unref(attributes);
                }
            }
            return text.has_value();
        });
        return text;
    }

    // The screen boxes of every element of that role whose name is `name` or
    // begins with it that the program shows now.
    std::vector<Box> all(const std::string& role, const std::string& name) {
        std::vector<Box> boxes;
        (void)find([&](AtspiAccessible* a) {
            const auto whole = name_of(a);
            if (role_of(a) != role || (whole != name && whole.rfind(name + " ", 0) != 0)) return false;
            if (const auto box = extents(a, ATSPI_COORD_TYPE_SCREEN); box && box->w > 0 && box->h > 0)
                boxes.push_back(*box);
            return false;
        });
        return boxes;
    }

    // Whether that element is gone from the program's pages within `limit`.
    bool gone(const std::string& role, const std::string& name, std::chrono::seconds limit = 60s,
              const std::string& window = "") {
        return eventually([&] { return !look(role, name, window); }, limit);
    }

    // Types plain Latin letters, digits and spaces as keys on the keyboard.
    static void type(const std::string& text) {
        const X x;
        for (const char c : text) {
            const bool upper = c >= 'A' && c <= 'Z';
            const KeySym key = c == ' ' ? XK_space : upper ? XK_a + (c - 'A') : static_cast<KeySym>(c);
            x.press(upper ? std::vector<KeySym>{XK_Shift_L} : std::vector<KeySym>{}, key);
        }
    }

    // Whether a name or a text on the program's pages holds `part` within
    // `limit`; only in its window titled `window` when one is named.
    bool shows(const std::string& part, std::chrono::seconds limit = 60s, const std::string& window = "") {
        return eventually(
                [&] {
                    return find([&](AtspiAccessible* a) { return contents(a).find(part) != std::string::npos; }, window)
                            .has_value();
                },
                limit);
    }

    // All the names and texts on the program's pages, for a failure's message.
    std::string everything() {
        std::string all;
        (void)find([&](AtspiAccessible* a) {
            if (const auto c = contents(a); !c.empty()) all += role_of(a) + " «" + c + "»\n";
            return false;
        });
        return all;
    }

private:
    // The main window once on the screen; the first time it is seen is
    // kept, and until the page's ground shows, whether it was a light frame.
    Window main_window() {
        const X x;
        const Window window = x.find("Velmora");
        if (window && !window_seen_) window_seen_ = std::chrono::steady_clock::now();
        if (window && !ground_seen_ && guitest::viewable(x, window)) {
            if (x.light_across(x.box(window)))
                shown_light_ = true;
            else
                ground_seen_ = true;
        }
        return window;
    }

    // The screen box of that element of the main window's page.
    std::optional<Box> on_screen(AtspiRole role, const std::string& name) {
        const X x;
        const Window window = main_window();
        const auto box = window ? look_on_page(role, name) : std::nullopt;
        if (!box) return std::nullopt;
        const Box origin = x.box(window);
        return Box{origin.x + box->x, origin.y + box->y, box->w, box->h};
    }

    // Clicks the screen at `x`, `y` and times how long the main window's
    // page takes to show that element, with its processes' waits for a
    // processor; the page is looked for anew while it is not there yet.
    std::optional<Answer> time_click(int x, int y, AtspiRole shown_role, const std::string& shown,
                                     std::chrono::seconds limit) {
        return time_until([&] { X().click(x, y); }, [&] { return look_on_page(shown_role, shown).has_value(); }, limit);
    }

    static std::vector<std::string> with_exe(const std::filesystem::path& exe, std::vector<std::string> args) {
        args.insert(args.begin(), exe.string());
        return args;
    }
    static std::string take(gchar* owned) {
        std::string out = owned ? owned : "";
        g_free(owned);
        return out;
    }
    static std::string role_of(AtspiAccessible* a) { return take(atspi_accessible_get_role_name(a, nullptr)); }
    static std::string name_of(AtspiAccessible* a) { return take(atspi_accessible_get_name(a, nullptr)); }
    static std::string contents(AtspiAccessible* a) {
        std::string text = name_of(a);
        if (AtspiText* t = atspi_accessible_get_text_iface(a)) {
            const int n = atspi_text_get_character_count(t, nullptr);
            if (n > 0) text += (text.empty() ? "" : " ") + take(atspi_text_get_text(t, 0, n, nullptr));
            g_object_unref(t);
        }
        return text;
    }

    // `usable`: only an element that takes input (a disabled button shows
    // before the page has what it works on).
    std::optional<Box> look(const std::string& role, const std::string& name, const std::string& window,
                            bool usable = false) {
        return find(
                [&](AtspiAccessible* a) {
                    const auto named = name_of(a);
                    if (role_of(a) != role || (named != name && named.rfind(name + " ", 0) != 0)) return false;
                    if (!usable) return true;
                    AtspiStateSet* states = atspi_accessible_get_state_set(a);
                    const bool enabled = states && atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
                    if (states) g_object_unref(states);
                    return enabled;
                },
                window);
    }

    // The box within the main window of the first shown element of `role`
    // on its page whose name is `name` or begins with it, asked of the page's
    // process alone.
    std::optional<Box> box_on_page(AtspiRole role, const std::string& name) {
        AtspiCollection* collection = atspi_accessible_get_collection_iface(page_);
        if (!collection) return std::nullopt;
        AtspiStateSet* showing = atspi_state_set_new(nullptr);
        atspi_state_set_add(showing, ATSPI_STATE_SHOWING);
        GArray* roles = g_array_new(FALSE, FALSE, sizeof(gint));
        const gint wanted = role;
        g_array_append_val(roles, wanted);
        AtspiMatchRule* rule =
                atspi_match_rule_new(showing, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, roles,
                                     ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
        atspi_accessible_clear_cache(page_);
        GArray* shown =
                atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, nullptr);
        std::optional<Box> box;
        for (guint i = 0; shown && i < shown->len; ++i) {
            AtspiAccessible* a = g_array_index(shown, AtspiAccessible*, i);
            const auto named = box ? std::string() : name_of(a);
            if (!box && (named == name || named.rfind(name + " ", 0) == 0))
                box = extents(a, ATSPI_COORD_TYPE_WINDOW).value_or(Box{});
            g_object_unref(a);
        }
        if (shown) g_array_free(shown, TRUE);
        g_object_unref(rule);
        g_array_free(roles, TRUE);
        g_object_unref(showing);
        g_object_unref(collection);
        if (box && (box->w <= 0 || box->h <= 0)) return std::nullopt;
        return box;
    }

    static std::optional<Box> extents(AtspiAccessible* a, AtspiCoordType type) {
        std::optional<Box> box;
        if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
            if (AtspiRect* r = atspi_component_get_extents(c, type, nullptr)) {
                box = Box{r->x, r->y, r->width, r->height};
                g_free(r);
            }
            g_object_unref(c);
        }
        return box;
    }

    // The page shown in the program's window titled `window` (a reference
    // of the caller's), once there.
    // The element's box on the main window's page. The page found first may
    // be the empty one the window starts with, or one that died and was
    // reloaded: while the element is missing, the page is found anew every
    // tenth of a second (finding it walks the program's whole tree).
    std::optional<Box> look_on_page(AtspiRole role, const std::string& name) {
        const auto now = std::chrono::steady_clock::now();
        if (!page_) {
            page_ = document("Velmora");
            page_found_ = now;
        }
        auto box = page_ ? box_on_page(role, name) : std::nullopt;
        if (!box && page_ && now - page_found_ > 100ms) {
            g_object_unref(page_);
            page_ = nullptr;
        }
        return box;
    }

    AtspiAccessible* document(const std::string& window) {
        AtspiAccessible* page = nullptr;
        (void)find(
                [&](AtspiAccessible* a) {
                    if (page || atspi_accessible_get_role(a, nullptr) != ATSPI_ROLE_DOCUMENT_WEB) return false;
                    page = static_cast<AtspiAccessible*>(g_object_ref(a));
                    return true;
                },
                window);
        return page;
    }

    // The screen box of the first shown element of the program `wanted`
    // takes, in its window titled `only` when one is named.
    std::optional<Box> find(const std::function<bool(AtspiAccessible*)>& wanted, const std::string& only = "") {
        std::optional<Box> box;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps && !box; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            // Known by its process: reading the names of the desktop's other
            // programs leaves them in the bus library's cache past its end.
            if (atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(program_.pid())) {
                // Pages change under the cache: each look reads them afresh.
                atspi_accessible_clear_cache(app);
                int budget = 6000;
                const int n = atspi_accessible_get_child_count(app, nullptr);
                for (int w = 0; w < n && !box; ++w) {
                    AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
                    if (!window) continue;
                    if (only.empty() || name_of(window) == only) box = walk(window, wanted, budget);
                    g_object_unref(window);
                }
            }
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return box;
    }
    static std::optional<Box> walk(AtspiAccessible* a, const std::function<bool(AtspiAccessible*)>& wanted,
                                   int& budget) {
        if (--budget < 0) return std::nullopt;
        AtspiStateSet* states = atspi_accessible_get_state_set(a);
        const bool shown = !states || atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        if (states) g_object_unref(states);
        // Containers of the toolkit may not say they show; what matches must.
        if (shown && wanted(a)) {
            const Box box = extents(a, ATSPI_COORD_TYPE_SCREEN).value_or(Box{});
            if (box.w > 0 && box.h > 0) return box;
        }
        const int n = atspi_accessible_get_child_count(a, nullptr);
        for (int i = 0; i < n; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
            if (!child) continue;
            auto found = walk(child, wanted, budget);
            g_object_unref(child);
            if (found) return found;
        }
        return std::nullopt;
    }

    std::filesystem::path out_;
    Background program_;
    AtspiAccessible* page_ = nullptr;  // the main window's page, once found
    std::chrono::steady_clock::time_point page_found_;
    std::optional<std::chrono::steady_clock::time_point> window_seen_;
    bool shown_light_ = false;
    bool ground_seen_ = false;
};

}  // namespace guitest
