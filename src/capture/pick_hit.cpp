/*
 * Decides what a pick would record at a given point and how each pick window draws it.
 * window_candidates turns the X stack into an ordered list of recordable windows and mere
 * obstacles, target_at takes the first entry under the point, and pick_prompt translates the
 * result into one monitor's coordinates. Nothing here keeps state, so the hover loop and the click
 * get the same answer for the same input.
 */
#include "capture/pick_hit.h"

#include <cmath>
#include <map>

#include "recwin/recordable.h"

namespace capture {
namespace {

// The 64-bit x and y keep x + w from wrapping. With x = 100 and w = 50 the columns 100 to 149 are
// inside and 150 is not.
bool holds(std::int64_t x, std::int64_t y, std::uint32_t w, std::uint32_t h, std::int64_t cx, std::int64_t cy) {
    return x <= cx && cx < x + w && y <= cy && cy < y + h;
}

// Rectangles that merely touch do not overlap: a window starting at x = 1920 is not drawn on a
// monitor covering 0 to 1919.
bool overlaps(const PickTarget& t, const PickHit& hit) {
    return t.x < std::int64_t{hit.x} + hit.w && hit.x < std::int64_t{t.x} + t.w && t.y < std::int64_t{hit.y} + hit.h &&
           hit.y < std::int64_t{t.y} + t.h;
}

nlohmann::json finite_or_null(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

Box box_of(const platform::XRect& r) { return {r.x, r.y, r.w, r.h}; }

}  // namespace

std::vector<WindowCandidate> window_candidates(const std::vector<platform::XWindowFacts>& stack,
                                               std::uint32_t own_pid) {
    std::map<std::uint64_t, const platform::XWindowFacts*> by_id;
    // Holds windows that are filtered out below as well, so a dialog can still be traced to an
    // owner that is not shown. The pointers stay valid because the stack is not changed here.
    for (const auto& w : stack) by_id[w.id] = &w;
    std::vector<WindowCandidate> candidates;
    for (const auto& w : stack) {
        const bool ours = w.pid == own_pid;
        // Our pick windows cover the monitors, so listing them would hide every other window from
        // the hit test.
        if (ours && w.title == kPickTitle) continue;
        if (!w.viewable || w.hidden || w.empty_input_shape || !w.rect || w.rect->w == 0 || w.rect->h == 0) continue;
        WindowCandidate candidate;
        candidate.hit = box_of(*w.rect);
        // A dialog stands for the window it belongs to.
        const platform::XWindowFacts* root = &w;
        // The limit of 16 steps ends a chain in which windows name each other as owner. An owner
        // missing from the stack leaves the last window found as the root.
        for (int depth = 0; depth < 16 && root->transient_for != 0; ++depth) {
            const auto owner = by_id.find(root->transient_for);
            if (owner == by_id.end()) break;
            root = owner->second;
        }
        const auto root_pid = root->pid.value_or(0);
        // A window that fails this test is still listed and blocks what lies below. For a 400×300
        // dialog of a 1600×900 window that passes, `hit` is the dialog's rectangle, while `frame`
        // and `window` are those of the owner.
        if (!ours && root_pid != 0 && root_pid != own_pid && recwin::is_recordable_window(*root)) {
            candidate.recordable = true;
            candidate.window = root->id;
            candidate.pid = root_pid;
            candidate.frame = root->rect ? box_of(*root->rect) : candidate.hit;
        }
        candidates.push_back(candidate);
    }
    return candidates;
}

std::optional<PickHit> target_at(bool screen, std::int32_t cx, std::int32_t cy,
                                 const std::vector<WindowCandidate>& candidates,
                                 const std::vector<screenrec::DxgiOutput>& outputs) {
    if (screen) {
        for (std::size_t n = 0; n < outputs.size(); ++n) {
            const auto& o = outputs[n];
            if (!holds(o.x, o.y, o.w, o.h, cx, cy)) continue;
            PickHit hit;
            // The number shown is the position in the list plus one; the id passed on is the
            // output's own index, which need not match it.
            hit.label = "Экран " + std::to_string(n + 1) + (o.primary ? " · основной" : "");
            hit.sub = std::to_string(o.w) + "×" + std::to_string(o.h);
            if (o.model && !o.model->empty()) hit.sub += " · " + *o.model;
            hit.is_screen = true;
            hit.id = o.index;
            hit.x = o.x, hit.y = o.y, hit.w = o.w, hit.h = o.h;
            return hit;
        }
        return std::nullopt;
    }
    for (const auto& c : candidates) {
        if (!holds(c.hit.x, c.hit.y, c.hit.w, c.hit.h, cx, cy)) continue;
        if (!c.recordable) return std::nullopt;
        PickHit hit;
        hit.id = c.pid;
        hit.window = c.window;
        hit.x = c.frame.x, hit.y = c.frame.y, hit.w = c.frame.w, hit.h = c.frame.h;
        return hit;
    }
    return std::nullopt;
}

nlohmann::json pick_prompt(const PickTarget& target, bool screen, const std::optional<PickHit>& hit) {
    // A window across two monitors is drawn on both, uncut. With x = 1800 and w = 400, the monitor
    // at 0 gets x = 1800 and the one at 1920 gets x = -120. Without an overlap rect stays null and
    // both texts are empty.
    const bool here = hit && overlaps(target, *hit);
    nlohmann::json rect;
    if (here)
        rect = {{"x", std::int64_t{hit->x} - target.x},
                {"y", std::int64_t{hit->y} - target.y},
                {"w", hit->w},
                {"h", hit->h}};
    return {{"kind", screen ? "screen" : "window"},
            {"hint", screen ? "Нажмите на экран для записи" : "Нажмите на окно для записи"},
            {"rect", rect},
            {"unit", finite_or_null(target.scale)},
            {"top", finite_or_null(target.top)},
            {"label", here ? hit->label : ""},
            {"sub", here ? hit->sub : ""}};
}

}  // namespace capture
