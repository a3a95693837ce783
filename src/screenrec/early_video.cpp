/*
 * Starts a capture ahead of its recording, keeps it in a single slot and later hands it over or
 * discards it. Taking, dropping and the time limit all empty the slot by a swap under
 * g_early_lock, so one of them alone gets the capture and must deal with it. The capture films
 * under a temporary name; a take renames its files to the recording's, while a discard waits for
 * the start to finish, lets the child go and removes the files.
 */
#include "screenrec/early_video.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/threads.h"
#include "logs/log.h"
#include "screenrec/work_files.h"
#include "storage/paths.h"

namespace screenrec {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

// Long past any start that takes its capture: a start that failed after the
// countdown leaves no ffmpeg filming.
constexpr auto kUntakenFor = 20s;

// `start` is shared because the closures that hand over or discard the capture hold copies of it.
// `id` tells a watch thread whether the slot still holds the capture it was started for.
struct Early {
    CaptureTarget target;
    std::string preset;
    std::shared_ptr<StartThread<CaptureProcess>> start;
    fs::path output;
    std::uint64_t id = 0;
};

// Guards g_early and g_next_id; it is not held while a start is waited for.
std::mutex g_early_lock;
std::optional<Early> g_early;
std::uint64_t g_next_id = 0;

// A region must match exactly: a shift of one pixel makes the early capture unusable.
bool same_target(const CaptureTarget& a, const CaptureTarget& b) {
    if (a.index() != b.index()) return false;
    if (const auto* m = std::get_if<MonitorTarget>(&a)) return m->index == std::get<MonitorTarget>(b).index;
    if (const auto* w = std::get_if<WindowTarget>(&a)) return w->window == std::get<WindowTarget>(b).window;
    const auto& r = std::get<RegionTarget>(a);
    const auto& o = std::get<RegionTarget>(b);
    return r.x == o.x && r.y == o.y && r.w == o.w && r.h == o.h;
}

void remove_files(const fs::path& output) { remove_segment_quietly(output); }

// The capture ends once its start is over, off the caller's thread.
void end_untaken(Early early) {
    // Copied and not moved, because the same closure runs here if no thread can be made; the
    // caller then waits for the start itself. Both layers of the outcome are checked: the thread
    // may have died, or the start may have failed. The files go in either case.
    auto finish = [early] {
        if (auto outcome = early.start->wait(); outcome && *outcome) (*outcome)->child.release();
        remove_files(early.output);
    };
    try {
        lib::spawn_thread("vl-early-drop", finish).detach();
    } catch (const std::system_error&) {
        finish();
    }
}

std::optional<Early> take_slot() {
    std::lock_guard lock(g_early_lock);
    std::optional<Early> taken;
    taken.swap(g_early);
    return taken;
}

// Reports a failure instead of throwing. A rename works within one file system and replaces an
// existing file of the new name.
bool move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

}  // namespace

// Any capture still waiting is discarded first, as the slot holds one. The start runs on its own
// thread, and its failure shows when the capture is taken.
void start_early_video(const CaptureTarget& target, const QualityPreset& preset, Instant from) {
    drop_early_video();
    const fs::path folder = paths::data_dir() / "Созвоны";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // No recording's work files begin with a dot: the listings pass it over.
    const fs::path output = folder / (".countdown." + std::to_string(::getpid()) + ".mp4");
    // The preset is captured by address, so it must outlive the start thread; the target and the
    // path are copied.
    auto started = StartThread<CaptureProcess>::spawn("vl-early-video", [target, preset = &preset, output, from] {
        return start_ffmpeg(target, *preset, output, std::nullopt, from);
    });
    if (!started) {
        logs::warn("запись экрана: видео заранее не запустилось: " + started.error());
        return;
    }
    std::uint64_t id = 0;
    {
        std::lock_guard lock(g_early_lock);
        id = ++g_next_id;
        g_early = Early{target, std::string(preset.key),
                        std::make_shared<StartThread<CaptureProcess>>(std::move(*started)), output, id};
    }
    // With `from` at 12:00:03 it wakes at 12:00:23. The id keeps it from ending a newer capture
    // that has since taken the slot, and the ending itself runs after the lock is released.
    auto watch = [id, from] {
        std::this_thread::sleep_until(from + kUntakenFor);
        std::optional<Early> stale;
        {
            std::lock_guard lock(g_early_lock);
            if (g_early && g_early->id == id) stale.swap(g_early);
        }
        if (stale) end_untaken(std::move(*stale));
    };
    try {
        lib::spawn_thread("vl-early-watch", watch).detach();
    } catch (const std::system_error&) {
        // The next start or drop ends it.
    }
}

// Nothing means that no early capture fits and the caller has to start its own; one with another
// target or preset is ended, not put back. The call does not wait for ffmpeg: the new thread does,
// then renames.
std::optional<StartThread<CaptureProcess>> take_early_video(const CaptureTarget& target, const QualityPreset& preset,
                                                            const fs::path& output) {
    auto early = take_slot();
    if (!early) return std::nullopt;
    if (!same_target(early->target, target) || early->preset != preset.key) {
        end_untaken(std::move(*early));
        return std::nullopt;
    }
    auto moved = StartThread<CaptureProcess>::spawn(
            "vl-screen-video", [start = early->start, output]() -> lib::Result<CaptureProcess> {
                auto outcome = start->wait();
                if (!outcome) return lib::fail("поток видео упал");
                if (!*outcome) return lib::fail(outcome->error());
                CaptureProcess process = std::move(**outcome);
                // ffmpeg keeps writing its open files under their new names.
                const fs::path log = ffmpeg_log_path(output), progress = ffmpeg_progress_path(output);
                // The first failed rename skips the rest, so files may be left under old and new
                // names; both sets are removed after the child is let go.
                if (!move_file(process.output, output) || !move_file(process.log, log) ||
                    !move_file(process.progress, progress)) {
                    process.child.release();
                    remove_files(process.output);
                    remove_files(output);
                    return lib::fail("файл видео не переименовался");
                }
                process.output = output;
                process.log = log;
                process.progress = progress;
                return process;
            });
    if (!moved) {
        // The closure had only a copy of `start`, so the capture can still be ended through
        // `early`.
        end_untaken(std::move(*early));
        return std::nullopt;
    }
    return std::move(*moved);
}

void drop_early_video() {
    if (auto early = take_slot()) end_untaken(std::move(*early));
}

}  // namespace screenrec
