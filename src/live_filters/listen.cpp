/*
 * Makes the sound files a user hears before applying a chain: test takes padded to a set length,
 * and short clips rendered through the filters. A clip is first rendered to raw float by
 * ffmpeg_filter_graph and then converted to a 16-bit WAV in the run folder. One process-wide slot
 * holds the cancel flag of the newest clip, so taking the slot stops the clip before it. Old clips
 * are removed by a separate call.
 */
#include "live_filters/listen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

#include "storage/write_failure.h"
#include "lib/wav.h"
#include "live_filters/render.h"
#include "storage/paths.h"
#include "ffmpeg/work_file.h"

namespace live_filters {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeptClips = 8;

std::string now_ns() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return std::to_string(std::max<std::int64_t>(ns, 0));
}

struct ListenSlot {
    std::mutex lock;
    std::shared_ptr<std::atomic<bool>> flag;
};

ListenSlot& listen_slot() {
    static ListenSlot slot;
    return slot;
}

}  // namespace

// The result is the WAV file itself, not a folder.
fs::path filter_test_dir(const std::string& track) {
    return paths::data_dir() / "work" / "filter-test" / (track + ".wav");
}

lib::Status write_test_recording(std::uint64_t frames, const std::string& track, std::span<const float> samples,
                                 std::uint16_t channels) {
    const auto failed = [] { return lib::fail("Проверка не записалась: " + std::string(std::strerror(errno))); };
    // Cleared so that the error text does not carry a reason left by an earlier call.
    errno = 0;
    std::ofstream out(filter_test_dir(track), std::ios::binary | std::ios::trunc);
    if (!out) return failed();
    const auto header = lib::float_wav_header(frames, channels, 48000);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    const std::uint64_t wanted = frames * channels;
    // The header already promises the full length, so extra samples are cut and missing ones
    // become zeros. For 48000 stereo frames, 96000 samples are wanted; if 90000 were captured,
    // 6000 zeros follow.
    const std::uint64_t taken = std::min<std::uint64_t>(wanted, samples.size());
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(taken * sizeof(float)));
    const std::vector<float> silence(64 * 1024, 0.0f);
    for (std::uint64_t left = wanted - taken; out && left > 0;) {
        const auto n = std::min<std::uint64_t>(left, silence.size());
        out.write(reinterpret_cast<const char*>(silence.data()), static_cast<std::streamsize>(n * sizeof(float)));
        left -= n;
    }
    // Closing flushes the buffered data, so a full disk may show only here; the stream is checked
    // after it.
    out.close();
    if (!out) return failed();
    return lib::Ok{};
}

fs::path listen_dir() { return paths::data_dir() / "work" / ("filter-preview-" + std::to_string(::getpid())); }

void take_listen_slot(std::shared_ptr<std::atomic<bool>> flag) {
    auto& slot = listen_slot();
    std::lock_guard lock(slot.lock);
    // Raising the old flag and storing the new one under one lock means that no replaced flag
    // stays unraised when two requests come together.
    if (slot.flag) slot.flag->store(true);
    slot.flag = std::move(flag);
}

std::string listen_dir_error(const std::error_code& error) {
    return "Папка для прослушивания не создалась: " + storage::write_reason(error);
}

std::string listen_clip_error(const std::error_code& error) {
    return "Кусок для прослушивания не сохранился: " + storage::write_reason(error);
}

lib::Result<ListenOutcome> render_listen_clip(const ListenRequest& r) {
    ffmpeg::RunControl control;
    control.cancel = r.cancel;
    RenderSource source;
    source.clip = true;
    source.start_ms = r.start_ms;
    source.length_ms = r.length_ms;
    source.media = r.media;
    source.stream = r.stream;
    source.total_ms = r.length_ms;
    source.channels = r.channels;
    auto raw = ffmpeg_filter_graph(r.ffmpeg, r.run_dir, control, source, r.filters, r.state_base, r.track, {});
    if (!raw) {
        const auto& error = raw.error();
        // Cancelling and a failure tied to one filter are replies for the page, so they return as
        // successful results; the other failures return as errors.
        if (std::holds_alternative<RenderCancelled>(error)) return ListenOutcome(nlohmann::json{{"cancelled", true}});
        if (const auto* f = std::get_if<RenderFilterFailure>(&error))
            return ListenOutcome(nlohmann::json{{"error", f->message}, {"id", f->filter_id}});
        if (const auto* m = std::get_if<RenderMessage>(&error)) return lib::fail(m->text);
        return lib::fail(ffmpeg::kFfmpegFailed);
    }
    ListenClip clip{"preview-" + now_ns() + ".wav", {}};
    // ffmpeg gets only the bare name below, so it must run in run_dir for this path to point at
    // the same file.
    clip.path = r.run_dir / clip.name;
    // Raw samples carry no header, so format, rate and channel count must be given before the
    // input.
    const auto converted = ffmpeg::run_with_progress(r.ffmpeg, r.run_dir,
                                                     {"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", "file:" + *raw,
                                                      "-c:a", "pcm_s16le", "-f", "wav", "file:" + clip.name},
                                                     control, [](std::uint64_t, std::uint64_t) {});
    if (converted.kind != ffmpeg::RunResult::Kind::Done) return lib::fail(ffmpeg::kFfmpegFailed);
    return ListenOutcome(std::move(clip));
}

void prune_listen_dir(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<std::pair<fs::file_time_type, fs::path>> clips;
    for (const auto& entry : it) {
        // lstat does not follow links, so a symbolic link is skipped even when its name fits.
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (entry.path().filename().string().rfind("preview-", 0) != 0) continue;
        std::error_code time_error;
        auto time = fs::last_write_time(entry.path(), time_error);
        // A clip whose time cannot be read counts as being from 1970 and so is among the first to
        // go.
        if (time_error) time = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
        clips.emplace_back(time, entry.path());
    }
    // Newest first; equal times are ordered by path. With ten clips, the loop below removes those
    // at indexes 8 and 9.
    std::sort(clips.begin(), clips.end(), [](const auto& a, const auto& b) { return a > b; });
    for (std::size_t i = kKeptClips; i < clips.size(); ++i) {
        std::error_code ignored;
        fs::remove(clips[i].second, ignored);
    }
}

}  // namespace live_filters
