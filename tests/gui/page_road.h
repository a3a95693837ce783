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
    // holds), once the program shows it within `limit`.
    std::optional<Box> element(const std::string& role, const std::string& name, std::chrono::seconds limit = 60s) {
        std::optional<Box> where;
        (void)eventually(
                [&] {
                    where = find([&](AtspiAccessible* a) {
                        const auto named = name_of(a);
                        return role_of(a) == role && (named == name || named.rfind(name + " ", 0) == 0);
                    });
                    return where.has_value();
                },
                limit);
        return where;
    }

    // Clicks the middle of that element.
    bool click(const std::string& role, const std::string& name, std::chrono::seconds limit = 60s) {
        const auto where = element(role, name, limit);
        if (!where) return false;
        X().click(where->x + where->w / 2, where->y + where->h / 2);
        return true;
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

    // The screen box of the first shown element of the program `wanted` takes.
    std::optional<Box> find(const std::function<bool(AtspiAccessible*)>& wanted) {
        std::optional<Box> box;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps && !box; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            if (name_of(app) == "velmora") {
                // Pages change under the cache: each look reads them afresh.
                atspi_accessible_clear_cache(app);
                int budget = 6000;
                const int n = atspi_accessible_get_child_count(app, nullptr);
                for (int w = 0; w < n && !box; ++w) {
                    AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
                    if (!window) continue;
                    box = walk(window, wanted, budget);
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
