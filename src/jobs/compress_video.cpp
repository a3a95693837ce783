/*
 * Makes a smaller MP4 copy of a video by trying encoders in turn until one succeeds. The source is
 * entered in a journal, ffmpeg writes to a work file beside it, and the finished work file is
 * moved to a free name in the same folder. Hardware encoders that pass a trial come first and the
 * CPU encoder last. Progress goes out as job events, while the child's pid is kept in the shared
 * pause state so that a recording can freeze it. Cancellation and process exit end the work in the
 * same way.
 */
#include "jobs/compress_video.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <system_error>

#include "compress/encoders.h"
#include "compress/journal.h"
#include "compress/pause_state.h"
#include "compress/work_owner.h"
#include "events/events.h"
#include "ffmpeg/locate.h"
#include "ffmpeg/pausable.h"
#include "ffmpeg/pipe.h"
#include "ffmpeg/probe.h"
#include "ffmpeg/runner.h"
#include "jobs/job_events.h"
#include "lib/exit_flags.h"
#include "lib/text.h"
#include "logs/log.h"
#include "platform/process.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

// A pid of 0 marks that no child is running.
void set_pid_slot(std::uint32_t pid) {
    auto& pause = compress::pause_state();
    std::lock_guard lock(pause.lock);
    pause.pid = pid;
}

// How one attempt ended.
struct Attempt {
    // Failed lets the caller try the next encoder; Cancelled and MoveFailed end the whole
    // compression.
    enum class Kind { Done, Failed, Cancelled, MoveFailed } kind = Kind::Failed;
    std::string error;
    fs::path result;
    bool ffmpegs_words = false;  // the error is ffmpeg's own output, not ours
};

// Runs one encoder from start to moved result. It leaves the work file behind on failure or
// cancellation, and the caller removes it where needed.
Attempt attempt(lib::App& app, const fs::path& source, const fs::path& work, const fs::path& result,
                const std::string& filter, const compress::EncoderRow& row, double duration, const std::string& key,
                const std::shared_ptr<std::atomic<bool>>& cancel) {
    const auto stopped = [&cancel] { return cancel->load() || lib::exiting.load(); };
    if (stopped()) return {Attempt::Kind::Cancelled, {}, {}};
    const auto ffmpeg = ffmpeg::locate();
    // Looked up again for every attempt, so an ffmpeg that disappeared meanwhile gives a plain
    // error.
    if (!ffmpeg) return {Attempt::Kind::Failed, ffmpeg.error(), {}};

    std::vector<std::string> args = {"-i", ffmpeg::file_arg(source), "-vf", filter};
    args.insert(args.end(), row.args.begin(), row.args.end());
    for (const std::string& a :
         {std::string("-threads"), compress::thread_count(row.args, platform::logical_processors()),
          std::string("-c:a"), std::string("aac"), std::string("-b:a"), std::string("128k"), ffmpeg::file_arg(work)})
        args.push_back(a);

    // The recording engine freezes the child on its own; telling the runner
    // keeps that wait from counting as silence, and a cancel still ends it.
    ffmpeg::RunControl control;
    control.cancel = cancel;
    control.hold = []() -> std::optional<std::string> {
        auto& pause = compress::pause_state();
        std::lock_guard lock(pause.lock);
        return pause.paused ? std::optional<std::string>("запись") : std::nullopt;
    };
    // The end of a child is announced as pid 0, so the last real pid has to be remembered: after
    // 4120 and then 0, it is 4120 that gets unregistered.
    std::uint32_t running = 0;
    control.on_child = [&running](std::uint32_t pid) {
        if (pid != 0)
            ffmpeg::register_pausable(pid, ffmpeg::Pausable::Compression);
        else
            ffmpeg::unregister_pausable(running);
        running = pid;
        set_pid_slot(pid);
    };
    const auto run = ffmpeg::run_with_progress(*ffmpeg, {}, args, control, [&](std::uint64_t, std::uint64_t us) {
        // With an unknown duration no share can be computed, so the pages see 0 at the start and 1
        // on success.
        if (duration <= 0) return;
        // The position is in microseconds: 30,000,000 of a 120-second video gives 0.25. The clamp
        // covers a position beyond the probed duration.
        const float pct = static_cast<float>(us) / 1'000'000.0f / static_cast<float>(duration);
        emit_compress_stage(app, key, std::clamp(pct, 0.0f, 1.0f));
    });
    // Asked again after the run, so a cancel that arrives just as ffmpeg finishes still keeps the
    // copy from being moved into place.
    if (run.kind == ffmpeg::RunResult::Kind::Stopped || stopped()) return {Attempt::Kind::Cancelled, {}, {}};
    if (run.kind != ffmpeg::RunResult::Kind::Done) {
        // Only output of a failed ffmpeg is marked as its own words; other endings carry the
        // runner's text, which may be shown to the user.
        const bool by_ffmpeg = run.kind == ffmpeg::RunResult::Kind::Failed && !run.error_output.empty();
        return {Attempt::Kind::Failed, by_ffmpeg ? run.error_output : run.text, {}, by_ffmpeg};
    }

    std::string name = result.filename().string();
    if (!text::is_valid_utf8(name)) name = "video_compressed.mp4";
    const auto moved = fsutil::move_to_free_name(work, result.parent_path(), name);
    if (!moved) return {Attempt::Kind::MoveFailed, storage::write_reason(moved.error()), {}};
    emit_compress_stage(app, key, 1.0f);
    // The path returned is the one the move chose, which can differ from the requested name if
    // that was taken.
    return {Attempt::Kind::Done, {}, *moved};
}

