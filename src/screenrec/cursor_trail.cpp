/*
 * Samples the pointer on a background thread and writes a JSON header followed by one array line
 * for each change. The handle and the thread share a stop flag and, under a lock, the current
 * target and the end time. A desktop position is taken relative to the target's area and scaled
 * into a picture whose size is fixed at the start, while the target may change during the
 * recording. The file belongs to the thread once it runs, and the thread closes it on its way out.
 */
#include "screenrec/cursor_trail.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <limits>

#include "lib/threads.h"
#include "logs/log.h"
#include "platform/screens.h"
#include "screenrec/video_state.h"
#include "screenrec/work_files.h"

namespace screenrec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The area a target shows, recomputed when the target changes (and for a
// window, which can move, every 250 ms, over the pointer reader's connection:
// a connection a time would be opened four times a second).
class AreaCache {
public:
    // A failed lookup is kept like a found area: for a window it is repeated after 250 ms, for a
    // monitor or region when the target changes.
    std::optional<Area> get(const CaptureTarget& target, Clock::time_point now, platform::XPointerReader& reader) {
        const bool window = std::holds_alternative<WindowTarget>(target);
        // `computed_` is tested first, as `computed_for_` is empty until the first call and must
        // not be dereferenced then.
        if (!computed_ || !same(*computed_for_, target) || (window && now - computed_at_ >= 250ms)) {
            area_ = compute(target, reader);
            computed_for_ = target;
            computed_at_ = now;
            computed_ = true;
        }
        return area_;
    }

private:
    // The kinds are compared first, because std::get throws when the other target holds a
    // different alternative.
    static bool same(const CaptureTarget& a, const CaptureTarget& b) {
        if (a.index() != b.index()) return false;
        if (const auto* m = std::get_if<MonitorTarget>(&a)) return m->index == std::get<MonitorTarget>(b).index;
        if (const auto* w = std::get_if<WindowTarget>(&a)) return w->window == std::get<WindowTarget>(b).window;
        const auto& r = std::get<RegionTarget>(a);
        const auto& q = std::get<RegionTarget>(b);
        return r.x == q.x && r.y == q.y && r.w == q.w && r.h == q.h;
    }
    // The result is in desktop coordinates, like the pointer's position; nothing when the monitor,
    // window or region cannot be found now.
    static std::optional<Area> compute(const CaptureTarget& target, platform::XPointerReader& reader) {
        if (const auto* m = std::get_if<MonitorTarget>(&target)) {
            for (const auto& o : dxgi_outputs())
                if (o.index == m->index) return Area{o.x, o.y, o.w, o.h};
            return std::nullopt;
        }
        if (const auto* w = std::get_if<WindowTarget>(&target)) {
            const auto rect = reader.window_rect(w->window);
            if (!rect) return std::nullopt;
            return Area{rect->x, rect->y, rect->w, rect->h};
        }
        const auto& r = std::get<RegionTarget>(target);
        const auto placed = monitor_for_rect(dxgi_outputs(), r.x, r.y, r.w, r.h);
        if (!placed) return std::nullopt;
        // The same sum as in geometry_of, so places are measured from the corner of the rectangle
        // ffmpeg grabs.
        return Area{placed->output.x + placed->x, placed->output.y + placed->y, placed->w, placed->h};
    }

    bool computed_ = false;
    std::optional<CaptureTarget> computed_for_;
    Clock::time_point computed_at_;
    std::optional<Area> area_;
};

// Holds shared pointers instead of a reference to the CursorTrail, so the thread can finish after
// its handle is gone.
struct TrailThread {
    // A plain pointer without a closing destructor, because the struct is moved or copied on its
    // way into the thread; run closes it.
    std::FILE* file;
    std::uint32_t w, h;
    Clock::time_point start;
    std::shared_ptr<audio_in::PauseList> pauses;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<CursorTrail::Shared> shared;

    // Each step sleeps, copies the shared state, takes a sample and writes it if it differs from
    // the last one written. Times come from the clock and not from counting steps, so late
    // wake-ups do not add up.
    void run() {
        platform::XPointerReader reader;
        AreaCache areas;
        std::optional<CursorSample> last;
        // The last place inside the area, repeated while the pointer is hidden or outside, so
        // leaving the area does not look like a jump to 0,0.
        std::int32_t last_x = 0, last_y = 0;
        auto last_flush = Clock::now();
        while (!stop->load()) {
            std::this_thread::sleep_for(16ms);
            const auto now = Clock::now();
            std::optional<CaptureTarget> target;
            std::optional<Clock::time_point> end;
            {
                // Copied out so that the lock is free while the X server is asked; set_target and
                // finish need it.
                std::lock_guard lock(shared->lock);
                target = shared->target;
                end = shared->end;
            }
            // Nothing is sampled before the start, in a pause or after the end. `last` stays, so a
            // pointer unchanged across a pause adds no line after it.
            if (now < start || paused_at(*pauses, now) || (end && now > *end)) continue;
            // The sample for no target, no area or no pointer: hidden, no buttons, shape 0, at the
            // last known place.
            CursorSample sample{timeline_ms(*pauses, start, now), last_x, last_y, 0, 0, 0};
            if (target) {
                const auto area = areas.get(*target, now, reader);
                const auto pointer = reader.read();
                if (area && pointer) {
                    // The shape is taken outside the area too, while buttons count inside it
                    // alone: a press elsewhere is written as 0.
                    sample.s = cursor_shape(pointer->shape);
                    const auto place = place_in_picture(*area, w, h, pointer->x, pointer->y);
                    if (place.inside) {
                        sample = {sample.t, place.x, place.y, pointer->buttons, 1, sample.s};
                        last_x = place.x;
                        last_y = place.y;
                    }
                }
            }
            // The time is left out, else each step would make a line. A line holds until the next
            // one: a pointer still from 1000 to 5000 ms gives a single line at 1000.
            const bool changed = !last || sample.x != last->x || sample.y != last->y || sample.b != last->b ||
                                 sample.v != last->v || sample.s != last->s;
            if (changed) {
                const std::string line = sample_line(sample) + "\n";
                std::fwrite(line.data(), 1, line.size(), file);
                last = sample;
            }
            // Checked on unchanged samples too, so the last move before a long rest does not wait
            // in the buffer for the next one.
            if (now - last_flush >= 5s) {
                std::fflush(file);
                last_flush = now;
            }
        }
        std::fclose(file);
    }
};

}  // namespace

