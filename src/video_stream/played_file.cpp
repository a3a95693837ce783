#include "video_stream/played_file.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ffmpeg/probe.h"
#include "logs/log.h"
#include "offload/offload.h"
#include "platform/fs.h"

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
    std::string detail;                       // the tools' or the system's words, for the log
    Clock::time_point read;
    bool reading = false;  // read again off the asking thread
    PlayedKind kind = PlayedKind::Unknown;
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
        logs::warn("плеер: " + verdict.failure + (verdict.detail.empty() ? "" : " (" + verdict.detail + ")") + " — " +
                   file.string());
    verdict.kind = kept.kind;
    kept = std::move(verdict);
    return played_status(kept.failure);
}

// Off the asking thread: whether the file still reads as media.
PlayedVerdict read_verdict(const fs::path& file, std::optional<platform::FileStamp> seen) {
    const auto probe = ffmpeg::probe_media(file);
    if (probe) return {seen, "", "", Clock::now()};
    return {seen, kPlayedNotMedia, probe.error(), Clock::now()};
}

// Reads a changed file again; its verdict holds until then.
void read_played_again(const fs::path& file, std::optional<platform::FileStamp> seen) {
    const bool started = offload::spawn_blocking([file, seen] {
        auto verdict = read_verdict(file, seen);
        std::lock_guard lock(g_played_lock);
        (void)settle_played(g_played_files[file], std::move(verdict), file);
    });
    if (started) return;
    std::lock_guard lock(g_played_lock);
    g_played_files[file].reading = false;
}

}  // namespace

std::string played_gone(PlayedKind kind) {
    switch (kind) {
        case PlayedKind::Video:
            return kPlayedVideoGone;
        case PlayedKind::Sound:
            return kPlayedSoundGone;
        case PlayedKind::Unknown:
            break;
    }
    return kPlayedFileGone;
}

std::optional<PlayedRefusal> played_refusal(const fs::path& file, PlayedKind kind) {
    const auto refused = platform::read_refusal(file);
    if (!refused) return std::nullopt;
    const auto why = refused->value();
    if (why == ENOENT || why == ENOTDIR) return PlayedRefusal{played_gone(kind), {}};
    const std::string detail = refused->message();
    if (why == EACCES || why == EPERM) return PlayedRefusal{kPlayedNoRights, detail};
    return PlayedRefusal{kPlayedReadFailed, detail};
}

void remember_played(const fs::path& file, PlayedKind kind) {
    const auto seen = platform::file_stamp(file);
    std::lock_guard lock(g_played_lock);
    g_played_files[file] = PlayedVerdict{seen, seen ? "" : played_gone(kind), "", Clock::now(), false, kind};
}

lib::Status still_played(const fs::path& file) {
    const auto seen = platform::file_stamp(file);
    const auto now = Clock::now();
    std::unique_lock lock(g_played_lock);
    const bool known = g_played_files.count(file) > 0;
    auto& kept = g_played_files[file];
    if (!seen) return settle_played(kept, {std::nullopt, played_gone(kept.kind), "", now}, file);
    // Not opened through the players' own open: as it stands now.
    if (!known) return settle_played(kept, {seen, "", "", now}, file);
    if (kept.seen == seen || kept.reading || now - kept.read < kReadPlayedAgain) return played_status(kept.failure);
    // Whether it opens costs a system call or two: told at once.
    if (auto refused = played_refusal(file, kept.kind))
        return settle_played(kept, {seen, refused->text, refused->detail, now}, file);
    kept.reading = true;
    const auto failure = kept.failure;
    lock.unlock();
    read_played_again(file, seen);
    return played_status(failure);
}

void doubt_played(const fs::path& file) {
    std::lock_guard lock(g_played_lock);
    const auto it = g_played_files.find(file);
    if (it != g_played_files.end() && !it->second.reading) it->second.seen.reset();
}

}  // namespace video_stream
