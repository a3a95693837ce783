#include "regionframe/unfilmed.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "platform/gui.h"
#include "regionframe/frame.h"
#include "regionframe/state.h"

namespace regionframe {
namespace {

using namespace std::chrono_literals;

// Asked corners kept at most: the window manager has long reached older ones.
constexpr std::size_t kAskedKept = 64;
// While the window manager lags, the line is cut again this often, this many times.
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

struct Placement {
    std::mutex lock;
    std::optional<lib::ScreenRect> owed;  // a placement for whoever places next
    std::optional<lib::ScreenRect> last;  // where the frame was last put
    std::vector<Corner> asked;            // corners the window manager may still move it to
    int catch_ups = 0;
};
Placement& placement() {
    static Placement p;
    return p;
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

std::optional<lib::ScreenRect> take_owed() {
    std::lock_guard lock(placement().lock);
    return std::exchange(placement().owed, std::nullopt);
}

bool owed() {
    std::lock_guard lock(placement().lock);
    return placement().owed.has_value();
}

void catch_up_later() {
    platform::gui_post_after(kCatchUp, [] {
        if (auto* app = lib::installed_app()) lib::with_installed_app(*app, [app] { reshape_frame(*app); });
    });
}

// The corners the frame may stand at once `bounds` is asked, given where it
// stands now (nothing when that cannot be read).
std::vector<Corner> corners_after(const lib::ScreenRect& bounds, const std::optional<Corner>& now) {
    std::lock_guard lock(placement().lock);
    auto& p = placement();
    p.last = bounds;
    p.asked.push_back({bounds.x, bounds.y});
    if (p.asked.size() > kAskedKept) p.asked.erase(p.asked.begin());
    if (!now) return p.asked;
    // The window manager moves the frame in the order asked: corners asked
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
    return corners;
}

bool lagging(std::size_t corners) {
    std::lock_guard lock(placement().lock);
    auto& p = placement();
    if (corners <= 1) {
        p.catch_ups = 0;
        return false;
    }
    return p.catch_ups++ < kCatchUps;
}

void apply(lib::App& app, const lib::ScreenRect& bounds) {
    if (!app.has_window(kFrameLabel)) return;
    std::optional<Corner> now;
    if (const auto at = app.window_bounds(kFrameLabel)) now = Corner{at->x, at->y};
    const auto corners = corners_after(bounds, now);
    auto filmed = filmed_areas();
    if (const auto region = region_state())
        filmed.push_back({region->x, region->y, static_cast<int>(region->w), static_cast<int>(region->h)});
    (void)app.set_visible_shape(kFrameLabel, line_outside(bounds.w, bounds.h, corners, filmed));
    (void)app.set_window_bounds(kFrameLabel, bounds);
    if (lagging(corners.size())) catch_up_later();
}

void filmed_changed() {
    platform::gui_post([] {
        if (auto* app = lib::installed_app()) lib::with_installed_app(*app, [app] { reshape_frame(*app); });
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

std::vector<lib::ScreenRect> line_outside(int width, int height, const std::vector<Corner>& corners,
                                          const std::vector<lib::ScreenRect>& filmed) {
    std::vector<lib::ScreenRect> pieces{{0, 0, width, kLine},
                                        {0, height - kLine, width, kLine},
                                        {0, kLine, kLine, height - 2 * kLine},
                                        {width - kLine, kLine, kLine, height - 2 * kLine}};
    for (const auto& [x, y] : corners) {
        for (const auto& area : filmed) {
            const lib::ScreenRect cut{area.x - x, area.y - y, area.w, area.h};
            std::vector<lib::ScreenRect> left;
            for (const auto& piece : pieces) subtract(piece, cut, left);
            pieces.swap(left);
        }
    }
    return pieces;
}

void place_frame(lib::App& app, const lib::ScreenRect& bounds) {
    {
        std::lock_guard lock(placement().lock);
        placement().owed = bounds;
    }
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
        while (const auto next = take_owed()) apply(app, *next);
        one.unlock();
        if (!owed()) return;
    }
}

void reshape_frame(lib::App& app) {
    std::optional<lib::ScreenRect> last;
    {
        std::lock_guard lock(placement().lock);
        last = placement().last;
    }
    if (last) place_frame(app, *last);
}

void forget_frame() {
    std::lock_guard lock(placement().lock);
    auto& p = placement();
    p.owed.reset();
    p.last.reset();
    p.asked.clear();
    p.catch_ups = 0;
}

}  // namespace regionframe
