#include "video_stream/raw_play.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>

#include "lib/threads.h"
#include "video_stream/frame_source.h"
#include "video_stream/played_file.h"

namespace video_stream {
namespace {

using Clock = std::chrono::steady_clock;

// Never destroyed: a play's thread may still wait on them while the statics
// unwind at exit.
std::mutex& g_plays_lock = *new std::mutex;
std::condition_variable& g_plays_changed = *new std::condition_variable;
auto& g_plays = *new std::map<std::string, std::uint64_t>;
std::uint64_t g_play_tickets = 0;

bool playing(const std::string& id, std::uint64_t ticket) {
    const auto it = g_plays.find(id);
    return it != g_plays.end() && it->second == ticket;
}

void run_play(const std::string& id, std::uint64_t ticket, const StreamInfo& stream, const RawPlay& play,
              const ShowRawPicture& show) {
    const auto asked = play.asked;
    const auto due = [&](std::uint32_t n) {
        const double seconds = (static_cast<double>(n) / kFramesPerSecond - play.time) / play.rate;
        return asked + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    // The picture whose time it is now, by the same clock.
    const auto now_picture = [&] {
        const double at = play.time + std::chrono::duration<double>(Clock::now() - asked).count() * play.rate;
        return static_cast<std::uint32_t>(std::max(0.0, std::floor(at * kFramesPerSecond + 1e-6)));
    };
    const auto end = frame_count(stream);
    const auto until = asked + kRawPlayLife;
    Clock::time_point next_look{};
    for (std::uint32_t n = play.shown + 1; n < end;) {
        {
            std::unique_lock lock(g_plays_lock);
            const auto at = std::min(due(n), until);
            g_plays_changed.wait_until(lock, at, [&] { return !playing(id, ticket); });
            if (!playing(id, ticket) || Clock::now() >= until) break;
        }
        // Late (a slow decoder, a busy machine): on to the picture of now.
        n = std::min(end - 1, std::max(n, now_picture()));
        // Its decoder reads on from what it opened: the file itself tells
        // whether it was taken away meanwhile, and the page's next ask hears
        // why. Twice a second is soon enough, and spares a look per picture.
        if (const auto now = Clock::now(); now >= next_look) {
            if (!still_played(stream.source)) break;
            next_look = now + std::chrono::milliseconds(500);
        }
        auto got = wait_for_raw_frame(id, stream, n, play.width, play.height);
        const auto* pixels = std::get_if<std::shared_ptr<const std::string>>(&got);
        if (!pixels || !show(n, *pixels)) break;
        ++n;
    }
    std::lock_guard lock(g_plays_lock);
    if (playing(id, ticket)) g_plays.erase(id);
}

}  // namespace

std::uint64_t claim_raw_play(const std::string& id) {
    std::lock_guard lock(g_plays_lock);
    g_plays_changed.notify_all();
    return g_plays[id] = ++g_play_tickets;
}

bool raw_play_current(const std::string& id, std::uint64_t ticket) {
    std::lock_guard lock(g_plays_lock);
    return playing(id, ticket);
}

lib::Status play_raw(const std::string& id, std::uint64_t ticket, const StreamInfo& stream, const RawPlay& play,
                     ShowRawPicture show) {
    if (std::lock_guard lock(g_plays_lock); !playing(id, ticket)) return {};
    try {
        lib::spawn_thread("raw play", [id, ticket, stream, play, show = std::move(show)] {
            run_play(id, ticket, stream, play, show);
        }).detach();
    } catch (const std::system_error& e) {
        return lib::fail(std::string("показ не запустился: ") + e.what());
    }
    return {};
}

}  // namespace video_stream
