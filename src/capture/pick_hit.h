#pragma once
// What lies under the mouse during a pick: the hit test over the monitors or
// the windows of other programs, and the view each pick window gets of it.
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/pick_state.h"
#include "platform/screens.h"
#include "screenrec/outputs.h"

namespace capture {

struct Box {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
};

// One shown top-level window, top first.
struct WindowCandidate {
    bool recordable = false;   // false: it only hides what lies below
    std::uint64_t window = 0;  // recordable only: the window to record
    std::uint32_t pid = 0;
    Box hit;    // where the mouse must be
    Box frame;  // recordable only: what is framed
};

// The title of the program's own pick windows, which are left out of the list.
inline constexpr const char* kPickTitle = "Выбор для записи";

// The windows under which the mouse may be, top first: our pick windows, unmapped,
// iconified and click-through windows left out; our own other windows hide what
// is below; a dialog frames the window it belongs to.
std::vector<WindowCandidate> window_candidates(const std::vector<platform::XWindowFacts>& stack, std::uint32_t own_pid);

// Screen: the first output holding the point ("Экран n[ · основной]", "w×h[ · model]").
// Window: the first candidate holding the point decides; a window that cannot be
// recorded hides what is below. Right and bottom edges excluded.
std::optional<PickHit> target_at(bool screen, std::int32_t cx, std::int32_t cy,
                                 const std::vector<WindowCandidate>& candidates,
                                 const std::vector<screenrec::DxgiOutput>& outputs);

// The view of one pick window: the hit relative to its monitor when it overlaps it.
nlohmann::json pick_prompt(const PickTarget& target, bool screen, const std::optional<PickHit>& hit);

}  // namespace capture