// A copy that came out bigger than its source saves nothing: said so.
constexpr const char* kLargerCopy = " — копия вышла больше исходника";

bool larger_than(const fs::path& copy, const fs::path& source) {
    std::error_code copy_ec;
    std::error_code source_ec;
    const auto copy_size = fs::file_size(copy, copy_ec);
    const auto source_size = fs::file_size(source, source_ec);
    // If either size cannot be read the answer is false, so the remark is made only when it is
    // known to be true.
    return !copy_ec && !source_ec && copy_size > source_size;
}

// What the user is told of a failed encode: ffmpeg's own words (English,
// with its addresses) stay in the log. The file is asked again to tell a
// file gone or damaged from a failure of the encode itself.
std::string failed_encode_reason(const fs::path& source) {
    // The order matters: a missing file would also fail to open, and an unreadable one would also
    // fail the probe, so each later answer relies on the earlier checks having passed.
    std::error_code ec;
    if (!fs::exists(source, ec)) return "файла больше нет — его удалили или переместили";
    if (std::ifstream readable(source, std::ios::binary); !readable) return "нет прав на чтение файла";
    if (!ffmpeg::probe_streams(source)) return "файл повреждён, недописан или это не видео";
    return "видео не перекодировалось — подробности в журнале";
}

}  // namespace

void emit_compress_stage(lib::App&, const std::string& key, float pct) {
    try {
        // JSON has no NaN or infinity, so such a share is sent as null.
        events::emit("job:stage", {{"key", key},
                                   {"stage", "compress"},
                                   {"pct", std::isfinite(pct) ? nlohmann::json(static_cast<double>(pct))
                                                              : nlohmann::json(nullptr)}});
    } catch (...) {
        // Progress the pages miss changes nothing.
    }
}

bool is_compression_output(const fs::path& path, std::string_view suffix) {
    return compress::is_compression_output(path, suffix);
}

void compress_result_fields(nlohmann::json& result, const fs::path& source, const std::string& label,
                            double duration_sec, double elapsed_sec) {
    std::error_code ec;
    const auto size = fs::file_size(source, ec);
    // An unreadable size is written as null, whereas the speed below is left out altogether when
    // either time is not positive.
    result["compressed_source_bytes"] = ec ? nlohmann::json(nullptr) : nlohmann::json(size);
    result["compress_tech"] = label;
    if (duration_sec > 0 && elapsed_sec > 0) {
        // Seconds of video per second of work: 3600 s done in 600 s gives 6.
        const double speed = duration_sec / elapsed_sec;
        result["compress_speed"] = std::isfinite(speed) ? nlohmann::json(speed) : nlohmann::json(nullptr);
    }
}

