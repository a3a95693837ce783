/*
 * Turns the runner's events into the export status shown to the user. on_progress updates the
 * cell, which carries the state between calls, then stores the status in the queue and emits it as
 * an event. Time spent waiting is kept out of the running time, so a pause does not inflate the
 * estimate from eta_seconds.
 */
#include "video_export/progress.h"

#include <cmath>

#include "events/events.h"
#include "video_export/queue.h"

namespace video_export {

using namespace std::chrono_literals;

std::optional<std::uint64_t> eta_seconds(double pct, RunProgress::Clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // No estimate before 2% and 2 seconds of running; the negated comparison also turns away NaN.
    // At 25% after 30 seconds the rest is 30 * 0.75 / 0.25 = 90 seconds.
    if (!(pct >= 0.02) || elapsed < 2s) return std::nullopt;
    return static_cast<std::uint64_t>(std::max(0.0, std::round(seconds * (1 - pct) / pct)));
}

ffmpeg::RunEvent progress_event(double fraction) { return {ffmpeg::RunEvent::Kind::Progress, fraction, {}}; }

void on_progress(RunProgress& cell, const ffmpeg::RunEvent& event, RunProgress::Clock::time_point now) {
    bool send_now = false;
    switch (event.kind) {
        case ffmpeg::RunEvent::Kind::Progress:
            // The share only grows, so a late or lower report does not move the bar back.
            if (event.fraction > cell.pct) cell.pct = event.fraction;
            if (cell.state != "running") {
                cell.state = "running";
                cell.reason.reset();
                cell.running_since = now;
                send_now = true;
            }
            break;
        case ffmpeg::RunEvent::Kind::Paused:
            // Closes the current running stretch and adds it to run_time. Clearing running_since
            // keeps a second pause event from counting the same stretch twice.
            if (cell.running_since) {
                if (now > *cell.running_since) cell.run_time += now - *cell.running_since;
                cell.running_since.reset();
            }
            if (cell.state != "waiting" || cell.reason != event.reason) {
                cell.state = "waiting";
                cell.reason = event.reason;
                send_now = true;
            }
            break;
        case ffmpeg::RunEvent::Kind::Resumed:
            cell.state = "running";
            cell.reason.reset();
            cell.running_since = now;
            send_now = true;
            break;
    }
    // Plain progress goes out at most every 300 ms, while a change of state or reason goes out at
    // once. A skipped event has already updated the cell, so the next status includes it.
    if (!send_now && cell.last_emit && now - *cell.last_emit < 300ms) return;
    cell.last_emit = now;
    std::optional<std::uint64_t> eta;
    if (cell.state == "running") {
        auto elapsed = cell.run_time;
        if (cell.running_since && now > *cell.running_since) elapsed += now - *cell.running_since;
        eta = eta_seconds(cell.pct, elapsed);
    }
    auto status = status_json(cell.id, cell.key, cell.state, cell.pct,
                              eta ? std::optional<double>(double(*eta)) : std::nullopt);
    if (cell.reason) status["reason"] = *cell.reason;
    {
        // The lock covers only the stored copy and is released before the event is emitted, so a
        // listener that takes the queue's lock does not find it held here.
        auto& queue = export_queue();
        std::lock_guard lock(queue.lock);
        queue.current = status;
    }
    events::emit("video:export", status);
}

}  // namespace video_export
