/*
 * Builds a strip in two rounds of ffmpeg inside a work folder: groups of tiles become PNG rows, a
 * few runs at a time, then one last run joins the rows into a JPEG that is renamed to its final
 * place. Scripts and rows are tied together by part number, so part order is time order. Old
 * entries of the shared folder are pruned by a separate call.
 */
#include "video_edit/thumbs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>

#include "ffmpeg/locate.h"
#include "ffmpeg/version.h"
#include "logs/log.h"
#include "platform/private_temp.h"
#include "record_files/tracks.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"
#include "video_export/graph.h"

namespace video_edit {
namespace {

namespace fs = std::filesystem;

// Every tile is an ffmpeg input of its own, so these two bound the inputs open at once in one
// build to 36.
constexpr std::size_t kTilesPerPart = 12;
constexpr std::size_t kPartsAtOnce = 3;
constexpr auto kMaxAge = std::chrono::seconds(604800);

std::atomic<std::uint64_t> g_builds{0};

std::string numbered(const char* pattern, std::size_t k) {
    char name[32];
    std::snprintf(name, sizeof name, pattern, k);
    return name;
}

std::string seconds_text(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return text;
}

// Writes part k's script; its ffmpeg arguments.
lib::Result<std::vector<std::string>> part_args(const fs::path& ffmpeg, const fs::path& work, const fs::path& source,
                                                const std::vector<double>& times, std::size_t k, std::uint32_t tile_w) {
    // With 30 tiles, part 2 starts at tile 24 and takes min(12, 6) = 6. `k` must be below the part
    // count build() computes, or the unsigned subtraction would wrap.
    const std::size_t first = k * kTilesPerPart, m = std::min(kTilesPerPart, times.size() - first);
    video_export::ArgList list;
    std::string script, labels;
    for (std::size_t j = 0; j < m; ++j) {
        // -ss ahead of the input seeks instead of decoding up to the time, and -noaccurate_seek
        // accepts the key frame it lands on. That is cheap, but a tile may show a moment before
        // its time.
        video_export::add_input(
                list, {"-ss", seconds_text(times[first + j]), "-noaccurate_seek", "-threads", "1", "-an", "-sn", "-dn"},
                "file:" + source.string());
        const auto n = std::to_string(j);
        // One frame per input is enough. Equal size and a pixel aspect of 1 are needed because
        // concat refuses inputs that differ in either.
        script += "[" + n + ":v]trim=end_frame=1,scale=w=" + std::to_string(tile_w) +
                  ":h=" + std::to_string(kThumbHeight) + ":flags=bilinear,setsar=1,setpts=PTS-STARTPTS[t" + n + "];";
        labels += "[t" + n + "]";
    }
    script += labels + "concat=n=" + std::to_string(m) + ":v=1:a=0,tile=" + std::to_string(m) + "x1[s]";
    const auto script_name = numbered("t%03zu.txt", k);
    if (auto w = fsutil::write_atomic(work / script_name, script); !w)
        return lib::fail(storage::write_reason(w.error()));
    auto args = std::move(list.args);
    const auto script_args = ffmpeg::filter_script_args(ffmpeg, script_name);
    args.insert(args.end(), script_args.begin(), script_args.end());
    args.insert(args.end(), {"-map", "[s]", "-frames:v", "1", "-update", "1", "-c:v", "png", "-f", "image2",
                             "file:" + numbered("b%03zu.png", k)});
    return args;
}

lib::Status build(const fs::path& ffmpeg, const fs::path& work, const fs::path& source, const ffmpeg::Probe& media,
                  std::uint32_t count, std::uint32_t tile_w, const fs::path& output) {
    const auto times = thumb_times(media, count);
    // Rounds up: 30 tiles give 41 / 12 = 3 parts.
    const std::size_t parts = (times.size() + kTilesPerPart - 1) / kTilesPerPart;
    std::vector<std::vector<std::string>> runs;
    for (std::size_t k = 0; k < parts; ++k) {
        auto args = part_args(ffmpeg, work, source, times, k, tile_w);
        if (!args) return lib::fail(args.error());
        runs.push_back(std::move(args).value());
    }
    for (std::size_t batch = 0; batch < parts; batch += kPartsAtOnce) {
        std::vector<std::future<lib::Status>> running;
        // Each thread reads `runs` by reference, so the vector must not change or go away until
        // every future of the batch has been collected.
        for (std::size_t k = batch; k < std::min(parts, batch + kPartsAtOnce); ++k)
            running.push_back(std::async(std::launch::async,
                                         [&, k] { return record_files::run_ffmpeg_simple(ffmpeg, work, runs[k]); }));
        std::optional<std::string> first_failure;
        // All results are collected even after a failure, and the first one in part order is
        // reported. get() rethrows what a thread threw; `done` then keeps the failure it was
        // prepared with.
        for (auto& r : running) {
            lib::Status done = lib::fail("поток миниатюр упал");
            try {
                done = r.get();
            } catch (...) {
            }
            if (!done && !first_failure) first_failure = done.error();
        }
        if (first_failure) return lib::fail(*first_failure);
    }
    std::string join;
    // hstack needs at least two inputs, so a lone row passes through null.
    if (parts == 1) {
        join = "[0:v]null[s]";
    } else {
        for (std::size_t k = 0; k < parts; ++k) join += "[" + std::to_string(k) + ":v]";
        join += "hstack=inputs=" + std::to_string(parts) + "[s]";
    }
    if (auto w = fsutil::write_atomic(work / "strip.txt", join); !w) return lib::fail(storage::write_reason(w.error()));
    std::vector<std::string> args;
    for (std::size_t k = 0; k < parts; ++k) args.insert(args.end(), {"-i", "file:" + numbered("b%03zu.png", k)});
    const auto join_args = ffmpeg::filter_script_args(ffmpeg, "strip.txt");
    args.insert(args.end(), join_args.begin(), join_args.end());
    args.insert(args.end(), {"-map", "[s]", "-frames:v", "1", "-q:v", "4", "-update", "1", "-pix_fmt", "yuvj420p",
                             "-c:v", "mjpeg", "-f", "image2", "file:strip.jpg"});
    if (auto joined = record_files::run_ffmpeg_simple(ffmpeg, work, args); !joined) return joined;
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    // A rename replaces a link at the output instead of writing through it.
    if (auto moved = fsutil::rename_retry(work / "strip.jpg", output); !moved)
        return lib::fail(storage::write_reason(moved.error()));
    return lib::Ok{};
}

}  // namespace

lib::Result<fs::path> thumbs_dir() {
    const auto temp = platform::private_temp_dir();
    if (!temp) return lib::fail(storage::write_reason(temp.error()));
    return *temp / "thumbs";
}

void prune_thumbs() {
    const auto dir = thumbs_dir();
    if (!dir) return;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    // thumbs_dir() only names the folder, so one not created yet ends here.
    if (ec) return;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : it) {
        std::error_code status_error, ignored;
        const auto status = entry.symlink_status(status_error);
        const auto written = status_error ? now : fs::last_write_time(entry.path(), status_error);
        // Entries aged seven days or less stay, as do ones dated in the future. An entry whose
        // status or time cannot be read, such as a dangling link, falls through and is removed.
        if (!status_error && (written > now || now - written <= kMaxAge)) continue;
        if (!status_error && fs::is_directory(status))
            fs::remove_all(entry.path(), ignored);
        else
            fs::remove(entry.path(), ignored);
    }
}

