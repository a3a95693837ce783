#pragma once
// The product as a user starts it: `velmora` with its whole start-up (tray,
// hot keys, call detector, recovery, watched folder) on the test's display.
// Its pages are read as a screen reader reads them, through the desktop's
// accessibility bus, and driven by real pointer clicks through XTest.
#include <atspi/atspi.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_env.h"
#include "test_paths.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/gui_support.h"
#include "gui/x_windows.h"

#include <X11/keysym.h>

namespace guitest {

class RealProgram {
public:
    explicit RealProgram(const std::filesystem::path& root, std::vector<std::string> args = {})
        : out_(root / "velmora.out"), program_(with_exe(std::move(args)), root, out_) {
        atspi_init();
    }
    ~RealProgram() {
        if (program_.running()) {
            // Closed as a user closes it, so it ends its own way.
            (void)testsupport::run_process({"/usr/bin/wmctrl", "-c", "Velmora"});
            (void)program_.wait(std::chrono::seconds(10));
        }
        atspi_exit();
    }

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

    // Whether a name or a text on the program's pages holds `part` within `limit`.
    bool shows(const std::string& part, std::chrono::seconds limit = 60s) {
        return eventually(
                [&] {
                    return find([&](AtspiAccessible* a) { return contents(a).find(part) != std::string::npos; })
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
    static std::vector<std::string> with_exe(std::vector<std::string> args) {
        args.insert(args.begin(), VELMORA_EXE);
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
            Box box;
            if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
                if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                    box = {r->x, r->y, r->width, r->height};
                    g_free(r);
                }
                g_object_unref(c);
            }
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
};

}  // namespace guitest
