/*
 * Turns what happens to a recording's picture into history row updates, user warnings, restarts
 * and, in two cases, the end of the recording; sound is meant to outlive the picture. video_exit,
 * watch_video and disk_event notice a change and return it as an event, which video_tick passes to
 * the matching handler in Tick. A handler that returns true asks for the whole recording to stop.
 * VideoState is changed here without a lock, while the current warning and the region command
 * queue are each reached under their own.
 */
#include "screenrec/supervisor.h"

#include <cmath>

#include "calls/entry_update.h"
#include "events/events.h"
#include "logs/log.h"
#include "platform/screens.h"
#include "regionframe/frame.h"
#include "screenrec/capture_geometry.h"
#include "screenrec/outputs.h"
#include "screenrec/video_stop.h"
#include "screenrec/windows/ffmpeg_log.h"
#include "screenrec/windows/segment_start.h"

namespace screenrec {
namespace {

using namespace std::chrono_literals;
namespace ev = video_event;
// Counted from the last time the file grew. Its count() goes into the loss text in front of "с",
// so the unit has to stay seconds.
constexpr auto kStallLimit = 15s;

// The start's failure text while ffmpeg is still being fetched begins so.
constexpr std::string_view kNotFetched = "FFmpeg ещё не скачан";

void warn_user(const VideoContext& context, std::string_view kind, std::string_view text) {
    calls::emit_warning(context.warning, kind, text);
}

void video_on() { events::emit("call:video", {{"on", true}}); }

// A missing time becomes JSON null, so the key is still written to the row.
nlohmann::json optional_ms(const std::optional<std::int64_t>& ms) {
    return ms ? nlohmann::json(*ms) : nlohmann::json(nullptr);
}

// A lost video is started again at most three times a recording, never
// before its first frame, beside a pending start or while paused.
bool restart_lost(VideoState& state) {
    // The counter goes up before the start is tried, so 0, 1 and 2 pass and 3 refuses, and a
    // restart that later fails has still used up its turn.
    if (state.restarts > 2 || !state.video_start || state.pending_start || paused_now(*state.pauses)) return false;
    ++state.restarts;
    start_video_segment(state, next_segment_number(state));
    return true;
}

// The texts are tested before had_recorded, so a camera taken by another program is reported as
// busy even if it had already recorded something.
std::string camera_message(const ev::CameraFailed& failed) {
    if (failed.text.find("Could not run graph") != std::string::npos ||
        failed.text.find("already in use") != std::string::npos)
        return "Камера занята другой программой\u00a0— экран пишется без неё.";
    if (failed.had_recorded) return "Камера отключилась\u00a0— снятое сохранено, экран пишется дальше.";
    return "Камера не включилась\u00a0— экран пишется без неё.";
}

// For logs only: x 100, y 50, w 640, h 480 gives "(100,50) 640x480".
std::string place_text(const RegionTarget& r) {
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + ") " + std::to_string(r.w) + "x" +
           std::to_string(r.h);
}

// What the user is told of a region moved off its gone monitor: filming
// goes on, and on which monitor.
std::string region_moved_text(const std::vector<DxgiOutput>& outputs, const RegionTarget& moved) {
    // The words must fit after "на". The size shown is the monitor's, not the region's: a primary
    // one of 1920 by 1080 reads "основном экране 1920×1080". The default stays when no monitor is
    // found for the new place.
    std::string where = "другом экране";
    if (const auto placed = monitor_for_rect(outputs, moved.x, moved.y, moved.w, moved.h))
        where = (placed->output.primary ? "основном экране " : "экране ") + std::to_string(placed->output.w) + "×" +
                std::to_string(placed->output.h);
    return "Экрана с этой областью больше нет\u00a0— снимаю её на " + where + ".";
}

// A region whose monitor is gone cannot go on where it was: the user is told
// so, and the region goes whole onto a monitor that is left, where the next
// segment films it. Its frame is put there only once that segment films
// (until then it is hidden, and it stays so when the segment does not
// start). A region no monitor can hold loses its frame.
enum class GoneMonitor { No, Moved, Dropped };
// No leaves the warning to the caller; after Moved or Dropped the user has already been told. A
// region that fails for a reason other than its monitor being gone also counts as No.
GoneMonitor move_off_gone_monitor(const VideoContext& context, VideoState& state) {
    auto* region = std::get_if<RegionTarget>(&state.target);
    if (!region) return GoneMonitor::No;
    const auto outputs = dxgi_outputs();
    if (region_failure(outputs, *region) != kRegionMonitorGone) return GoneMonitor::No;
    const auto moved = region_on_remaining_monitor(outputs, *region);
    if (!moved) {
        logs::info("запись области: экрана области больше нет — рамка убрана");
        regionframe::close(context.app);
        warn_user(context, "video_lost", kRegionMonitorGone);
        return GoneMonitor::Dropped;
    }
    *region = *moved;
    // region points into state.target, so the assignment above has already moved the target
    // itself; the cursor has to be told separately.
    if (state.cursor) state.cursor->set_target(state.target);
    context.app.hide_window(regionframe::kFrameLabel);
    state.frame_waits = true;
    // The pill, grown for the warning, goes beside the new place.
    regionframe::set_state(regionframe::RegionState{1, moved->x, moved->y, moved->w, moved->h});
    logs::info("запись области: экрана области больше нет — область перенесена: " + place_text(*moved));
    warn_user(context, "video_lost", region_moved_text(outputs, *moved));
    return GoneMonitor::Moved;
}

// Lives for one std::visit, so holding references is enough. Each kind of event needs an overload
// here, or the visit does not compile.
struct Tick {
    const VideoContext& context;
    VideoState& state;

