#pragma once
// The call pill's window: what it is to do once a countdown shown in it ends,
// and putting it away.
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "lib/app.h"

namespace calls {

struct PillCountdownOnly {};  // not kept when the countdown ends
struct PillKeepAt {
    lib::ScreenRect bounds;  // where it was before the countdown took it
};
struct PillOpenWith {
    std::uint8_t view = 1;  // placement of the pill opened at the countdown's end
};
using PillPending = std::variant<PillCountdownOnly, PillKeepAt, PillOpenWith>;

// Set while a countdown shows in the pill, from its start until its end or
// the start of the recording; nothing otherwise.
struct PillPendingState {
    std::mutex lock;
    std::optional<PillPending> value;
};
PillPendingState& pill_pending();

// Hides the pill and plans the release of its window; while a countdown holds
// the pill, only marks it to close when the countdown ends.
void close_call_window(lib::App& app);

// The pill's layouts: the one-row bar, the conversation text, a warning, the
// stop, and a card with a row of buttons (the result).
enum class CallWindowLayout : std::uint8_t { Collapsed = 0, Expanded = 1, Warning = 2, Stopping = 3, Card = 4 };

// The layout's logical size; collapsed it is narrower while a region is recorded.
std::pair<double, double> call_window_size(CallWindowLayout layout);

// Resizes a pill that exists and no countdown holds; a shown one goes beside
// the recorded region, or else grows and shrinks upwards and leftwards, its
// bottom and right edges kept, moved sideways only as far as its monitor's
// edge needs and back again when it shrinks.
void update_call_window(lib::App& app, CallWindowLayout layout);

// Shows the call prompt ("call.html", 380 × 110, top right); while a countdown
// holds the pill, the prompt opens when the countdown ends.
void open_call_prompt(lib::App& app);

}  // namespace calls
