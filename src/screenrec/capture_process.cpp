/*
 * Turns a capture target and a quality preset into a running ffmpeg child that has begun to write
 * its segment. A start locates the binary, learns its encoders through a cached probe, resolves
 * the target to x11grab arguments and a size, then tries encoders one after another against one
 * shared deadline. ffmpeg stamps its first frame in wall-clock time, so that stamp is read back
 * from the log and moved onto the monotonic clock the recording counts in. The probe's cache is
 * shared between threads; its lock covers reading and replacing the entry, not the ffmpeg runs.
 */
#include "screenrec/capture_process.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "ffmpeg/locate.h"
#include "ffmpeg/pipe.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "platform/screens.h"
#include "screenrec/encoders.h"
#include "screenrec/ffmpeg_fetch.h"
#include "screenrec/windows/child_wait.h"
#include "screenrec/windows/ffmpeg_log.h"
#include "screenrec/windows/segment_start.h"
#include "screenrec/work_files.h"
#include "storage/fsutil.h"

namespace screenrec {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

constexpr const char* kNoFfmpeg = "FFmpeg ещё не скачан — он скачивается сейчас. Попробуйте через пару минут.";

// What geometry_of makes of a target: the input arguments for ffmpeg and the size from which
// picture_size derives the written one.
struct Geometry {
    std::vector<std::string> input;
    std::uint32_t w = 0, h = 0;                             // the captured size, before scaling
    // Filled for a region alone; with a monitor or a window, start_ffmpeg leaves its FilmedArea
    // empty.
    std::optional<lib::ScreenRect> grabbed = std::nullopt;  // the desktop rectangle of a region's grab
};

// An unset DISPLAY becomes an empty string, since a std::string must not be built from a null
// pointer.
std::string x_display() {
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

// For the log: a primary, unrotated 1920×1080 output 0 of adapter 0 reads "монитор 1920×1080
// (основной), выход 0 видеокарты 0".
std::string monitor_text(const DxgiOutput& o) {
    std::string text = "монитор " + std::to_string(o.w) + "×" + std::to_string(o.h);
    if (o.primary) text += " (основной)";
    if (o.rotation != 0) text += ", повёрнут на " + std::to_string(o.rotation) + "°";
    return text + ", выход " + std::to_string(o.output) + " видеокарты " + std::to_string(o.adapter);
}

// Compares the second word of each line of the device list, after the flags, so a description that
// mentions x11grab does not count. A query that could not run gives the same failure as a list
// without the device.
lib::Result<void> has_x11grab(const fs::path& ffmpeg) {
    constexpr const char* kMissing = "В найденном FFmpeg нет захвата x11grab.";
    const auto query = run_capture_output(ffmpeg, {"-hide_banner", "-devices"}, 20s);
    if (!query) return lib::fail(kMissing);
    std::istringstream lines(ffmpeg::lossy_utf8(query->out));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream pieces(line);
        std::string flags, name;
        if (pieces >> flags >> name && name == "x11grab") return {};
    }
    return lib::fail(kMissing);
}

// What this ffmpeg was found to offer, kept while its file is unchanged:
// each of these questions is an ffmpeg run (the hardware encoders' a trial
// encode), which on a busy machine cost the start of every segment seconds.
struct Probed {
    // Path, modification time and size together stand for the binary's content: a replaced ffmpeg
    // at the same path fails the comparison and is asked again.
    fs::path ffmpeg;
    fs::file_time_type modified;
    std::uintmax_t size = 0;
    std::vector<std::string> encoders;
};
// Never destroyed: the probe warmed on a detached thread may still finish
// while the process exits.
struct ProbedSlot {
    std::mutex lock;
    std::optional<Probed> value;
};
// A function-local static is initialised once even if the warming thread and a starting capture
// get here together.
ProbedSlot& probed_slot() {
    static auto* slot = new ProbedSlot;
    return *slot;
}

// The error_code overloads turn a missing or unreadable file into "nothing" instead of an
// exception. Without a stamp probe_ffmpeg neither reads nor fills the cache.
std::optional<std::pair<fs::file_time_type, std::uintmax_t>> file_stamp(const fs::path& file) {
    std::error_code ec;
    const auto modified = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    return std::pair(modified, size);
}

// The usable encoders of an ffmpeg that has x11grab.
lib::Result<std::vector<std::string>> probe_ffmpeg(const fs::path& ffmpeg) {
    // Taken before the ffmpeg runs: if the binary is replaced while it is being asked, the entry
    // carries the old stamp and the next call asks again.
    const auto stamp = file_stamp(ffmpeg);
    auto& probed = probed_slot();
    if (stamp) {
        std::lock_guard lock(probed.lock);
        if (probed.value && probed.value->ffmpeg == ffmpeg && probed.value->modified == stamp->first &&
            probed.value->size == stamp->second)
            return probed.value->encoders;
    }
    // Asked without the lock, so forget_capture_probe and other readers do not wait for ffmpeg.
    // Two threads that both miss the cache each ask, and the later one's answer stays.
    if (auto grab = has_x11grab(ffmpeg); !grab) return lib::fail(grab.error());
    auto encoders = pick_encoder(ffmpeg);
    // An empty list is not kept, so the next start asks again instead of repeating a failed probe.
    // A missing x11grab has returned above and is not kept either.
    if (stamp && !encoders.empty()) {
        std::lock_guard lock(probed.lock);
        probed.value = Probed{ffmpeg, stamp->first, stamp->second, encoders};
    }
    return encoders;
}

// Resolves the target against the desktop as it is now, so a monitor or window that went away
// since it was chosen fails before ffmpeg is started. Monitors and regions become fixed
// rectangles, a window is grabbed by its id.
lib::Result<Geometry> geometry_of(const CaptureTarget& target) {
    const std::string display = x_display();
    if (const auto* monitor = std::get_if<MonitorTarget>(&target)) {
        for (const auto& o : dxgi_outputs()) {
            if (o.index != monitor->index) continue;
            logs::info("запись экрана: " + monitor_text(o));
            return Geometry{x11grab_rect_input(display, o.x, o.y, o.w, o.h), o.w, o.h};
        }
        return lib::fail("Этого экрана больше нет. Выберите экран заново.");
    }
    if (const auto* window = std::get_if<WindowTarget>(&target)) {
        const auto rect = platform::x_window_rect(window->window);
        if (!rect) return lib::fail("Окно пропало до начала записи.");
        // A window with a side of 0 or 1 counts as 2 pixels there. Odd larger sides stay as they
        // are here; picture_size evens them.
        return Geometry{x11grab_window_input(display, window->window), std::max<std::uint32_t>(rect->w, 2),
                        std::max<std::uint32_t>(rect->h, 2)};
    }
    const auto& region = std::get<RegionTarget>(target);
    const auto outputs = dxgi_outputs();
    const auto placed = monitor_for_rect(outputs, region.x, region.y, region.w, region.h);
    if (!placed) return lib::fail(region_failure(outputs, region));
    logs::info("запись области " + std::to_string(placed->w) + "×" + std::to_string(placed->h) + " в (" +
               std::to_string(placed->x) + "," + std::to_string(placed->y) +
               ") от угла монитора: " + monitor_text(placed->output));
    // The placed region counts from its monitor's corner while x11grab takes desktop coordinates:
    // x 100 on a monitor that begins at 1920 is grabbed at 2020.
    const lib::ScreenRect grabbed{placed->output.x + placed->x, placed->output.y + placed->y,
                                  static_cast<int>(placed->w), static_cast<int>(placed->h)};
    return Geometry{x11grab_rect_input(display, grabbed.x, grabbed.y, placed->w, placed->h), placed->w, placed->h,
                    grabbed};
}

// Reads the log every 20 ms for up to 1.5 seconds, as the stamp may not be there yet when the
// child is handed over. The deadline is checked after a reading, so the log is read at least once.
// An unreadable file, a missing stamp and one that cannot be converted all lead to another try,
// then to the estimate.
Instant first_frame_from_log(const fs::path& log, Instant estimate) {
    const auto deadline = std::chrono::steady_clock::now() + 1500ms;
    for (;;) {
        if (const auto text = fsutil::read_work_file(log)) {
            if (const auto stamp = windows::wallclock_stamp(*text)) {
                if (const auto instant = wall_clock_ms(*stamp)) return *instant;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    logs::warn("запись экрана: время первого кадра не прочитано — ноль ролика по оценке");
    return estimate;
}

}  // namespace

void warm_capture_probe() {
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return;
    try {
        // The path is copied into the closure because the detached thread outlives this call. The
        // result is dropped: what counts is the cache entry it leaves.
        lib::spawn_thread("vl-ffmpeg-probe", [path = *ffmpeg] { (void)probe_ffmpeg(path); }).detach();
    } catch (const std::system_error&) {
        // The capture's start asks itself.
    }
}

void forget_capture_probe() {
    auto& probed = probed_slot();
    std::lock_guard lock(probed.lock);
    probed.value.reset();
}

// Both clocks are read now and the stamp's distance from the wall clock is applied to the
// monotonic one: a stamp 2,000,000 µs old at monotonic 100 s gives 98 s. Call it soon after the
// stamp was made, since a wall clock set in between shifts the result by as much.
std::optional<Instant> wall_clock_ms(std::uint64_t unix_us) {
    const auto now_us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
    if (now_us < 0) return std::nullopt;
    const auto steady = std::chrono::steady_clock::now();
    const std::uint64_t now = static_cast<std::uint64_t>(now_us);
    // Past and future are handled apart because the unsigned difference would wrap around. A stamp
    // older than the monotonic clock's own zero has no instant and gives nothing.
    if (unix_us <= now) {
        const auto back = std::chrono::microseconds(now - unix_us);
        if (back > steady.time_since_epoch()) return std::nullopt;
        return steady - back;
    }
    return steady + std::chrono::microseconds(unix_us - now);
}

// The reverse of wall_clock_ms. The distance is signed, so an instant still ahead gives a later
// wall-clock time; a result before 1970 becomes 0.
std::uint64_t unix_us_of(Instant at) {
    const auto wall =
            std::chrono::system_clock::now() +
            std::chrono::duration_cast<std::chrono::system_clock::duration>(at - std::chrono::steady_clock::now());
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

lib::Result<CaptureProcess> start_ffmpeg(const CaptureTarget& target, const QualityPreset& preset,
                                         const fs::path& output, const std::optional<std::string>& forced_encoder,
                                         std::optional<Instant> first_from) {
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) {
        // This start still fails; the download serves a later one.
        ensure_ffmpeg_download();
        return lib::fail(kNoFfmpeg);
    }
    const auto usable = probe_ffmpeg(*ffmpeg);
    if (!usable) return lib::fail(usable.error());
    auto geometry = geometry_of(target);
    if (!geometry) return lib::fail(geometry.error());
    const PictureSize picture = picture_size(geometry->w, geometry->h, preset.height);
    // Log and progress paths follow from the output's, which lets take_early_video work out their
    // new names when it renames a segment.
    const fs::path log = ffmpeg_log_path(output);
    const fs::path progress = ffmpeg_progress_path(output);

    std::vector<std::string> encoders;
    if (forced_encoder) {
        for (auto& name : *usable)
            if (name == *forced_encoder) encoders.push_back(name);
        // No other encoder stands in for a forced one.
        if (encoders.empty()) return lib::fail("кодировщик " + *forced_encoder + " больше недоступен");
    } else {
        encoders = order_encoders(*usable, encoder_memory());
    }
    if (encoders.empty()) return lib::fail("В FFmpeg нет кодировщика H.264.");

    // Nothing is written before the first frame kept: the waits run from then.
    const auto ahead = first_from ? std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
                                            *first_from - std::chrono::steady_clock::now(), Instant::duration::zero()))
                                  : 0ms;
    // The filter chain compares frames by wall-clock time, so the monotonic bound is converted for
    // it.
    const std::optional<std::uint64_t> from_us = first_from ? std::optional(unix_us_of(*first_from)) : std::nullopt;
    // With `first_from` 3 seconds ahead the whole search has 23 seconds; one already past adds
    // nothing.
    const auto deadline = std::chrono::steady_clock::now() + 20s + ahead;
    std::vector<std::string> failures;
    // The region frame keeps out of the grab from before its first frame.
    regionframe::FilmedArea filmed;
    // One area serves all the attempts and moves into the process that succeeds; when none does,
    // it ends with this function.
    if (geometry->grabbed) filmed = regionframe::FilmedArea(*geometry->grabbed);
    for (const auto& encoder : encoders) {
        // What earlier attempts used is gone: after two that took 8 seconds each, a third gets the
        // remaining 4 of 20.
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        // "-y" matters from the second attempt on, as every encoder writes to the same output
        // path.
        std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
        // Its reports tell how far it has written when the recording stops.
        args.insert(args.end(), {"-progress", ffmpeg::file_arg(progress), "-stats_period", "0.25"});
        // ffmpeg applies options to the next file named, so the input's come first and the filter,
        // timing and codec options follow it, before the output.
        args.insert(args.end(), geometry->input.begin(), geometry->input.end());
        args.insert(args.end(), {"-copyts", "-an", "-vf", capture_filter_chain(picture, from_us)});
        const auto timing = capture_timing();
        args.insert(args.end(), timing.begin(), timing.end());
        const auto codec = encoder_args(encoder, preset.quality);
        args.insert(args.end(), codec.begin(), codec.end());
        // A fragment begins at each keyframe and the header needs no final index, so what is
        // written stays readable if ffmpeg dies. At 30 frames a second "-g 60" puts keyframes at
        // most 2 seconds apart, and flushing each packet makes the file's growth visible early.
        args.insert(args.end(), {"-g", "60", "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                                 "-flush_packets", "1", "-f", "mp4", ffmpeg::file_arg(output)});
        // Worked out anew for each attempt, as earlier ones use up the lead: 5 seconds ahead
        // allows 13 seconds, and after a failure at 6 seconds the next attempt gets 8.
        const auto till_kept =
                first_from ? std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
                                     *first_from - std::chrono::steady_clock::now(), Instant::duration::zero()))
                           : 0ms;
        auto attempt = windows::start_segment(*ffmpeg, args, output, log,
                                              std::min<std::chrono::milliseconds>(left, 8s + till_kept), "", "байта");
        // An error of start_segment itself ends the search, while an encoder that gave no child
        // just adds its reason to the list.
        if (!attempt) return lib::fail(attempt.error());
        if (!attempt->child) {
            failures.push_back(encoder + ": " + attempt->failure);
            continue;
        }
        CaptureProcess process;
        process.child = std::move(*attempt->child);
        process.encoder = encoder;
        process.output = output;
        process.log = log;
        process.progress = progress;
        process.target = target;
        // The estimate is 330 ms after the child's start, but not before `first_from`, since
        // earlier frames are dropped. Without `first_from` the clock's zero loses the comparison.
        process.first_frame =
                first_frame_from_log(log, std::max<Instant>(attempt->started + 330ms, first_from.value_or(Instant{})));
        process.filmed = std::move(filmed);
        process.width = picture.w;
        process.height = picture.h;
        mark_encoder_working(encoder);
        logs::info("запись экрана: видео " + std::to_string(picture.w) + "×" + std::to_string(picture.h) + " через " +
                   encoder);
        // Set after the wait for the log, so that up to 1.5 seconds of it do not count as a stall.
        process.last_growth = std::chrono::steady_clock::now();
        return process;
    }
    // No encoder worked: the output and progress files go, missing ones ignored, and the log is
    // not removed here.
    std::error_code ignored;
    fs::remove(output, ignored);
    fs::remove(progress, ignored);
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return lib::fail("видео не запустилось (" + joined + ")");
}

}  // namespace screenrec