    bool operator()(const ev::Started& started) const {
        update_history_row(context,
                           {{"video_lead_ms",
                             {{"mic", optional_ms(started.mic_lead_ms)}, {"sys", optional_ms(started.sys_lead_ms)}}},
                            {"video_offset_ms",
                             state.video_start ? nlohmann::json(ms_between(*state.video_start, context.recording_start))
                                               : nlohmann::json(nullptr)}});
        video_on();
        return false;
    }
    bool operator()(const ev::SegmentStarted&) const {
        update_history_row(context, {{"video_segments", segments_json(state.segments)}});
        // frame_waits is set by a move off a gone monitor and cleared here, so an ordinary new
        // segment leaves the frame alone.
        if (const auto* region = std::get_if<RegionTarget>(&state.target); region && state.frame_waits) {
            state.frame_waits = false;
            regionframe::create_frame_window(context.app, {1, region->x, region->y, region->w, region->h}, false);
        }
        if (context.warning) {
            // The picture is back, so a warning that it was lost or did not resume no longer
            // holds. Other kinds, such as a camera or disk warning, stay.
            std::lock_guard lock(context.warning->lock);
            const auto& note = context.warning->value;
            if (note && (note->kind == "video_lost" || note->kind == "video_resume_failed"))
                context.warning->value.reset();
        }
        video_on();
        return false;
    }
    bool operator()(const ev::Failed& failed) const {
        logs::warn("запись экрана: видео не пошло: " + failed.text);
        const bool fetching = failed.text.size() > 30 && failed.text.starts_with(kNotFetched);
        warn_user(context, "video_failed",
                  fetching ? "Видео не записывается\u00a0— FFmpeg ещё скачивается. Звук и текст пишутся."
                           : "Видео не записывается. Звук и текст пишутся.");
        return false;
    }
    bool operator()(const ev::ResumeFailed& failed) const {
        logs::warn("запись экрана: новый отрезок видео не пошёл: " + failed.text);
        // Checked before the general warning, because a vanished monitor has its own text and a
        // way to go on.
        const auto gone = move_off_gone_monitor(context, state);
        if (gone == GoneMonitor::Moved && restart_lost(state))
            logs::info("запись области: новый отрезок на новом месте");
        if (gone != GoneMonitor::No) return false;
        // The region's monitor is still there, but an earlier move hid the frame until a segment
        // filmed. That segment failed, so the frame is closed instead of staying hidden.
        if (std::exchange(state.frame_waits, false)) regionframe::close(context.app);
        warn_user(context, "video_resume_failed", "Видео не продолжилось. Звук и текст пишутся.");
        return false;
    }
    bool operator()(const ev::Lost& lost) const {
        // Both watch_video and video_exit report a loss with state.running still set, so the old
        // segment is ended before the target moves or a new one starts.
        stop_video(state, std::chrono::steady_clock::now(), true);
        const auto gone = move_off_gone_monitor(context, state);
        // A start under way aimed where the region was, on the gone monitor.
        if (gone == GoneMonitor::Moved) drop_pending_start(state);
        // restart_lost refuses beside a pending start, which is why one aimed at the old place is
        // dropped first.
        if (restart_lost(state)) {
            logs::warn("запись экрана: видео остановилось (" + lost.text + ") — запускаю заново");
        } else {
            logs::warn("запись экрана: видео остановилось: " + lost.text);
            if (gone == GoneMonitor::No)
                warn_user(context, "video_lost", "Видео остановилось. Звук и текст пишутся дальше.");
        }
        return false;
    }
    bool operator()(const ev::WindowClosed&) const {
        stop_video(state, std::chrono::steady_clock::now(), true);
        // In a call the sound is still worth recording without the window; otherwise the window
        // was the whole subject and the recording ends.
        if (context.call) {
            logs::info("запись экрана: окно созвона закрыто — дальше только звук");
            return false;
        }
        logs::info("запись экрана: записываемое окно закрыто — запись закончена");
        state.ends_with_picture = true;
        return true;
    }
    bool operator()(const ev::CameraFailed& failed) const {
        warn_user(context, "camera_failed", camera_message(failed));
        return false;
    }
    bool operator()(const ev::LowDisk& low) const {
        // The log rounds to whole minutes, 14.6 to 15, while the view gets the exact value.
        logs::warn("запись экрана: места осталось на " + std::to_string(std::llround(low.minutes)) + " мин (" +
                   volume_text(low.volume) + ")");
        recwin::low_disk_view(context.app, "running", low.minutes, low.volume);
        return false;
    }
    bool operator()(const ev::DiskFull& full) const {
        logs::warn(std::string("запись экрана: место кончилось (") + volume_text(full.volume) + ") — останавливаю");
        warn_user(context, "disk_full", "Место на диске кончилось — запись остановлена, видео сохранено.");
        return true;
    }
};

}  // namespace

void update_history_row(const VideoContext& context, const nlohmann::json& members) {
    // update replaces top-level members whole: a new video_lead_ms object takes the place of the
    // old one, and other members of the entry stay.
    calls::update_entry(context.history_key, [&members](nlohmann::json& entry) { entry.update(members); });
}

bool video_tick(const VideoContext& context, VideoState& state, const VideoEvent& event) {
    return std::visit(Tick{context, state}, event);
}

// Runs on the recording's own loop, which must never wait for a capture to
// start: a command that comes while one is starting stays queued for a later
// pass.
bool region_move(const VideoContext& context, VideoState* state, RegionQueue& queue) {
    // With no video there is nothing to move, so waiting commands are dropped rather than kept.
    if (!state) {
        std::lock_guard lock(queue.lock);
        queue.items.clear();
        return false;
    }
    bool stop = false, handled = false;
    for (;;) {
        // Tested again on each pass, since the command just handled may itself have begun a start.
        // A finished one does not block; it is settled below.
        if (state->pending_start && !state->pending_start->done()) break;
        std::optional<RegionCommand> next;
        {
            // Held only while one command is taken out, so senders do not wait through the start
            // of a segment.
            std::lock_guard lock(queue.lock);
            if (queue.items.empty()) break;
            next = queue.items.front();
            queue.items.erase(queue.items.begin());
        }
        handled = true;
        const RegionCommand& command = *next;
        std::vector<VideoEvent> events;
        if (std::holds_alternative<region_command::MoveStarted>(command)) {
            // The old place is filmed on through the drag: its segment ends
            // only at the first frame of the one at the new place.
            events = settle_video_start(*state);
        } else if (auto* region = std::get_if<RegionTarget>(&state->target)) {
            // Only the position is taken; the region keeps its size. For a target that is not a
            // region the command is used up without effect.
            const auto& moved = std::get<region_command::Moved>(command);
            region->x = moved.x;
            region->y = moved.y;
            // The target already holds the new place, so no segment is started during the pause.
            if (paused_now(*state->pauses)) {
                if (state->cursor) state->cursor->set_target(state->target);
                logs::info("запись области: новое место " + place_text(*region) + " — на паузе, начнётся с него");
            } else {
                events = settle_video_start(*state);
                if (!state->video_start) {
                    if (state->cursor) state->cursor->set_target(state->target);
                    logs::warn("запись области: новое место " + place_text(*region) +
                               ", но картинка ещё не пошла — отрезок не перезапущен");
                } else {
                    logs::info("запись области: новое место " + place_text(*region) + " — новый отрезок");
                    start_video_segment(*state, next_segment_number(*state));
                }
            }
        }
        // video_tick stands on the left of || so that events after a stop request are still
        // handled.
        for (const auto& event : events) stop = video_tick(context, *state, event) || stop;
    }
    if (handled) update_history_row(context, {{"video_segments", segments_json(state->segments)}});
    return stop;
}

std::optional<VideoEvent> video_exit(VideoState& state, Instant now) {
    if (!state.running) return std::nullopt;
    const auto* window = std::get_if<WindowTarget>(&state.target);
    auto& process = *state.running;
    // An empty value inside a successful result means the process still runs; an error means its
    // state could not be read and is treated as an ending.
    const auto exited = platform::try_wait_child(process.child.pid());
    if (exited && !*exited) return std::nullopt;
    // Once a process has been waited for, the system may give its number to another, so it must
    // not be used again.
    process.child.forget();
    const auto status = exited ? **exited : platform::ExitStatus{};
    // WindowClosed needs both a vanished window and a clean exit; with a failing exit this falls
    // through to Lost.
    if (window && !platform::x_window_exists(window->window)) {
        // x11grab ends with 0 when its window is destroyed; X says whether it was.
        if (status.success()) return ev::WindowClosed{};
    } else if (window && platform::x_window_hidden(window->window)) {
        logs::info("запись экрана: окно свёрнуто — видео продолжится, когда его развернут");
        stop_video(state, now, true);
        state.window_iconified = true;
        return std::nullopt;
    }
    const auto tail = windows::ffmpeg_log_tail(process.log);
    return ev::Lost{tail ? *tail : exited ? platform::describe(status) : exited.error()};
}

std::optional<VideoEvent> watch_video(VideoState& state, Instant now) {
    const auto* window = std::get_if<WindowTarget>(&state.target);
    if (!state.running) {
        if (!window || !state.window_iconified) return std::nullopt;
        // The flag is cleared along with the event, so the closing is reported once.
        if (!platform::x_window_exists(window->window)) {
            state.window_iconified = false;
            return ev::WindowClosed{};
        }
        // The flag stays set here, so a window shown during a pause gets its segment on a later
        // call.
        if (platform::x_window_hidden(window->window) || state.pending_start || paused_now(*state.pauses))
            return std::nullopt;
        state.window_iconified = false;
        logs::info("запись экрана: окно снова видно — новый отрезок");
        start_video_segment(state, next_segment_number(state));
        return std::nullopt;
    }
    // An empty result can also mean that video_exit stopped the video for a hidden window; without
    // the second test the next line would use a process that is gone.
    if (auto ended = video_exit(state, now); ended || !state.running) return ended;
    auto& process = *state.running;
    const std::uint64_t size = windows::file_bytes(process.output);
    // A hidden window may give no new frames, so its time counts as growth and does not add up to
    // a stall. The max keeps last_size from falling: 5000 stays 5000 if 0 is read.
    if (size > process.last_size || (window && platform::x_window_hidden(window->window))) {
        process.last_size = std::max(size, process.last_size);
        process.last_growth = now;
        return std::nullopt;
    }
    // With the last growth at 100 s, a check at 114 s passes and one at 115 s reports the loss.
    if (now - process.last_growth < kStallLimit) return std::nullopt;
    process.child.release();
    return ev::Lost{"видеофайл не растёт " + std::to_string(kStallLimit.count()) + " с"};
}

std::optional<VideoEvent> disk_event(VideoState& state, double recordings_minutes, double app_minutes) {
    // The tighter volume decides: 40 minutes for recordings and 12 for the app give App with 12. A
    // tie goes to Recordings.
    const bool app_smaller = app_minutes < recordings_minutes;
    const double minutes = app_smaller ? app_minutes : recordings_minutes;
    const Volume volume = app_smaller ? Volume::App : Volume::Recordings;
    if (minutes <= 0) return ev::DiskFull{volume};
    // The flag is touched only below 15 minutes, so 14.9 raises the event and a later 10 does not.
    // DiskFull is tested first and is not held back by the flag.
    if (minutes < 15 && !std::exchange(state.low_disk_raised, true)) return ev::LowDisk{minutes, volume};
    return std::nullopt;
}

}  // namespace screenrec