// std::to_string widens the 8-bit fields to int, so they come out as digits and not as characters:
// [1200,640,360,1,1,0].
std::string sample_line(const CursorSample& s) {
    return "[" + std::to_string(s.t) + "," + std::to_string(s.x) + "," + std::to_string(s.y) + "," +
           std::to_string(s.b) + "," + std::to_string(s.v) + "," + std::to_string(s.s) + "]";
}

// Whole names are compared, case included; an unknown or empty name is 3.
std::uint8_t cursor_shape(const std::string& name) {
    if (name == "left_ptr" || name == "default") return 0;
    if (name == "hand1" || name == "hand2" || name == "pointer") return 1;
    if (name == "xterm" || name == "text") return 2;
    return 3;
}

// For an area of 1920×1080 at (1920,0) and a 1280×720 picture, the point (2880,540) is 960,540 in
// the area and, at a scale of 2/3, 640,360 in the picture. Where the proportions differ the rest
// is split evenly: a 1000×1000 area in that picture has a scale of 0.72 and margins of 280 on the
// left and right.
PointerPlace place_in_picture(const Area& area, std::uint32_t picture_w, std::uint32_t picture_h, std::int32_t px,
                              std::int32_t py) {
    // 64-bit differences cannot overflow, whatever the monitor's offset. The far edges lie
    // outside: a width of 1920 takes 0 to 1919.
    const std::int64_t dx = std::int64_t(px) - area.x, dy = std::int64_t(py) - area.y;
    if (area.w == 0 || area.h == 0 || picture_w == 0 || picture_h == 0 || dx < 0 || dy < 0 || dx >= area.w ||
        dy >= area.h)
        return {};
    const double W = picture_w, H = picture_h, aw = area.w, ah = area.h;
    double k = std::min(W / aw, H / ah);
    if (std::isnan(k)) k = W / aw;
    // Clamped before the cast, since converting a double beyond the range of int32 is undefined.
    const auto to_pixel = [](double v) {
        if (std::isnan(v)) return std::int32_t{0};
        const double r = std::round(v);
        return static_cast<std::int32_t>(std::clamp(r, double(std::numeric_limits<std::int32_t>::min()),
                                                    double(std::numeric_limits<std::int32_t>::max())));
    };
    return {to_pixel(double(dx) * k + (W - aw * k) * 0.5), to_pixel(double(dy) * k + (H - ah * k) * 0.5), true};
}

// Destroying a joinable std::thread ends the program, hence the detach. After `finish` the thread
// is already joined and nothing is left to do.
CursorTrail::~CursorTrail() {
    stop->store(true);
    if (thread.joinable()) thread.detach();
}

// Taken up at the thread's next step. With no target the samples turn hidden, but the trail goes
// on.
void CursorTrail::set_target(std::optional<CaptureTarget> target) {
    std::lock_guard lock(shared->lock);
    shared->target = target;
}

// The end is set before the stop flag, so a step still under way can see it. The inner block
// releases the lock before the join: the thread takes the same lock, and joining while holding it
// could wait forever.
void CursorTrail::finish(std::chrono::steady_clock::time_point end) {
    {
        std::lock_guard lock(shared->lock);
        shared->end = end;
    }
    stop->store(true);
    if (thread.joinable()) thread.join();
}

std::unique_ptr<CursorTrail> start_cursor_trail(const std::filesystem::path& base, const CaptureTarget& target,
                                                std::chrono::steady_clock::time_point start, std::uint32_t w,
                                                std::uint32_t h, std::shared_ptr<audio_in::PauseList> pauses) {
    const auto path = work_file(base, "cursor.jsonl");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        logs::warn(std::string("запись экрана: след мыши не пишется: ") + std::strerror(errno));
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IOFBF, 65536);  // a still pointer costs no writes
    const std::string header =
            R"({"v":1,"w":)" + std::to_string(w) + R"(,"h":)" + std::to_string(h) + R"(,"cursor":"hidden"})" + "\n";
    std::fwrite(header.data(), 1, header.size(), file);
    // The header reaches the file at once, while samples may stay in the buffer for seconds.
    std::fflush(file);
    auto trail = std::make_unique<CursorTrail>();
    // No lock is needed yet, as the thread does not exist.
    trail->shared->target = target;
    try {
        trail->thread =
                lib::spawn_thread("vl-cursor", [body = TrailThread{file, w, h, start, std::move(pauses), trail->stop,
                                                                   trail->shared}]() mutable { body.run(); });
    } catch (const std::system_error&) {
        // The thread did not start, so the file is still this function's to close.
        std::fclose(file);
        return nullptr;
    }
    logs::info("запись экрана: след мыши пишется");
    return trail;
}

}  // namespace screenrec