// For a 10 s file in 4 tiles the middles are 1.25, 3.75, 6.25 and 8.75 s. If the picture stream
// lasts only 8 s, the limit is 7.7 and the last tile moves there. A picture shorter than 0.3 s
// puts every tile at 0.
std::vector<double> thumb_times(const ffmpeg::Probe& media, std::uint32_t count) {
    const double d = static_cast<double>(media.duration_ms) / 1000.0;
    const double v = static_cast<double>(media.stream_duration_ms.value_or(media.duration_ms)) / 1000.0;
    const double last = std::max(v - 0.3, 0.0);
    std::vector<double> times;
    for (std::uint32_t i = 0; i < count; ++i) times.push_back(std::min((i + 0.5) * d / count, last));
    return times;
}

lib::Status make_thumb_strip(const fs::path& source, const ffmpeg::Probe& media, std::uint32_t count,
                             std::uint32_t tile_w, const fs::path& output) {
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return lib::fail(ffmpeg.error());
    const auto dir = thumbs_dir();
    if (!dir) return lib::fail(dir.error());
    // Process id and counter keep two builds, in one process or in several, out of each other's
    // folder.
    const auto work = *dir / ("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_builds++));
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    auto built = build(*ffmpeg, work, source, media, count, tile_w, output);
    // Runs after success and failure alike; its own error is ignored so that it cannot hide the
    // build's result.
    fs::remove_all(work, ec);
    return built;
}

std::string thumbs_error(const std::string& error) {
    logs::warn("миниатюры не собрались: " + error);
    return "Миниатюры не собрались — подробности в журнале.";
}

}  // namespace video_edit
