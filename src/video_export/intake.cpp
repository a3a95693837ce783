/*
 * Turns the editor's JSON job into a queued export task, or into one sentence for the user saying
 * why it can't. start_job calls build_task, which parses the job, finds and probes the recording,
 * and hands both to check_plan. The check functions fill one shared ExportPlan step by step, and
 * later ones read what earlier ones stored, so their order matters. Failures there carry two
 * texts: a sentence for the user and a detail for the log. After the plan come the side files, the
 * destination and the disk space. A missing camera or clean microphone copy only thins out the
 * export, while other failures refuse it.
 */
#include "video_export/intake.h"

#include <cmath>

#include "config/config.h"
#include "ffmpeg/locate.h"
#include "ffmpeg/probe.h"
#include "lib/text.h"
#include "logs/log.h"
#include "record_files/record_files.h"
#include "video_export/encode.h"
#include "video_export/parse_filters.h"

namespace video_export {
namespace {

namespace fs = std::filesystem;
using I64 = std::int64_t;

// A refusal whose user sentence is kUserOld; the callers vary just the detail, which build_task
// writes to the log.
JobError old(std::string detail) { return job_error(kUserOld, std::move(detail)); }

// Reads rows of [from, to], optionally followed by the output length and a mute flag, all times in
// milliseconds. Besides the segments it sets plan.frames, which the camera, sprite, webcam and
// blur checks use as their upper bound, so it has to run before them and after plan.fps is set.
Checked<lib::Ok> check_segments(RawJob& job, ExportPlan& plan, const ffmpeg::Probe& source) {
    if (job.segments.empty()) return lib::fail(job_error("Нечего выгружать: всё вырезано.", "отрезков нет"));
    if (job.segments.size() > 2001)
        return lib::fail(job_error(kUserBig, std::to_string(job.segments.size()) + " отрезков"));
    // End of the last accepted segment. Requiring from >= previous keeps the segments in source
    // order without overlap, though they may touch or leave gaps.
    I64 previous = 0;
    std::uint64_t out_total = 0;
    for (std::size_t i = 0; i < job.segments.size(); ++i) {
        const auto& r = job.segments[i];
        // A row of the wrong length is read as zeros below, so no element past its end is touched
        // before ok turns false.
        const bool shape = r.size() >= 2 && r.size() <= 4;
        const I64 from = shape ? r[0] : 0, to = shape ? r[1] : 0;
        // Without a third value the segment plays at its natural speed: [1000, 3000] gives out =
        // 2000 and mute = 0.
        const I64 out = r.size() >= 3 ? r[2] : to - from, mute = r.size() == 4 ? r[3] : 0;
        // The output may be shorter than the source span but not longer, so segments can speed up
        // and never slow down. The last condition caps the speed at about eight times plus 8 ms of
        // slack: a span of 1000 ms needs out of at least 124, since 8 * 124 + 8 = 1000.
        const bool ok = shape && from >= 0 && to > from && from >= previous && out >= 1 && out <= to - from &&
                        (mute == 0 || mute == 1) && to - from <= 8 * out + 8;
        if (!ok) return lib::fail(plan_mismatch(i, r, previous));
        plan.segments.push_back({from, to, out, mute == 1});
        out_total += static_cast<std::uint64_t>(out);
        previous = to;
    }
    // As the segments are ordered, previous now holds the furthest source time used. The edit may
    // overrun the probed duration by up to 1500 ms: a clip of 10000 ms accepts an end of 11500 but
    // not 11501.
    if (static_cast<std::uint64_t>(previous) > source.duration_ms + 1500)
        return lib::fail(job_error(
                "Ролик изменился после правки — откройте её заново.",
                "правка до " + std::to_string(previous) + " мс, ролик " + std::to_string(source.duration_ms) + " мс"));
    const std::uint64_t fps = plan.fps;
    // Rounds up, so a partly filled last frame still counts: 30 fps and 1001 ms give (30030 + 999)
    // / 1000 = 31 frames.
    plan.frames = (fps * out_total + 999) / 1000;
    if (plan.frames > 5'184'000) return lib::fail(job_error(kUserBig, std::to_string(plan.frames) + " кадров"));
    // The job may state its own frame count, and then it must agree exactly, because its camera,
    // sprite and webcam rows are addressed by frame number. The sign is tested first, since a
    // negative count would become a huge number in the cast.
    if (job.frames && (*job.frames < 0 || static_cast<std::uint64_t>(*job.frames) != plan.frames))
        return lib::fail(job_error(
                kUserPlan, "кадров " + std::to_string(*job.frames) + ", по отрезкам " + std::to_string(plan.frames)));
    return lib::Ok{};
}

// Each row is [frame, x, y, w, h]; read_job has already made sure there are exactly five numbers,
// so the indexing needs no size check. A row at frame 0 is required so that a crop is defined from
// the first frame on.
Checked<lib::Ok> check_camera_rows(const RawJob& job, ExportPlan& plan, const ffmpeg::Probe& source) {
    if (job.camera.empty() || job.camera[0][0] != 0) return lib::fail(job_error(kUserPlan, "камера не с кадра 0"));
    for (std::size_t i = 0; i < job.camera.size(); ++i) {
        const auto& r = job.camera[i];
        // Frame numbers must strictly ascend and stay below plan.frames. Two rows for the same
        // frame are refused rather than merged.
        if ((i > 0 && r[0] <= job.camera[i - 1][0]) || r[0] < 0 || static_cast<std::uint64_t>(r[0]) >= plan.frames)
            return lib::fail(
                    job_error(kUserPlan, "камера, строка " + std::to_string(i) + ": кадр " + std::to_string(r[0])));
        // The crop is measured in source pixels, not stage pixels. All four values must be even
        // and the rectangle must lie inside the probed picture, which also makes the narrowing
        // casts below lossless.
        const I64 x = r[1], y = r[2], w = r[3], h = r[4];
        if (x < 0 || y < 0 || w < 2 || h < 2 || x % 2 || y % 2 || w % 2 || h % 2 || x + w > source.width ||
            y + h > source.height)
            return lib::fail(job_error("Ролик изменился после правки — откройте её заново.",
                                       "камера, строка " + std::to_string(i) + ": " + std::to_string(x) + "," +
                                               std::to_string(y) + " " + std::to_string(w) + "×" + std::to_string(h) +
                                               " в кадре " + std::to_string(source.width) + "×" +
                                               std::to_string(source.height)));
        plan.camera.push_back({static_cast<std::uint64_t>(r[0]), static_cast<std::uint32_t>(x),
                               static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(w),
                               static_cast<std::uint32_t>(h)});
    }
    return lib::Ok{};
}

// Checks the still pictures around the video. It needs the stage and content rectangles already
// stored in the plan.
Checked<lib::Ok> check_layers(const RawJob& job, ExportPlan& plan) {
    const auto sw = plan.stage_w, sh = plan.stage_h;
    // With no backdrop there is nothing to show around the video, so the content rectangle has to
    // cover the stage exactly.
    if (!job.backdrop_png) {
        if (plan.content_x != 0 || plan.content_y != 0 || plan.content_w != sw || plan.content_h != sh)
            return lib::fail(job_error(kUserLook, "фона нет, а видео не на всю сцену"));
    } else {
        auto bg = decode_png_layer(*job.backdrop_png, sw, sh, false, "фон");
        if (!bg) return lib::fail(bg.error());
        plan.backdrop_png = std::move(*bg);
    }
    if (job.chrome) {
        auto bytes = strip_data_url(job.chrome->png);
        if (!bytes) return lib::fail(job_error(kUserLook, "рамка: не base64"));
        // The job gives the position of the frame picture but not its size, so the size is taken
        // from the PNG itself before the bounds can be tested.
        const auto header = png_size(*bytes);
        if (!header) return lib::fail(job_error(kUserLook, "рамка: не PNG"));
        const auto& c = *job.chrome;
        // The picture must fit on the stage whole: on a stage 1920 wide, a picture 1000 wide can
        // have x from 0 to 920. The sums are done in 64-bit signed numbers.
        if (c.x < 0 || c.y < 0 || c.x + I64(header->width) > sw || c.y + I64(header->height) > sh)
            return lib::fail(job_error(kUserLook, "рамка " + std::to_string(header->width) + "×" +
                                                          std::to_string(header->height) + " в " + std::to_string(c.x) +
                                                          "," + std::to_string(c.y)));
        plan.chrome_png = std::move(*bytes);
        plan.chrome_x = static_cast<std::uint32_t>(c.x);
        plan.chrome_y = static_cast<std::uint32_t>(c.y);
    }
    // The mask is checked against the content rectangle, whereas the backdrop is checked against
    // the whole stage.
    if (job.mask_png) {
        auto mask = decode_png_layer(*job.mask_png, plan.content_w, plan.content_h, true, "маска");
        if (!mask) return lib::fail(mask.error());
        plan.mask_png = std::move(*mask);
    }
    return lib::Ok{};
}

// Shared by the highlight and the cursor, which are each one picture with one track. The name is
// passed to both checks to tell the two apart in their messages.
Checked<Sprite> check_sprite(const RawFx& fx, const ExportPlan& plan, const char* name) {
    auto png = decode_sprite_png(fx.png, name);
    if (!png) return lib::fail(png.error());
    auto track = check_fx_track(fx.track, plan.frames, plan.stage_w, name);
    if (!track) return lib::fail(track.error());
    return Sprite{std::move(*png), std::move(*track)};
}

// Checks what is drawn over the video, then the music. Needs plan.frames, the stage size and, for
// music, the segments.
Checked<lib::Ok> check_decorations(const RawJob& job, ExportPlan& plan, const ffmpeg::Probe& source) {
    if (job.highlight) {
        auto s = check_sprite(*job.highlight, plan, "ореол");
        if (!s) return lib::fail(s.error());
        plan.highlight = std::move(*s);
    }
    // Ripples with an empty slot list count as no ripples at all: their picture isn't decoded and
    // plan.ripples stays unset.
    if (job.ripples && !job.ripples->slots.empty()) {
        const auto& r = *job.ripples;
        if (r.slots.size() > 4)
            return lib::fail(job_error(kUserPlan, "слотов кругов " + std::to_string(r.slots.size())));
        auto png = decode_sprite_png(r.png, "круг");
        if (!png) return lib::fail(png.error());
        // One picture serves all the slots, while each slot brings its own track.
        Ripples ripples{std::move(*png), {}};
        for (std::size_t i = 0; i < r.slots.size(); ++i) {
            auto t = check_fx_track(r.slots[i], plan.frames, plan.stage_w, "круги, слот " + std::to_string(i));
            if (!t) return lib::fail(t.error());
            ripples.slots.push_back(std::move(*t));
        }
        plan.ripples = std::move(ripples);
    }
    if (job.cursor) {
        auto s = check_sprite(*job.cursor, plan, "курсор");
        if (!s) return lib::fail(s.error());
        plan.cursor = std::move(*s);
    }
    if (job.webcam) {
        auto look = check_webcam_layout(*job.webcam, plan.stage_w, plan.stage_h);
        if (!look) return lib::fail(look.error());
        plan.webcam = std::move(*look);
    }
    // The counts are limited before check_webcam_layouts gets to work on the layouts.
    if (job.webcam_layouts.size() > 64 || job.webcam_runs.size() > 4000)
        return lib::fail(job_error(kUserBig, "видов камеры слишком много"));
    // The layouts must be in the plan before the runs are read, because a run refers to its layout
    // by index.
    auto looks = check_webcam_layouts(job.webcam_layouts, plan.stage_w, plan.stage_h);
    if (!looks) return lib::fail(looks.error());
    plan.webcam_layouts = std::move(*looks);
    I64 previous = 0;
    for (std::size_t i = 0; i < job.webcam_runs.size(); ++i) {
        // A run covers the frames [first, end) and names a layout by index, or -1 for none.
        const I64 first = job.webcam_runs[i][0], end = job.webcam_runs[i][1], look = job.webcam_runs[i][2];
        // Runs must be ordered and must not overlap, but gaps are allowed. With three layouts,
        // look may be -1, 0, 1 or 2. The sizes are cast to signed numbers so that comparing them
        // with -1 works.
        if (first < previous || end <= first || look < -1 || end > I64(plan.frames) ||
            look >= I64(plan.webcam_layouts.size()))
            return lib::fail(job_error(kUserPlan, "вид камеры, отрезок " + std::to_string(i) + ": [" +
                                                          std::to_string(first) + ", " + std::to_string(end) +
                                                          "] вид " + std::to_string(look)));
        plan.webcam_runs.push_back({first, end, look >= 0, look});
        previous = end;
    }
    // Blur and spot are checked against the source picture's size, unlike the sprites and webcam,
    // which use the stage.
    auto blur = check_blur_runs(job.blur, plan.frames, source.width, source.height);
    if (!blur) return lib::fail(blur.error());
    plan.blur = std::move(*blur);
    if (job.spot) {
        auto spot = check_spot(*job.spot, plan.frames, source.width, source.height);
        if (!spot) return lib::fail(spot.error());
        plan.spot = std::move(*spot);
    }
    // Music is looked at for MP4 alone; for GIF and WebP whatever the job says about it is
    // ignored, even if it is invalid.
    if (plan.format == Format::Mp4) {
        std::uint64_t total = 0;
        // The total is the exported length after speed changes, not the length of the source
        // spans.
        for (const auto& s : plan.segments) total += static_cast<std::uint64_t>(s.out_ms);
        auto music = check_music(job.music, total);
        if (!music) return lib::fail(music.error());
        plan.music = std::move(*music);
    }
    return lib::Ok{};
}

// Without a camera picture the looks go; the separate camera file is read by the screen recorder's side files.
void drop_camera(ExportPlan& plan) {
    // The camera_file field needs no reset here, because settle_camera assigns it as its very last
    // step, after the last call to this function.
    plan.webcam.reset();
    plan.webcam_layouts.clear();
    plan.webcam_runs.clear();
}

std::string rect_text(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    return "Rect { x: " + std::to_string(x) + ", y: " + std::to_string(y) + ", w: " + std::to_string(w) +
           ", h: " + std::to_string(h) + " }";
}

// The separate camera recording for the webcam looks, or no camera at all.
void settle_camera(ExportPlan& plan, const SourceRecording& recording) {
    // Nothing asks for a camera picture, so the recording's side files aren't touched.
    if (!plan.webcam && plan.webcam_layouts.empty()) return;
    if (recording.media_file) {
        logs::warn("выгрузка: у загруженного видео нет камеры — выгружаю без неё");
        return drop_camera(plan);
    }
    record_files::migrate_track_files(recording.video);
    const auto [camera, side] = record_files::camera_paths(recording.video);
    const auto info = record_files::read_camera_info(side);
    std::error_code ec;
    // The file is probed only if its info was read and the file exists; otherwise a made-up
    // failure leads into the same branch below. A successful probe therefore implies that info is
    // set, which the last line of this function relies on.
    const auto probe = info && fs::is_regular_file(camera, ec) ? ffmpeg::probe_streams(camera, std::string("mp4"))
                                                               : lib::Result<ffmpeg::Probe>(lib::fail("нет файла"));
    if (!probe) {
        logs::warn("выгрузка: файла камеры нет или он битый — выгружаю без камеры");
        return drop_camera(plan);
    }
    // These pointers lead into the plan itself. They stay valid because the plan is changed only
    // by drop_camera, and the function returns right after it.
    std::vector<const WebcamLook*> looks;
    if (plan.webcam) looks.push_back(&*plan.webcam);
    for (const auto& look : plan.webcam_layouts) looks.push_back(&look);
    // One look reaching outside the camera picture drops the camera from the whole export, not
    // just that look. For a picture 1280 wide, crop_x 1000 with crop_w 400 ends at 1400 and fails.
    for (const auto* look : looks)
        if (look->crop_x + look->crop_w > probe->width || look->crop_y + look->crop_h > probe->height) {
            logs::warn("выгрузка: кусок кадра камеры " +
                       rect_text(look->crop_x, look->crop_y, look->crop_w, look->crop_h) + " за кадром " +
                       std::to_string(probe->width) + "×" + std::to_string(probe->height) + " — без камеры");
            return drop_camera(plan);
        }
    // A missing or zero duration also means no camera, here without a log line.
    if (!probe->stream_duration_ms || *probe->stream_duration_ms == 0) return drop_camera(plan);
    // Milliseconds become seconds: an offset of 250 is stored as 0.25.
    plan.camera_file = CameraFile{camera, double(info->offset_ms) / 1000, double(*probe->stream_duration_ms) / 1000};
}

// Plug-in filters only from the scanned catalogue, found again there when moved.
lib::Status check_plugins(TrackFilters& filters, const IntakeServices& services) {
    // The table holds pointers to the lists, so the new paths land in the caller's filters and not
    // in copies.
    const std::pair<const char*, std::vector<live_filters::AudioFilter>*> chains[] = {
            {"mic", &filters.mic}, {"sys", &filters.sys}, {"mix", &filters.mix}};
    for (const auto& [chain, list] : chains)
        for (auto& f : *list) {
            // Filters of other kinds hold no Plugin and need no lookup.
            auto* plugin = std::get_if<live_filters::Plugin>(&f.kind);
            if (!plugin) continue;
            const auto found = services.find_plugin(plugin->path, plugin->cid);
            // Unlike a missing camera, a missing plug-in stops the export, and the message names
            // both the plug-in and its track.
            if (!found)
                return lib::fail("Плагин «" + plugin->name + "» на дорожке «" + track_label(chain) +
                                 "» не найден — его удалили или перенесли. Откройте фильтры дорожки.");
            plugin->path = found->string();
        }
    return lib::Ok{};
}

}  // namespace

// Fills the plan in order of dependence and stops at the first failure: fps feeds the segments,
// these give the frame count, and the stage and content rectangles come before the layers that are
// measured against them.
Checked<ExportPlan> check_plan(RawJob& job, const ffmpeg::Probe& source) {
    ExportPlan plan;
    if (job.format == "mp4")
        plan.format = Format::Mp4;
    else if (job.format == "gif")
        plan.format = Format::Gif;
    else if (job.format == "webp")
        plan.format = Format::Webp;
    else
        return lib::fail(old("формат " + job.format));
    // GIF and WebP stay silent, and their audio value isn't examined, so an unknown one does no
    // harm there. For MP4 a missing value means the mix.
    plan.audio = Audio::None;
    if (plan.format == Format::Mp4) {
        const std::string audio = job.audio.value_or("mix");
        if (audio == "mix")
            plan.audio = Audio::Mix;
        else if (audio == "mic")
            plan.audio = Audio::Mic;
        else if (audio == "sys")
            plan.audio = Audio::Sys;
        else if (audio != "none")
            return lib::fail(old("звук " + audio));
    }
    // Percentages from 0 to 200 become factors from 0 to 2, so 150 gives 1.5. Without this block
    // the plan keeps its default volumes.
    if (job.volume) {
        const auto& v = *job.volume;
        if (v.mic < 0 || v.mic > 200 || v.sys < 0 || v.sys > 200 || v.mix < 0 || v.mix > 200)
            return lib::fail(old("громкость " + std::to_string(v.mic) + " " + std::to_string(v.sys) + " " +
                                 std::to_string(v.mix)));
        plan.mic_volume = float(v.mic) / 100;
        plan.sys_volume = float(v.sys) / 100;
        plan.mix_volume = float(v.mix) / 100;
    }
    auto filters = parse_filters(job.filters);
    if (!filters) return lib::fail(old("фильтры звука: " + filters.error()));
    plan.filters = std::move(*filters);
    if (job.fps < 5 || job.fps > 60) return lib::fail(old("fps " + std::to_string(job.fps)));
    plan.fps = static_cast<std::uint32_t>(job.fps);
    const auto& st = job.stage;
    // Negative sizes are caught by the lower bound, so the casts below can't wrap.
    if (st.w % 2 || st.h % 2 || st.w < 2 || st.h < 2 || st.w > 4096 || st.h > 4096)
        return lib::fail(old("сцена " + std::to_string(st.w) + "×" + std::to_string(st.h)));
    plan.stage_w = static_cast<std::uint32_t>(st.w);
    plan.stage_h = static_cast<std::uint32_t>(st.h);
    if (auto s = check_segments(job, plan, source); !s) return lib::fail(s.error());
    const auto& c = job.content;
    // The rectangle must be even and lie fully inside the stage. The bounds use the signed job
    // values, so a negative x or y is seen as such.
    if (c.x % 2 || c.y % 2 || c.x < 0 || c.y < 0 || c.w % 2 || c.h % 2 || c.w < 2 || c.h < 2 || c.x + c.w > st.w ||
        c.y + c.h > st.h)
        return lib::fail(old("видео на сцене " + std::to_string(c.x) + "," + std::to_string(c.y) + " " +
                             std::to_string(c.w) + "×" + std::to_string(c.h)));
    plan.content_x = static_cast<std::uint32_t>(c.x);
    plan.content_y = static_cast<std::uint32_t>(c.y);
    plan.content_w = static_cast<std::uint32_t>(c.w);
    plan.content_h = static_cast<std::uint32_t>(c.h);
    if (auto l = check_layers(job, plan); !l) return lib::fail(l.error());
    if (auto r = check_camera_rows(job, plan, source); !r) return lib::fail(r.error());
    if (auto d = check_decorations(job, plan, source); !d) return lib::fail(d.error());
    // Just the wish is copied; build_task decides whether a clean copy exists to fulfil it.
    plan.mic_clean = job.mic_clean;
    return plan;
}

// Gathers and checks all that the export needs before anything is queued. Steps that can only
// degrade the result log a warning and go on; the others return the user's sentence.
lib::Result<ExportTask> build_task(nlohmann::json json, const IntakeServices& services) {
    auto job = parse_job(std::move(json));
    if (!job) return lib::fail(job.error());
    auto recording = services.resolve(job->key);
    if (!recording) return lib::fail(recording.error());
    std::error_code ec;
    if (!fs::is_regular_file(recording->video, ec)) return lib::fail("Ролик не найден — его удалили или перенесли.");
    // Without ffmpeg the probe fails too; the user is told what is missing.
    if (!ffmpeg::locate()) return lib::fail(kNoFfmpeg);
    auto source = ffmpeg::probe_streams(recording->video);
    if (!source) {
        logs::warn("выгрузка: " + source.error());
        return lib::fail("Ролик не читается — возможно, запись оборвалась.");
    }
    ExportTask task;
    task.key = job->key;
    // A path of blanks trims to an empty string and is then treated like no path at all.
    const std::string dest_text = job->dest_path ? text::trim(*job->dest_path) : std::string();
    // The detail goes to the log and just the user sentence is returned.
    auto plan = check_plan(*job, *source);
    if (!plan) {
        logs::warn("выгрузка: отказ — " + plan.error().detail);
        return lib::fail(plan.error().user);
    }
    task.plan = std::move(*plan);
    // Runs after the plan is complete, since it reads the accepted looks. It can't refuse the
    // export, only take the camera out of it.
    settle_camera(task.plan, *recording);
    // Uploaded media skips this step. If the clean copy is missing, mic_clean_file is left alone
    // and the export goes on with the recording's own microphone.
    if (!recording->media_file && task.plan.mic_clean) {
        const auto clean = clean_mic_path(recording->video);
        if (fs::is_regular_file(clean, ec))
            task.plan.mic_clean_file = clean;
        else
            logs::warn("выгрузка: чистой копии микрофона нет — беру микрофон из ролика");
    }
    if (auto plugins = check_plugins(task.plan.filters, services); !plugins) return lib::fail(plugins.error());
    if (auto music = resolve_music_files(task.plan.music, recording->record_path); !music)
        return lib::fail(music.error());
    // An explicit path decides both the file and its folder. Otherwise the folder comes from the
    // settings and task.dest isn't assigned.
    if (!dest_text.empty()) {
        auto dest =
                warn_bad_dest(check_dest_path(dest_text, task.plan.format, recording->video, services.was_save_answer));
        if (!dest) return lib::fail(dest.error());
        register_own_output(*dest);
        // The parent folder is used twice below, as the folder to remember and as export_dir. The
        // result of remembering it is ignored on purpose, so a failure there doesn't stop the
        // export.
        if (!dest->has_parent_path()) return lib::fail(kCannotSaveHere);
        (void)remember_export_dir(path_text(dest->parent_path()));
        task.export_dir = dest->parent_path();
        task.dest = *dest;
    } else {
        auto dir = export_dir_setting(config::load());
        if (!dir) return lib::fail(dir.error());
        task.export_dir = *dir;
    }
    auto edit = edit_dir_of(recording->video, recording->record_path, recording->media_file);
    if (!edit) return lib::fail(edit.error());
    task.edit_dir = *edit;
    // Space is needed in the edit folder first. The export folder is checked separately only when
    // it lies on another volume, as on the same one the question would be asked twice.
    if (auto space = check_free_space(task.plan, *source, task.edit_dir, services.free_space); !space)
        return lib::fail(space.error());
    if (!same_volume(task.export_dir, task.edit_dir))
        if (auto space = check_free_space(task.plan, *source, task.export_dir, services.free_space); !space)
            return lib::fail(space.error());
    // The probe is moved out last because the space checks above still read it.
    task.source = std::move(*source);
    task.video = recording->video;
    task.record_path = recording->record_path;
    task.name = recording->name;
    return task;
}

// The checks run to the end before enqueue is called, so a refused job gets no id and never enters
// the queue.
lib::Result<std::uint64_t> start_job(nlohmann::json job, const IntakeServices& services) {
    auto task = build_task(std::move(job), services);
    if (!task) return lib::fail(task.error());
    return enqueue(std::make_shared<ExportTask>(std::move(*task)), services.run);
}

}  // namespace video_export
