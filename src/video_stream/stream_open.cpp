#include "video_stream/stream_open.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "ffmpeg/locate.h"
#include "ffmpeg/probe.h"
#include "logs/log.h"
#include "record_files/tracks.h"
#include "storage/fsutil.h"
#include "video_stream/hls_encoder.h"
#include "video_stream/hls_playlist.h"
#include "video_stream/played_file.h"
#include "video_stream/preview_copy.h"
#include "video_stream/stream_registry.h"
#include "storage/write_failure.h"

namespace video_stream {
namespace {

namespace fs = std::filesystem;

// The page's text names a file only as an absolute path; anything else
// ("concat:…", a relative name) could be read by ffmpeg as something else.
lib::Result<fs::path> canonical_source(const std::string& file) {
    const fs::path path(file);
    if (!path.is_absolute()) return lib::fail(preview::kNoMedia);
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (ec) return lib::fail(preview::kNoMedia);
    return canonical;
}

std::string stream_id_of(const std::string& preview_name) {
    const auto dash = preview_name.rfind('-');
    return dash == std::string::npos ? preview_name : preview_name.substr(dash + 1);
}

// One copy of a file's sound at a time: a second request for it waits and
// takes the first one's file instead of writing the same part beside it.
std::mutex g_copies_lock;
std::map<std::string, std::shared_ptr<std::mutex>> g_copies;

std::shared_ptr<std::mutex> copy_lock(const std::string& name) {
    std::lock_guard lock(g_copies_lock);
    auto& own = g_copies[name];
    if (!own) own = std::make_shared<std::mutex>();
    return own;
}

// The sound track alone as "<key>.sound.m4a", copied as it is. A track MP4
// does not take as it is (PCM, for one) is not encoded anew, which took
// minutes for a long recording: the file itself is its sound then, the
// program's decoder reads its sound track from it as well.
fs::path sound_copy(const fs::path& source, const std::string& name) {
    const auto own = copy_lock(name);
    std::lock_guard lock(*own);
    std::error_code ec;
    const fs::path target = preview::cache_dir() / (name + ".sound.m4a");
    if (fs::is_regular_file(target, ec)) {
        preview::touch_file(target);
        return target;
    }
    const auto ffmpeg_path = ffmpeg::locate();
    if (!ffmpeg_path) return source;
    fs::create_directories(preview::cache_dir(), ec);
    const fs::path part = preview::cache_dir() / (name + ".sound.part.m4a");
    if (record_files::run_ffmpeg_simple(*ffmpeg_path, preview::cache_dir(),
                                        {"-i", ffmpeg::file_arg(source), "-map", "0:a:0", "-vn", "-c:a", "copy",
                                         "-movflags", "+faststart", "-f", "mp4", ffmpeg::file_arg(part)}) &&
        fsutil::rename_retry(part, target))
        return target;
    fs::remove(part, ec);
    return source;
}

}  // namespace

lib::Result<OpenedFrames> open_frames(const std::string& file) {
    const auto source = canonical_source(file);
    if (!source) return lib::fail(source.error());
    const auto name = preview::cache_key(source->string());
    if (!name) return lib::fail(name.error());
    // Its rights taken away, a file is no damaged one: the user hears which.
    if (auto refused = played_refusal(*source, PlayedKind::Unknown)) {
        logs::warn("плеер: " + refused->text + " (" + refused->detail + ") — " + source->string());
        return lib::fail(refused->text);
    }
    const auto probe = ffmpeg::probe_media(*source);
    // The tool's words are in the log.
    if (!probe) return lib::fail(kPlayedNotMedia);
    remember_played(*source, probe->width == 0 ? PlayedKind::Sound : PlayedKind::Video);
    // Sound alone plays from the file itself, on the page's clock: no frames.
    if (probe->width == 0) return OpenedFrames{{}, probe->duration_ms, 0, 0, true, *source};
    const double duration = static_cast<double>(probe->duration_ms) / 1000;
    // Its own id: a stream of segments of the same file keeps its folder.
    std::string sid = "f0" + stream_id_of(*name);
    register_stream(sid, std::make_shared<StreamInfo>(StreamInfo{*source, {}, duration, segment_count(duration), 720}));
    return OpenedFrames{sid, probe->duration_ms, probe->width, probe->height, !probe->audio_channels.empty(), {}};
}

lib::Result<fs::path> frames_sound(const std::string& file) {
    const auto source = canonical_source(file);
    if (!source) return lib::fail(source.error());
    const auto name = preview::cache_key(source->string());
    if (!name) return lib::fail(name.error());
    const auto probe = ffmpeg::probe_media(*source);
    if (!probe) return lib::fail(probe.error());
    if (probe->audio_channels.empty()) return lib::fail("в файле нет звука");
    if (probe->width == 0) return *source;
    return sound_copy(*source, *name);
}

lib::Result<std::variant<OpenedCopy, OpenedStream>> open_stream(const std::string& file) {
    const auto source = canonical_source(file);
    if (!source) return lib::fail(source.error());
    const auto name = preview::cache_key(source->string());
    if (!name) return lib::fail(name.error());
    std::error_code ec;
    const fs::path copy = preview::cache_dir() / (*name + ".mp4");
    if (fs::is_regular_file(copy, ec)) {
        preview::touch_file(copy);
        return std::variant<OpenedCopy, OpenedStream>(OpenedCopy{copy});
    }
    const auto duration = ffmpeg::probe_duration(*source);
    if (!duration || !(*duration > 0)) return lib::fail("ролик не читается");
    const std::uint32_t height = stream_height();
    const fs::path dir = preview::cache_dir() / (*name + "." + std::to_string(height) + "p.hls");
    fs::create_directories(dir, ec);
    if (ec) return lib::fail("папка копий недоступна: " + storage::write_reason(ec));

    auto info = std::make_shared<StreamInfo>(StreamInfo{*source, dir, *duration, segment_count(*duration), height});
    // The server never reads it back: its time is the folder's age for the cache upkeep.
    (void)fsutil::write_atomic(dir / "index.m3u8", vod_playlist(info->segments, info->duration));
    std::string sid = stream_id_of(*name);
    register_stream(sid, std::move(info));
    char minutes[64];
    std::snprintf(minutes, sizeof minutes, "%.0f", *duration / 60);
    logs::info("поток для просмотра: " + source->string() + " (" + minutes + " мин)");
    return std::variant<OpenedCopy, OpenedStream>(
            OpenedStream{std::move(sid), static_cast<std::uint64_t>(std::llround(*duration * 1000))});
}

}  // namespace video_stream
