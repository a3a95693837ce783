/*
 * Turns a finished recording's camera segments and clean microphone PCM into side files, running
 * FFmpeg for the joining and the encoding. Both paths write under a ".part" name and rename only
 * after FFmpeg succeeds, so a half-written file never bears the final name. The camera is joined
 * beside the moved recording first; a one-file recording then has it burnt in, and if that fails
 * the joined pair is renamed to match the final path. Errors end as log warnings, and a failed
 * join also hands the segment paths back to the caller.
 */
#include "calls/camera_join.h"

#include "calls/ffmpeg_timed.h"
#include "ffmpeg/locate.h"
#include "lib/text.h"
#include "logs/log.h"
#include "record_files/record_files.h"
#include "record_files/tracks.h"
#include "screenrec/camera/recorder.h"
#include "screenrec/windows/child_wait.h"
#include "screenrec/work_files.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"
#include "video_export/burn_webcam.h"
#include "video_export/concat_list.h"

namespace calls {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Falls back when the path has no file name, as with a trailing slash, or when the name is not
// valid UTF-8.
std::string name_or(const fs::path& path, const char* fallback) {
    const std::string name = path.filename().string();
    return name.empty() || !text::is_valid_utf8(name) ? fallback : name;
}

// The joined camera file and its description beside `moved`; an error text on failure.
lib::Status join_segments(const CameraPlan& camera, const fs::path& moved) {
    if (camera.segments.empty()) return lib::fail("нет отрезков камеры");
    const auto [camera_file, description] = record_files::camera_paths(moved);
    if (const auto work = record_files::ensure_work_dir(moved); !work)
        return lib::fail("служебная папка ролика не создалась: " + storage::write_reason(work.error()));
    // Checked before FFmpeg runs, because the later rename could replace an existing file.
    if (fsutil::entry_exists(camera_file) || fsutil::entry_exists(description))
        return lib::fail("файл камеры уже есть: " + camera_file.string());
    if (camera_file.parent_path().empty()) return lib::fail("нет папки для записи");
    const fs::path part = camera_file.parent_path() / fsutil::fitted_name(camera_file.parent_path(), ".",
                                                                          name_or(camera_file, "camera.mp4"), ".part");
    screenrec::remove_quietly(part);
    // The list lies beside the first segment. Up to two extensions go: "a.cam.mp4" becomes
    // "a.concat.txt", and "a.mp4" also becomes "a.concat.txt".
    fs::path list = camera.segments.front().path;
    list.replace_extension();
    list.replace_extension("concat.txt");
    if (auto written = fsutil::write_atomic(list, video_export::write_concat_list(camera.segments)); !written)
        return lib::fail("список склейки камеры: " + storage::write_reason(written.error()));
    // The length passed on is the end of the last segment: one starting at 60000 ms and lasting
    // 5000 ms gives 65000. An unknown length counts as 0.
    const auto& last = camera.segments.back();
    // "-safe 0" lets the list name absolute paths, the picture is copied without re-encoding, and
    // "-f mp4" is needed because ".part" tells FFmpeg no format.
    const auto ran = recording::run_ffmpeg_timed(
            {"-y", "-hide_banner", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i", ffmpeg::file_arg(list),
             "-map", "0:v:0", "-c:v", "copy", "-f", "mp4", ffmpeg::file_arg(part)},
            last.at_ms + last.video_ms.value_or(0));
    screenrec::remove_quietly(list);
    if (!ran) {
        screenrec::remove_quietly(part);
        return ran;
    }
    std::error_code ec;
    fs::rename(part, camera_file, ec);
    if (ec) return lib::fail("камера не переименовалась: " + storage::write_reason(ec));
    const record_files::CameraInfo info{camera.width, camera.height, camera.offset_ms, camera.device};
    // The camera file and its description stand or fall together: without the description the
    // joined file is removed, and the caller keeps the segments instead.
    if (auto written = record_files::write_camera_info(description, info); !written) {
        screenrec::remove_quietly(camera_file);
        return lib::fail("описание камеры не записалось: " + storage::write_reason(written.error()));
    }
    return {};
}

void burn_in(const fs::path& stage, const fs::path& final_path) {
    if (const auto burnt = video_export::burn_webcam(stage); burnt) {
        logs::info("запись экрана: камера вшита в ролик");
        return;
    } else {
        logs::warn("запись экрана: камера не вшилась (" + burnt.error() + ") — оставлена рядом");
    }
    // Both names derive from the recording's path, so the pair must follow it from the stage name
    // to the final one.
    const auto from = record_files::camera_paths(stage);
    const auto to = record_files::camera_paths(final_path);
    std::error_code ec;
    fs::rename(from.first, to.first, ec);
    fs::rename(from.second, to.second, ec);
}

}  // namespace

void join_camera(const CameraPlan& camera, const fs::path& moved, const fs::path& final_path, bool one_file,
                 std::vector<fs::path>& kept) {
    screenrec::remove_quietly(screenrec::camera::preview_snapshot_path());
    if (const auto joined = join_segments(camera, moved); !joined) {
        // Appended, so paths already in `kept` stay. A failed burn-in adds nothing here, since the
        // joined file already holds the picture.
        for (const auto& s : camera.segments) kept.push_back(s.path);
        const std::string folder = camera.segments.empty() ? "" : camera.segments.front().path.parent_path().string();
        logs::warn("запись экрана: камера не собралась: " + joined.error() + " — отрезки оставлены в " + folder);
        return;
    }
    if (one_file)
        burn_in(moved, final_path);
    else
        logs::info("запись экрана: камера собрана, сдвиг " + std::to_string(camera.offset_ms) + " мс");
}

void save_clean_mic_copy(const fs::path& clean_pcm, const fs::path& final_path, std::int64_t length_ms) {
    const auto fail = [](const std::string& message) {
        logs::warn("запись экрана: чистая копия микрофона не сохранилась: " + message);
    };
    const fs::path copy = record_files::clean_mic_path(final_path);
    if (const auto work = record_files::ensure_work_dir(final_path); !work)
        return fail(storage::write_reason(work.error()));
    const fs::path part =
            copy.parent_path() / fsutil::fitted_name(copy.parent_path(), "", copy.filename().string(), ".part");
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return fail(ffmpeg.error());
    // Raw PCM has no header, so format, rate and channel count must come before "-i".
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y",  "-f", "s16le",
                                     "-ar",          "48000",     "-ac",   "1",   "-i", ffmpeg::file_arg(clean_pcm),
                                     "-c:a",         "aac",       "-b:a",  "160k"};
    // Placed after the input, "-t" limits the output: 1500 gives "1500ms". Zero or less encodes
    // the whole track.
    if (length_ms > 0) args.insert(args.end(), {"-t", std::to_string(length_ms) + "ms"});
    args.insert(args.end(), {"-f", "mp4", ffmpeg::file_arg(part)});
    // No deadline: a mono track encodes quickly whatever its length.
    const auto ran = screenrec::run_capture_output(
            *ffmpeg, args, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365)));
    if (!ran) return fail(ran.error());
    // FFmpeg can start and still fail, so its exit status is checked apart from the launch.
    if (!ran->status.success()) {
        screenrec::remove_quietly(part);
        return fail("FFmpeg: " + platform::describe(ran->status));
    }
    std::error_code ec;
    fs::rename(part, copy, ec);
    if (ec) fail(storage::write_reason(ec));
}

}  // namespace calls
