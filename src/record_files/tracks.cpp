#include "record_files/tracks.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "ffmpeg/locate.h"
#include "ffmpeg/pipe.h"
#include "ffmpeg/probe.h"
#include "record_files/record_files.h"
#include "lib/text.h"
#include "platform/process.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"

namespace record_files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 60s;
constexpr auto kPoll = 20ms;

bool non_empty_file(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

std::string exit_text(const platform::ExitStatus& status) {
    if (status.signalled) return platform::describe(status);
    const auto code = static_cast<std::uint32_t>(status.code);
    if (code & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", code);
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(code);
}

}  // namespace

lib::Result<fs::path, std::error_code> ensure_work_dir(const fs::path& video) {
    const auto work = work_dir_of(video);
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) return lib::fail(ec);
    return work;
}

std::pair<fs::path, fs::path> audio_track_paths(const fs::path& video) {
    const auto work = work_dir_of(video);
    const auto stem = work_stem(video);
    return {work / (stem + ".sys.m4a"), work / (stem + ".mic.m4a")};
}

fs::path track_part_path(const fs::path& work, const fs::path& track) {
    std::string name = track.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) name = "track";
    return work / fsutil::fitted_name(work, ".", name, ".part");
}

lib::Result<std::optional<std::pair<fs::path, fs::path>>> extract_tracks(const fs::path& video) {
    migrate_track_files(video);
    const auto [sys, mic] = audio_track_paths(video);
    if (non_empty_file(sys) && non_empty_file(mic)) return std::make_optional(std::pair{sys, mic});
    const auto probe = ffmpeg::probe_streams(video);
    if (!probe) return lib::fail(probe.error());
    if (probe->audio_channels.size() < 3) return std::optional<std::pair<fs::path, fs::path>>();
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return lib::fail(ffmpeg.error());
    const auto work = ensure_work_dir(video);
    if (!work) return lib::fail("служебная папка ролика не создалась: " + storage::write_reason(work.error()));
    const auto sys_part = track_part_path(*work, sys), mic_part = track_part_path(*work, mic);
    auto ran = run_ffmpeg_simple(
            *ffmpeg, *work,
            {"-i", "file:" + video.string(), "-map", "0:a:1", "-c", "copy", "-f", "mp4", "file:" + sys_part.string(),
             "-map", "0:a:2", "-c", "copy", "-f", "mp4", "file:" + mic_part.string()});
    std::error_code renamed;
    if (ran) fs::rename(sys_part, sys, renamed);
    if (ran && !renamed) fs::rename(mic_part, mic, renamed);
    std::error_code ignored;
    fs::remove(sys_part, ignored);
    fs::remove(mic_part, ignored);
    if (!ran) return lib::fail(ran.error());
    if (renamed) return lib::fail(storage::write_reason(renamed));
    return std::make_optional(std::pair{sys, mic});
}

lib::Status run_ffmpeg_simple(const fs::path& ffmpeg, const fs::path& cwd, const std::vector<std::string>& args) {
    platform::ChildSpec launch;
    launch.program = ffmpeg;
    launch.args = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.cwd = cwd;
    launch.err = platform::ChildOutput::Pipe;
    launch.below_normal = true;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail("FFmpeg не запустился: " + child.error());
    std::string err_text;
    std::thread reader(
            [&err_text, pipe = std::move(child->err)]() mutable { err_text = ffmpeg::drain_pipe(std::move(pipe)); });
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    lib::Result<std::optional<platform::ExitStatus>> ended = std::optional<platform::ExitStatus>();
    while ((ended = platform::try_wait_child(child->pid)) && !*ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPoll);
    if (!ended || !*ended) {
        platform::kill_child(child->pid);
        (void)platform::wait_child(child->pid);
        reader.join();
        if (!ended) return lib::fail(ended.error());
        return lib::fail("FFmpeg не уложился в минуту");
    }
    reader.join();
    const auto status = **ended;
    if (status.success()) return lib::Ok{};
    return lib::fail(exit_text(status) + ": " + text::first_chars(text::trim(ffmpeg::lossy_utf8(err_text)), 400));
}

std::string camera_info_text(const CameraInfo& info) {
    std::string device;
    try {
        device = nlohmann::json(info.device).dump();
    } catch (const nlohmann::json::exception&) {
        device = "\"\"";  // not UTF-8
    }
    // Built by hand: the members keep their declared order.
    return R"({"v":1,"w":)" + std::to_string(info.w) + R"(,"h":)" + std::to_string(info.h) + R"(,"offset_ms":)" +
           std::to_string(info.offset_ms) + R"(,"device":)" + device + "}";
}

lib::Result<void, std::error_code> write_camera_info(const fs::path& side_file, const CameraInfo& info) {
    return fsutil::write_atomic(side_file, camera_info_text(info));
}

}  // namespace record_files
