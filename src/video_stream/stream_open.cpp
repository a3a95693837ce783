#include "video_stream/stream_open.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include "ffmpeg/probe.h"
#include "logs/log.h"
#include "storage/fsutil.h"
#include "video_stream/hls_encoder.h"
#include "video_stream/hls_playlist.h"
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

}  // namespace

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
