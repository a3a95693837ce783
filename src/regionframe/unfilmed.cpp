#include "regionframe/unfilmed.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gui.h"
#include "regionframe/frame.h"
#include "regionframe/state.h"

namespace regionframe {
namespace {

using namespace std::chrono_literals;

// Asked corners kept at most: the window manager has long reached older ones.
constexpr std::size_t kAskedKept = 64;
// While the window manager lags, the windows are cut again this often, this many times.
constexpr auto kCatchUp = 60ms;
constexpr int kCatchUps = 50;

struct Filming {
    std::mutex lock;
    std::map<std::uint64_t, lib::ScreenRect> areas;
    std::uint64_t next = 1;
};
Filming& filming() {
    static Filming f;
    return f;
}

// A placement for whoever places next; `move` unless only its cut is new.
struct Owed {
    lib::ScreenRect bounds;
    bool move = true;
};
// One window's placements.
struct Placement {
    std::optional<Owed> owed;
    std::optional<lib::ScreenRect> last;  // where the window was last put
    std::vector<lib::ScreenRect> drawn;   // what of it is drawn there
    std::vector<Corner> asked;            // corners the window manager may still move it to
    std::optional<Corner> stands;         // where X last said it stands
    std::vector<lib::ScreenRect> shape;   // what of it was last shown (empty: the whole window)
    int clearance = 0;                    // pixels kept off an old place's grab, and off all while held
    bool held = false;                    // dragged by the program
    int catch_ups = 0;
};
struct Placements {
    std::mutex lock;
    std::map<std::string, Placement, std::less<>> windows;
};
// Never destroyed: a pill's late redraw runs on its own thread and may come
// while the process's statics are being torn down at exit.
Placements& placements() {
    static auto* p = new Placements;
    return *p;
}

// One placement at a time: its cut holds only for the corners it saw.
std::mutex g_placing;

// The parts of `piece` outside `cut`, appended to `out`.
void subtract(const lib::ScreenRect& piece, const lib::ScreenRect& cut, std::vector<lib::ScreenRect>& out) {
    const int left = std::max(piece.x, cut.x), right = std::min(piece.x + piece.w, cut.x + cut.w);
    const int top = std::max(piece.y, cut.y), bottom = std::min(piece.y + piece.h, cut.y + cut.h);
    if (left >= right || top >= bottom) {
        out.push_back(piece);
        return;
    }
    const auto keep = [&out](int x, int y, int w, int h) {
        if (w > 0 && h > 0) out.push_back({x, y, w, h});
    };
    keep(piece.x, piece.y, piece.w, top - piece.y);
    keep(piece.x, bottom, piece.w, piece.y + piece.h - bottom);
    keep(piece.x, top, left - piece.x, bottom - top);
    keep(right, top, piece.x + piece.w - right, bottom - top);
}

// A placement owed to some window, and which.
std::optional<std::pair<std::string, Owed>> take_owed() {
    std::lock_guard lock(placements().lock);
    for (auto& [label, p] : placements().windows)
        if (p.owed) return std::pair{label, *std::exchange(p.owed, std::nullopt)};
    return std::nullopt;
}

bool owed() {
    std::lock_guard lock(placements().lock);
    return std::any_of(placements().windows.begin(), placements().windows.end(),
                       [](const auto& window) { return window.second.owed.has_value(); });
}

void catch_up_later() {
    platform::gui_post_after(kCatchUp, [] {
        if (auto* app = lib::installed_app()) lib::with_installed_app(*app, [app] { reshape_unfilmed(*app); });
    });
}

// The corners the window may stand at once `bounds` is asked, given where
// it stands now (nothing when that cannot be read), and what is drawn of it.
std::pair<std::vector<Corner>, std::vector<lib::ScreenRect>> corners_after(const std::string& label,
                                                                           const lib::ScreenRect& bounds,
                                                                           const std::optional<Corner>& now) {
    std::lock_guard lock(placements().lock);
    auto& p = placements().windows[label];
    p.last = bounds;
    p.asked.push_back({bounds.x, bounds.y});
    if (p.asked.size() > kAskedKept) p.asked.erase(p.asked.begin());
    if (!now) return {p.asked, p.drawn};
    // The window manager moves the window in the order asked: corners asked
    // before the one it stands at are behind it. A scaled desktop places it
    // to its own pixel, a pixel off the one asked.
    const auto reached = [&now](const Corner& c) {
        return std::abs(c.first - now->first) <= 1 && std::abs(c.second - now->second) <= 1;
    };
    if (const auto at = std::find_if(p.asked.rbegin(), p.asked.rend(), reached); at != p.asked.rend())
        p.asked.erase(p.asked.begin(), at.base());
    std::vector<Corner> corners{*now};
    for (const auto& c : p.asked)
        if (std::find(corners.begin(), corners.end(), c) == corners.end()) corners.push_back(c);
    return {corners, p.drawn};
}

bool lagging(const std::string& label, std::size_t corners) {
    std::lock_guard lock(placements().lock);
    auto& p = placements().windows[label];
    if (corners <= 1) {
        p.catch_ups = 0;
        return false;
    }
    return p.catch_ups++ < kCatchUps;
}

// Only around a recorded region is anything of ours kept out of the
// picture: a whole monitor recorded would leave the pill nowhere to show.
// A region's grab is cut until its process has ended, not only while the
// region is recorded: at the stop the region is let go and the pill takes
// its stop size while the last frames are still being grabbed.
// Areas are widened by the window's clearance where it asks for one: the
// grab of a place left for another, and every grab while the window is held.
// The region's own grab lies inside it (its sides made even): not widened.
std::vector<lib::ScreenRect> filmed_now(const std::string& label) {
    const auto region = region_state();
    auto filmed = filmed_areas();
    std::optional<lib::ScreenRect> recorded;
    if (region) {
        recorded = lib::ScreenRect{region->x, region->y, static_cast<int>(region->w), static_cast<int>(region->h)};
        filmed.push_back(*recorded);
    }
    std::lock_guard lock(placements().lock);
    const auto& p = placements().windows[label];
    const auto left_behind = [&recorded](const lib::ScreenRect& area) {
        return recorded && (area.x < recorded->x || area.y < recorded->y ||
                            area.x + area.w > recorded->x + recorded->w || area.y + area.h > recorded->y + recorded->h);
    };
    for (auto& area : filmed)
        if (p.held || left_behind(area))
            area = {area.x - p.clearance, area.y - p.clearance, area.w + 2 * p.clearance, area.h + 2 * p.clearance};
    return filmed;
}

void apply(lib::App& app, const std::string& label, const lib::ScreenRect& bounds, bool move) {
    if (!app.has_window(label)) return;
    // The shell answers with the place asked for a while; X's own word on
    // where the window stands comes with its moves.
    std::optional<Corner> now;
    {
        std::lock_guard lock(placements().lock);
        now = placements().windows[label].stands;
    }
    if (!now)
        if (const auto at = app.window_bounds(label)) now = Corner{at->x, at->y};
    const auto [corners, drawn] = corners_after(label, bounds, now);
    const auto cut = outside_filmed(drawn, corners, filmed_now(label));
    // A window drawn whole takes no shape at all; one cut away whole keeps a
    // pixel outside itself, as no shape would be the whole window.
    const bool whole = cut.size() == 1 && cut[0] == lib::ScreenRect{0, 0, bounds.w, bounds.h};
    const std::vector<lib::ScreenRect> nothing{{-1, -1, 1, 1}};
    const auto shape = whole ? std::vector<lib::ScreenRect>{} : cut.empty() ? nothing : cut;
    {
        std::lock_guard lock(placements().lock);
        placements().windows[label].shape = shape;
    }
    (void)app.set_visible_shape(label, shape);
    if (move) (void)app.set_window_bounds(label, bounds);
    if (lagging(label, corners.size())) catch_up_later();
}

// Takes up the placements owed, unless one is under way elsewhere on the event loop.
void place_owed(lib::App& app) {
    const bool event_loop = platform::on_gui_thread();
    for (;;) {
        std::unique_lock one(g_placing, std::defer_lock);
        // The event loop never waits here: the placement under way may be
        // waiting for it.
        if (event_loop) {
            if (!one.try_lock()) return;
        } else {
            one.lock();
        }
        while (const auto next = take_owed()) apply(app, next->first, next->second.bounds, next->second.move);
        one.unlock();
        if (!owed()) return;
    }
}

void filmed_changed() {
    platform::gui_post([] {
        if (auto* app = lib::installed_app()) lib::with_installed_app(*app, [app] { reshape_unfilmed(*app); });
    });
}

}  // namespace

FilmedArea::FilmedArea(const lib::ScreenRect& area) {
    {
        std::lock_guard lock(filming().lock);
        id_ = filming().next++;
        filming().areas[id_] = area;
    }
    filmed_changed();
}

FilmedArea& FilmedArea::operator=(FilmedArea&& other) noexcept {
    if (this != &other) {
        end();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void FilmedArea::end() {
    if (!id_) return;
    {
        std::lock_guard lock(filming().lock);
        filming().areas.erase(std::exchange(id_, 0));
    }
    filmed_changed();
}

std::vector<lib::ScreenRect> filmed_areas() {
    std::lock_guard lock(filming().lock);
    std::vector<lib::ScreenRect> areas;
    for (const auto& [id, area] : filming().areas) areas.push_back(area);
    return areas;
}

std::vector<lib::ScreenRect> outside_filmed(std::vector<lib::ScreenRect> drawn, const std::vector<Corner>& corners,
                                            const std::vector<lib::ScreenRect>& filmed) {
    for (const auto& [x, y] : corners) {
        for (const auto& area : filmed) {
            const lib::ScreenRect cut{area.x - x, area.y - y, area.w, area.h};
            std::vector<lib::ScreenRect> left;
            for (const auto& piece : drawn) subtract(piece, cut, left);
            drawn.swap(left);
        }
    }
    return drawn;
}

std::vector<lib::ScreenRect> line_outside(int width, int height, const std::vector<Corner>& corners,
                                          const std::vector<lib::ScreenRect>& filmed) {
    return outside_filmed({{0, 0, width, kLine},
                           {0, height - kLine, width, kLine},
                           {0, kLine, kLine, height - 2 * kLine},
                           {width - kLine, kLine, kLine, height - 2 * kLine}},
                          corners, filmed);
}

void place_unfilmed(lib::App& app, const std::string& label, const lib::ScreenRect& bounds,
                    std::vector<lib::ScreenRect> drawn, int clearance) {
    {
        std::lock_guard lock(placements().lock);
        auto& p = placements().windows[label];
        p.owed = Owed{bounds, true};
        p.drawn = std::move(drawn);
        p.clearance = clearance;
    }
    place_owed(app);
}

void redraw_unfilmed(lib::App& app, const std::string& label, std::vector<lib::ScreenRect> drawn) {
    {
        std::lock_guard lock(placements().lock);
        auto& p = placements().windows[label];
        if (!p.last) return;
        if (!p.owed) p.owed = Owed{*p.last, false};
        p.drawn = std::move(drawn);
    }
    place_owed(app);
}

void place_frame(lib::App& app, const lib::ScreenRect& bounds) {
    place_unfilmed(app, kFrameLabel, bounds, line_outside(bounds.w, bounds.h, {}, {}));
}

void reshape_unfilmed(lib::App& app) {
    {
        std::lock_guard lock(placements().lock);
        for (auto& [label, p] : placements().windows)
            if (p.last && !p.owed) p.owed = Owed{*p.last, false};
    }
    place_owed(app);
}

void window_stands(lib::App& app, const std::string& label, int x, int y) {
    {
        std::lock_guard lock(placements().lock);
        const auto found = placements().windows.find(label);
        if (found == placements().windows.end()) return;
        auto& p = found->second;
        p.stands = Corner{x, y};
        // Cut anew once it has reached a place asked: no longer for the old one.
        if (p.asked.size() < 2 || !p.last || p.owed) return;
        p.owed = Owed{*p.last, false};
    }
    place_owed(app);
}

std::vector<lib::ScreenRect> unfilmed_shape(const std::string& label) {
    std::lock_guard lock(placements().lock);
    const auto found = placements().windows.find(label);
    return found == placements().windows.end() ? std::vector<lib::ScreenRect>{} : found->second.shape;
}

void hold_unfilmed(const std::string& label, bool held) {
    std::lock_guard lock(placements().lock);
    placements().windows[label].held = held;
}

void forget_unfilmed(const std::string& label) {
    std::lock_guard lock(placements().lock);
    placements().windows.erase(label);
}

}  // namespace regionframe
