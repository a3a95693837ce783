#include "video_stream/played_file.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ffmpeg/probe.h"
#include "logs/log.h"
#include "offload/offload.h"
#include "platform/fs.h"
#include "video_stream/hls_decision.h"

namespace video_stream {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that keeps changing (one still being written) is read again no
// more often than this: the players ask many times a second.
constexpr auto kReadPlayedAgain = std::chrono::seconds(1);

struct PlayedVerdict {
    std::optional<platform::FileStamp> seen;  // none while the file is gone
    std::string failure;                      // empty while it plays
    Clock::time_point read;
    bool reading = false;  // read again off the asking thread
};

// Never destroyed: a read may still run on its thread while the statics unwind at exit.
std::mutex& g_played_lock = *new std::mutex;
auto& g_played_files = *new std::map<fs::path, PlayedVerdict>;

lib::Status played_status(const std::string& failure) {
    if (failure.empty()) return {};
    return lib::fail(failure);
}

// Under g_played_lock: the verdict stored, logged when it turns to a new failure.
lib::Status settle_played(PlayedVerdict& kept, PlayedVerdict verdict, const fs::path& file) {
    if (!verdict.failure.empty() && verdict.failure != kept.failure)
        logs::warn("плеер: " + verdict.failure + " — " + file.string());
    kept = std::move(verdict);
    return played_status(kept.failure);
}

// Reads a changed file again; its verdict holds until then.
void read_played_again(const fs::path& file, std::optional<platform::FileStamp> seen) {
    const bool started = offload::spawn_blocking([file, seen] {
        const auto probe = ffmpeg::probe_media(file);
        std::lock_guard lock(g_played_lock);
        auto& kept = g_played_files[file];
        (void)settle_played(
                kept, {seen, probe ? "" : "файл не читается — " + stderr_summary(probe.error()), Clock::now()}, file);
    });
    if (started) return;
    std::lock_guard lock(g_played_lock);
    g_played_files[file].reading = false;
}

}  // namespace

void remember_played(const fs::path& file) {
    const auto seen = platform::file_stamp(file);
    std::lock_guard lock(g_played_lock);
    g_played_files[file] = PlayedVerdict{seen, seen ? "" : kPlayedFileGone, Clock::now()};
}

lib::Status still_played(const fs::path& file) {
    const auto seen = platform::file_stamp(file);
    const auto now = Clock::now();
    std::unique_lock lock(g_played_lock);
    const bool known = g_played_files.count(file) > 0;
    auto& kept = g_played_files[file];
    if (!seen) return settle_played(kept, {std::nullopt, kPlayedFileGone, now}, file);
    // Not opened through the players' own open: as it stands now.
    if (!known) return settle_played(kept, {seen, "", now}, file);
    if (kept.seen == seen || kept.reading || now - kept.read < kReadPlayedAgain) return played_status(kept.failure);
    kept.reading = true;
    const auto failure = kept.failure;
    lock.unlock();
    read_played_again(file, seen);
    return played_status(failure);
}

}  // namespace video_stream