pipeline::Result<std::optional<Compressed>> compress_video(lib::App& app, const config::Config& settings,
                                                           const fs::path& source, const std::string& key, bool wanted,
                                                           std::uint32_t height,
                                                           const std::shared_ptr<std::atomic<bool>>& cancel) {
    using Outcome = pipeline::Result<std::optional<Compressed>>;
    // An empty value means there was nothing to compress, which callers can tell from an error.
    if (!wanted || !compress::is_video_source(source)) return Outcome(std::nullopt);
    const std::string suffix = compress::output_suffix(settings);
    // Without this check a finished copy passed in as a source would be compressed again.
    if (compress::is_compression_output(source, suffix)) return Outcome(std::nullopt);

    emit_compress_stage(app, key, 0.0f);
    const std::string codec = compress::codec_setting(settings);
    const bool hardware = config::get_bool(settings, "compression.hardware", true);
    logs::info("сжатие начато (" + std::to_string(height) + "p, " + codec + ", " + (hardware ? "GPU" : "CPU") +
               "): " + source.string());
    const fs::path work = compress::part_path(source, suffix);
    // Known as this process's before its journal entry is: the start's
    // pick-up, reading the journal meanwhile, leaves the entry to it.
    compress::RunningCompression running(source);
    // Each return below removes this entry, directly or through fail_shown, and a new exit must do
    // the same. A process that dies midway leaves it for the next start.
    compress::journal_add(compress::journal_path(), {source, work, height});

    // The log keeps what went wrong in full; the caller tells the user.
    const auto fail_shown = [&](const std::string& logged, const std::string& shown) -> Outcome {
        compress::journal_remove(source);
        logs::error("сжатие не удалось: " + logged);
        return lib::fail("сжатие не удалось: " + shown);
    };
    const auto fail = [&](const std::string& text) { return fail_shown(text, text); };
    if (!compress::suffix_allowed(suffix))
        return fail("суффикс сжатого файла должен быть коротким фрагментом имени без слешей и служебных символов");
    if (const auto ffmpeg = ffmpeg::locate(); !ffmpeg) return fail(ffmpeg.error());
    // The work file is this process's while it compresses: a start on a copy
    // of the data folder, whose journal names it too, leaves it alone.
    if (const auto owner = running.hold(work, paths::data_dir()); !owner) return fail(owner.error());
    fs::path folder = source.parent_path();
    // A bare name such as "clip.mp4" has no parent path, so the current folder stands in for it.
    if (folder.empty()) folder = ".";
    // Cuts the nine characters of ".part.mp4" and adds ".mp4": "clip_small.part.mp4" becomes
    // "clip_small.mp4". The work name must therefore end in exactly that text.
    const fs::path result = folder / (work.filename().string().substr(
                                              0, work.filename().string().size() - std::string(".part.mp4").size()) +
                                      ".mp4");
    if (compress::same_source(result, source))
        return fail(
                "суффикс имени сжатого файла пуст — результат совпал бы с исходником; задайте суффикс в "
                "настройках сжатия");
    // Has to come before the loop: its cleanup calls fs::remove, which also deletes an empty
    // folder.
    if (std::error_code ec; fs::is_directory(work, ec))
        return fail("на месте рабочего файла «" + work.filename().string() +
                    "» лежит папка — уберите её и сожмите снова");
    // A failed probe does not stop the encode; it only leaves it without progress.
    const double duration = ffmpeg::probe_duration(source).value_or(0.0);

    std::vector<compress::EncoderRow> rows;
    if (hardware) {
        for (auto& row : compress::hardware_rows(codec)) {
            const auto ffmpeg = ffmpeg::locate();
            // The build may list an encoder whose device this machine lacks.
            if (ffmpeg && ffmpeg::has_encoder(*ffmpeg, row.name) && ffmpeg::encoder_works(*ffmpeg, row.args))
                rows.push_back(std::move(row));
        }
    }
    // Added whatever the settings say, so the list is never empty and a machine whose hardware
    // encoders all fail still has one to try.
    rows.push_back(compress::cpu_row());

    // With -2 ffmpeg keeps the proportions and makes the width even, as common video encoders
    // require: 1920x1080 at height 720 becomes 1280x720.
    const std::string filter = "scale=-2:" + std::to_string(height);
    Attempt last;
    for (const auto& row : rows) {
        const Attempt a = attempt(app, source, work, result, filter, row, duration, key, cancel);
        if (a.kind == Attempt::Kind::Done) {
            compress::journal_remove(source);
            logs::info("сжато (" + row.label + "): " + a.result.string());
            emit_job_log(key, "сжато (" + row.label + ")" + (larger_than(a.result, source) ? kLargerCopy : ""));
            return Outcome(Compressed{a.result, row.label});
        }
        // Leaves before the removal below, so a finished encode that could not be moved stays at
        // the work path. Encoding again with another row would not help the move.
        if (a.kind == Attempt::Kind::MoveFailed) return fail(a.error);
        std::error_code ec;
        // A partial file goes away before the next encoder starts or the cancel is reported; an
        // error in removing it is ignored.
        fs::remove(work, ec);
        if (a.kind == Attempt::Kind::Cancelled) {
            compress::journal_remove(source);
            return lib::fail(pipeline::cancelled());
        }
        logs::warn("кодек " + row.label + " не сработал: " + text::first_chars(a.error, 160));
        // Only the latest failure is kept for the final message. As the CPU row runs last, that is
        // the one reported, and earlier ones are found in the log.
        last = a;
    }
    const std::string logged = text::first_chars(last.error, 300);
    // ffmpeg's output is replaced by a reason found by examining the source; other errors are
    // shown as logged, cut to 300 characters.
    return fail_shown(logged, last.ffmpegs_words ? failed_encode_reason(source) : logged);
}

}  // namespace jobs
