/*
 * Prepares what the editor shows beside a recording and returns it as JSON. Both entry points
 * resolve the key through the intake services and confirm that the video is still a regular file
 * before any costly work. The thumbnail strip is kept on disk under a name derived from the
 * video's state, so an unchanged video reuses it. Each file handed out is first passed to
 * host::allow_asset, and a refusal there fails the call.
 */
#include "video_export/editor_media.h"

#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "ffmpeg/probe.h"
#include "lib/text.h"
#include "logs/log.h"
#include "record_files/tracks.h"
#include "host/host.h"
#include "video_edit/thumbs.h"

namespace video_export {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVideoGone = "Ролик не найден — его удалили или перенесли.";

// Writes the lowest byte first whatever the machine's byte order, so the hashed bytes do not
// depend on it.
void feed(std::string& bytes, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
}

// 16 hexadecimal digits of a keyed short hash (all-zero key) of the video's
// canonical path, size, modification time and the tile count.
std::string strip_hash(const fs::path& canonical, const struct stat& info, std::uint32_t count) {
    std::string bytes = canonical.string();
    feed(bytes, static_cast<std::uint64_t>(info.st_size));
    // Nanoseconds are held in 128 bits and fed as two halves, so the multiplication cannot
    // overflow; a time before 1970 counts as 0.
    const auto ns = info.st_mtim.tv_sec < 0 ? 0
                                            : static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1000000000u +
                                                      static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
    feed(bytes, static_cast<std::uint64_t>(ns));
    feed(bytes, static_cast<std::uint64_t>(ns >> 64));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(count >> (8 * i)));
    unsigned char hash[crypto_shorthash_BYTES];
    const unsigned char key[crypto_shorthash_KEYBYTES] = {};
    crypto_shorthash(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key);
    std::uint64_t value = 0;
    // Reads the hash from its last byte down, making the first byte the lowest; eight bytes fill
    // 16 digits, and hex has one more place for the terminator.
    for (int i = 7; i >= 0; --i) value = value << 8 | hash[i];
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return hex;
}

// Follows links, and hands back the stat data so that thumb_strip can hash size and time without
// asking again.
lib::Result<struct stat> video_file(const fs::path& video) {
    struct stat info {};
    if (::stat(video.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return lib::fail(kVideoGone);
    return info;
}

}  // namespace

std::uint32_t thumb_tile_width(std::uint32_t w, std::uint32_t h) {
    const double natural = static_cast<double>(w) * 90.0 / (h == 0 ? 1.0 : static_cast<double>(h));
    // Rounding half the width and doubling it keeps the result even: 1920x1080 gives 160, and
    // 1080x1920 gives 50.625, so 25 and then 50. The clamp keeps the cast in range for extreme
    // sizes.
    const double half = std::clamp(std::round(natural / 2.0), 0.0, 4294967295.0);
    const std::uint64_t width = static_cast<std::uint64_t>(half) * 2;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(width < 17 ? 16 : width, 320));
}

std::string thumb_stem(const fs::path& video) {
    std::string stem = video.stem().string();
    const auto points = text::decode_utf8(stem);
    if (stem.empty() || !points) return "video";
    std::string kept;
    std::size_t n = 0;
    for (const char32_t c : *points) {
        // The limit counts characters, not bytes, so a Cyrillic name keeps 40 letters and is never
        // cut inside one.
        if (n == 40) break;
        if (!text::is_letter_or_number(c) && c != U'-' && c != U'_') continue;
        text::append_utf8(kept, c);
        ++n;
    }
    return kept;
}

lib::Result<nlohmann::json> thumb_strip(const std::string& key, std::uint32_t count, const IntakeServices& services) {
    if (count == 0 || count > 120) return lib::fail("Миниатюр нужно от 1 до 120.");
    const auto recording = services.resolve(key);
    if (!recording) return lib::fail(recording.error());
    const auto info = video_file(recording->video);
    if (!info) return lib::fail(info.error());
    const auto probe = ffmpeg::probe_streams(recording->video);
    if (!probe) {
        logs::warn("миниатюры: " + probe.error());
        return lib::fail("Ролик не читается — возможно, запись оборвалась.");
    }
    const auto tile_w = thumb_tile_width(probe->width, probe->height);
    std::error_code ec;
    auto canonical = fs::canonical(recording->video, ec);
    // The path as given still makes a usable name when it cannot be made canonical.
    if (ec) canonical = recording->video;
    const auto dir = video_edit::thumbs_dir();
    if (!dir) return lib::fail(video_edit::thumbs_error(dir.error()));
    const auto strip = *dir / (thumb_stem(recording->video) + "-" + strip_hash(canonical, *info, count) + ".jpg");
    struct stat existing {};
    // A changed size, time or count leads to another name, so a file found here matches the
    // request; pruning and building run only when it is absent.
    if (::stat(strip.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) {
        video_edit::prune_thumbs();
        const auto started = std::chrono::steady_clock::now();
        if (auto built = video_edit::make_thumb_strip(recording->video, *probe, count, tile_w, strip); !built)
            return lib::fail(video_edit::thumbs_error(built.error()));
        const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        logs::info("миниатюры: " + std::to_string(count) + " за " + std::to_string(ms.count()) + " мс");
    }
    // Needed for a reused strip too, not only for one just built.
    if (auto allowed = host::allow_asset(strip); !allowed) return lib::fail(allowed.error());
    // 60,000 ms over 120 tiles gives 500 ms per tile; the count check at the top rules out
    // division by zero.
    const double interval = static_cast<double>(probe->duration_ms) / count;
    return nlohmann::json{
            {"path", strip.string()},
            {"count", count},
            {"interval_ms", std::isfinite(interval) ? nlohmann::json(interval) : nlohmann::json()},
            {"tile_w", tile_w},
            {"tile_h", video_edit::kThumbHeight},
            {"duration_ms", probe->duration_ms},
            {"video_ms", probe->stream_duration_ms ? nlohmann::json(*probe->stream_duration_ms) : nlohmann::json()}};
}

lib::Result<nlohmann::json> audio_tracks(const std::string& key, const IntakeServices& services) {
    const auto recording = services.resolve(key);
    if (!recording) return lib::fail(recording.error());
    if (auto info = video_file(recording->video); !info) return lib::fail(info.error());
    if (recording->media_file) return nlohmann::json();
    const auto tracks = record_files::extract_tracks(recording->video);
    // Failing to separate the tracks is logged and answered with null, so the caller is not
    // refused over it; a missing video is an error.
    if (!tracks) {
        logs::warn("редактор: дорожки звука не вынулись: " + tracks.error());
        return nlohmann::json();
    }
    if (!*tracks) return nlohmann::json();
    const auto& [sys, mic] = **tracks;
    if (auto allowed = host::allow_asset(sys); !allowed) return lib::fail(allowed.error());
    if (auto allowed = host::allow_asset(mic); !allowed) return lib::fail(allowed.error());
    return nlohmann::json{{"sys", sys.string()}, {"mic", mic.string()}};
}

}  // namespace video_export
