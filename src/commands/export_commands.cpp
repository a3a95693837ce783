/*
 * Serves the video editor's export calls by reading their arguments, handing the heavy work to the
 * video_export and ffmpeg modules, and turning each result into one reply. Media work runs in a
 * spawned task that waits for the offloaded body, while cancel and status are answered directly.
 * The suggested file name takes a third path through answer_off_main. Recordings are named by a
 * key, which the services object resolves to a file.
 */
#include "commands/export_commands.h"

#include "commands/args.h"
#include "commands/off_main.h"
#include "config/config.h"
#include "ffmpeg/probe.h"
#include "lib/text.h"
#include "logs/log.h"
#include "offload/offload.h"
#include "storage/fsutil.h"
#include "video_export/editor_media.h"
#include "video_export/intake.h"
#include "video_export/listen_preview.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

// Blocks on get() until the offloaded body has ended, so it belongs inside a spawn_task body and
// not directly in a handler. The call stays owned by that task meanwhile, which is why a reference
// to it is enough here. A failed result becomes a rejection with its own text.
template <class T>
void answer_off_pool(CommandCall& call, std::function<lib::Result<T>()> body) {
    const auto outcome = offload::run<T>(std::move(body)).get();
    if (!outcome) return call.reply.reject(outcome.error());
    call.reply.resolve(*outcome);
}

// Checks in the order of resolving, existence and probing, so that a missing file and an
// unreadable one get different sentences.
lib::Result<nlohmann::json> source_meta(const std::string& key) {
    auto recording = video_export::program_services().resolve(key);
    if (!recording) return lib::fail(recording.error());
    std::error_code ec;
    // With the error code overload a file system error does not throw; it counts as a missing
    // file.
    if (!fs::is_regular_file(recording->video, ec)) return lib::fail("Ролик не найден — его удалили или перенесли.");
    const auto probe = ffmpeg::probe_streams(recording->video);
    if (!probe) {
        // The probe's technical text goes to the log only; the page gets a plain sentence.
        logs::warn("размер ролика: " + probe.error());
        return lib::fail("Ролик не читается — возможно, запись оборвалась.");
    }
    return nlohmann::json{{"w", probe->width}, {"h", probe->height}, {"ms", probe->duration_ms}};
}

// The last export folder when it still is one, the setting, else the Desktop.
fs::path suggested_folder() {
    // The remembered folder must be a plain absolute path before the disk is asked about it. The
    // configured folder is only trimmed, not checked for existence, and one made of blanks counts
    // as unset, which leads on to the Desktop.
    const auto settings = config::load();
    if (const auto last = config::get_str(settings, "video.last_export_dir");
        last && !last->empty() && video_export::is_plain_absolute_path(*last) && video_export::is_folder(*last))
        return *last;
    if (const auto dir = config::get_str(settings, "video.export_dir"); dir && !text::trim(*dir).empty())
        return text::trim(*dir);
    return fsutil::desktop_dir();
}

}  // namespace

// The body is mutable because the job's JSON is moved twice, first into the offloaded body and
// from there into start_job, instead of being copied.
void cmd_video_export_start(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        auto job = read_arg<nlohmann::json>(c, "job");
        if (!job) return c.reply.reject(job.error());
        answer_off_pool<std::uint64_t>(c, [job = std::move(*job)]() mutable {
            return video_export::start_job(std::move(job), video_export::program_services());
        });
    });
}

void cmd_video_export_cancel(CommandCall&& call) {
    const auto id = read_arg<std::uint64_t>(call, "id");
    if (!id) return call.reply.reject(id.error());
    // The reply is null whatever became of the export; the page learns its state through the
    // status command.
    video_export::cancel_export(*id);
    call.reply.resolve(nullptr);
}

void cmd_video_export_status(CommandCall&& call) { call.reply.resolve(video_export::export_status()); }

void cmd_video_export_suggest(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto format = read_arg<std::string>(call, "format");
    if (!format) return call.reply.reject(format.error());
    // The format is appended to the file name as its extension, so only these three exact
    // lower-case texts pass: "gif" is accepted, "GIF" is refused.
    if (*format != "mp4" && *format != "gif" && *format != "webp") return call.reply.reject(video_export::kUserOld);
    // Resolving the recording may read the history: off the window's thread.
    answer_off_main(std::move(call), [key = *key, format = *format]() -> lib::Result<nlohmann::json> {
        const auto recording = video_export::program_services().resolve(key);
        if (!recording) return lib::fail(recording.error());
        const fs::path folder = suggested_folder();
        // A recording named "demo" with format "gif" gives "demo · правка.gif".
        const std::string name = recording->name + " · правка." + format;
        const auto free = fsutil::free_name(folder, name);
        // Without a free name the plain one is still suggested. Nothing is created here; the reply
        // is only a path as text.
        return nlohmann::json(video_export::path_text(free ? *free : folder / name));
    });
}

void cmd_video_source_meta(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        const auto key = read_arg<std::string>(c, "key");
        if (!key) return c.reply.reject(key.error());
        answer_off_pool<nlohmann::json>(c, [key = *key] { return source_meta(key); });
    });
}

void cmd_audio_filters_preview(CommandCall&& call) {
    // The arguments are read inside the task, so a rejection for a bad one is sent from there too.
    spawn_task(std::move(call), [](CommandCall& c) {
        const auto key = read_arg<std::string>(c, "key");
        if (!key) return c.reply.reject(key.error());
        const auto track = read_arg<std::string>(c, "track");
        if (!track) return c.reply.reject(track.error());
        auto filters = read_arg<nlohmann::json>(c, "filters");
        if (!filters) return c.reply.reject(filters.error());
        const auto at_ms = read_arg<std::uint64_t>(c, "atMs");
        if (!at_ms) return c.reply.reject(at_ms.error());
        // Built only once all four arguments have been read; the first unreadable one ends the
        // call. The filters are moved, since they may be a larger JSON value.
        video_export::ListenPreview request{*key, *track, std::move(*filters), *at_ms};
        answer_off_pool<nlohmann::json>(c, [request = std::move(request)] {
            return video_export::filter_preview(request, video_export::program_services());
        });
    });
}

void cmd_video_thumbs(CommandCall&& call) {
    // The key is read before the count, so a call with both wrong is refused for its key.
    spawn_task(std::move(call), [](CommandCall& c) {
        const auto key = read_arg<std::string>(c, "key");
        if (!key) return c.reply.reject(key.error());
        const auto count = read_arg<std::uint32_t>(c, "count");
        if (!count) return c.reply.reject(count.error());
        answer_off_pool<nlohmann::json>(c, [key = *key, count = *count] {
            return video_export::thumb_strip(key, count, video_export::program_services());
        });
    });
}

void cmd_video_audio_tracks(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        const auto key = read_arg<std::string>(c, "key");
        if (!key) return c.reply.reject(key.error());
        answer_off_pool<nlohmann::json>(
                c, [key = *key] { return video_export::audio_tracks(key, video_export::program_services()); });
    });
}

}  // namespace commands
