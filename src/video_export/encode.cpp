/*
 * Turns an export plan into a finished file through a series of FFmpeg runs in one work folder.
 * Pictures are written first, then every part is encoded to its own video without sound, and
 * list.txt names the parts for the closing passes. MP4 copies that video and adds sound, GIF makes
 * a palette and then applies it, and WebP encodes once more. The result is moved to its
 * destination last, so an earlier failure puts nothing there. Each stage owns a slice of the 0 to
 * 1 progress range, and errors travel up as ExportError.
 */
#include "video_export/encode.h"

#include <map>

#include "storage/write_failure.h"
#include "ffmpeg/version.h"
#include "logs/log.h"
#include "lib/text.h"
#include "platform/process.h"

namespace video_export {
namespace {

namespace fs = std::filesystem;

// Wraps a plain status, whose error is already a sentence for the user, in the error type the
// rendering steps return.
Rendered<lib::Ok> user(const lib::Status& status) {
    if (status) return lib::Ok{};
    return lib::fail(ExportError{UserError{status.error()}});
}

Rendered<lib::Ok> write_pictures(const ExportPlan& plan, const fs::path& work) {
    // Holds pointers into the plan instead of copying image data, so the plan must stay unchanged
    // until the loop below has written everything.
    std::vector<std::pair<std::string, const std::string*>> files;
    if (plan.backdrop_png) files.emplace_back("bg.png", &*plan.backdrop_png);
    if (plan.chrome_png) files.emplace_back("chrome.png", &*plan.chrome_png);
    if (plan.mask_png) files.emplace_back("mask.png", &*plan.mask_png);
    if (plan.highlight) files.emplace_back("hl.png", &plan.highlight->png);
    if (plan.ripples) files.emplace_back("rp.png", &plan.ripples->png);
    if (plan.cursor) files.emplace_back("cur.png", &plan.cursor->png);
    // Webcam pictures are written only when there is a camera file; the main look has no suffix
    // and layouts are numbered "-0", "-1" and on.
    if (plan.camera_file) {
        const auto add_look = [&files](const WebcamLook& look, const std::string& suffix) {
            files.emplace_back("webcam-mask" + suffix + ".png", &look.mask);
            if (look.ring) files.emplace_back("webcam-ring" + suffix + ".png", &*look.ring);
        };
        if (plan.webcam) add_look(*plan.webcam, "");
        for (std::size_t k = 0; k < plan.webcam_layouts.size(); ++k)
            add_look(plan.webcam_layouts[k], "-" + std::to_string(k));
    }
    for (std::size_t m = 0; m < plan.spot.masks.size(); ++m)
        files.emplace_back("spot-" + std::to_string(m) + ".png", &plan.spot.masks[m]);
    for (const auto& [name, bytes] : files)
        if (auto written = user(write_work_file(work, name, *bytes)); !written) return written;
    return lib::Ok{};
}

// "s.uuuuuu frame commands;" lines for the part, or nothing without commands.
std::optional<std::string> command_file(const ExportPlan& plan, const EncodePart& part) {
    // Keyed by frame, so several commands for one frame share a line and the lines come out in
    // time order whatever order they arrive in.
    std::map<std::uint64_t, std::string> lines;
    for_each_frame_command(plan, part.first_frame, part.first_frame + part.frame_count,
                           [&](std::uint64_t frame, const std::string& command) {
                               auto& line = lines[frame];
                               line += (line.empty() ? "" : ", ") + command;
                           });
    if (lines.empty()) return std::nullopt;
    std::string text;
    for (const auto& [frame, commands] : lines) {
        // Time counts from the start of the part, since each part is encoded on its own. Frame 95
        // of a part that starts at 90, at 30 fps, gives 166666 and the stamp "0.166666"; rounding
        // down keeps the stamp from falling after its frame.
        const std::uint64_t us = (frame - part.first_frame) * 1'000'000 / plan.fps;
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%llu.%06llu ", static_cast<unsigned long long>(us / 1'000'000),
                      static_cast<unsigned long long>(us % 1'000'000));
        text += stamp + commands + ";\n";
    }
    return text;
}

// Holds references only, so it must not outlive the arguments of encode it is built from.
// video_share is the part of the whole progress range that encoding may fill.
struct PartRun {
    const ExportTask& task;
    const ExportProgress& progress;
    const fs::path& ffmpeg;
    const fs::path& work;
    double video_share;
};

// Encodes every part with the first candidate that works; returns the candidate's name.
Rendered<std::string> encode_parts(const PartRun& run, const std::vector<EncodePart>& parts,
                                   const std::vector<EncoderCandidate>& candidates) {
    const auto& plan = run.task.plan;
    // Tells whether parts are also decoded on the graphics card. Once cleared it stays cleared, so
    // later parts do not repeat a failed attempt.
    bool gpu = !candidates.empty() && candidates.front().name == "h264_nvenc";
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const auto& candidate = candidates[c];
        bool next_candidate = false;
        // One candidate has to produce all the parts: they are joined as a single stream, which
        // MP4 copies without encoding again. A change of candidate therefore starts over at part
        // 0.
        for (std::size_t p = 0; p < parts.size() && !next_candidate; ++p) {
            const auto& part = parts[p];
            const bool part_gpu = gpu && candidate.name == "h264_nvenc";
            const auto commands = command_file(plan, part);
            const auto cmd_name = part_name('c', p, "cmd");
            if (commands)
                if (auto w = user(write_work_file(run.work, cmd_name, *commands)); !w) return lib::fail(w.error());
            auto graph = segment_graph(plan, part, run.task.video, run.task.source,
                                       commands ? std::optional(cmd_name) : std::nullopt, part_gpu);
            const auto graph_name = part_name('g', p, "txt");
            if (auto w = user(write_work_file(run.work, graph_name, graph.graph)); !w) return lib::fail(w.error());
            auto args = graph.inputs.args;
            const auto script = ffmpeg::filter_script_args(run.ffmpeg, graph_name);
            args.insert(args.end(), script.begin(), script.end());
            // The exact frame count and constant rate keep a part at its planned length, so the
            // next one starts on the right frame.
            args.insert(args.end(), {"-map", "[out]", "-frames:v", std::to_string(part.frame_count), "-an", "-sn",
                                     "-dn", "-fps_mode", "cfr", "-r", std::to_string(plan.fps)});
            args.insert(args.end(), candidate.args.begin(), candidate.args.end());
            const auto out = part_name('v', p, "mp4");
            args.insert(args.end(), {"-f", "mp4", "file:" + out});
            const double total = double(std::max<std::uint64_t>(plan.frames, 1));
            const auto ran = ffmpeg::run_with_progress(
                    run.ffmpeg, run.work, args, run.progress, [&](std::uint64_t frames, std::uint64_t) {
                        // Frames of earlier parts are included: 50 frames into a part that starts
                        // at 100, of 300 in total with a share of 0.72, gives 150 * 0.72 / 300 =
                        // 0.36. The count is capped at the part's own length.
                        const double done = double(part.first_frame + std::min(frames, part.frame_count));
                        run.progress.sink(progress_event(std::clamp(done * run.video_share / total, 0.0, 1.0)));
                    });
            // Only the Failed kind leads to another attempt; for the others run_result decides
            // between success and an error that ends the export.
            if (ran.kind != ffmpeg::RunResult::Kind::Failed) {
                if (auto r = run_result(ran); !r) return lib::fail(r.error());
                continue;
            }
            std::error_code ignored;
            if (part_gpu) {
                logs::warn("выгрузка: кусок " + std::to_string(p) +
                           " с распаковкой на видеокарте не прошёл — дальше распаковывает процессор: " +
                           text::first_chars(ran.text, 300));
                fs::remove(run.work / out, ignored);
                gpu = false;
                // Repeats the same part with the same encoder, now decoded by the processor. For
                // part 0 the unsigned index wraps and the loop's increment brings it back to 0.
                --p;
                continue;
            }
            logs::warn("выгрузка: кусок " + std::to_string(p) + " (" + candidate.name +
                       ") не закодировался: " + text::first_chars(ran.text, 600));
            const std::string text = ffmpeg_error_text(ran.text);
            // Another encoder is tried only after the general failure text; a more specific cause,
            // or the last candidate, goes straight to the user.
            if (text != kFfmpegFailed || c + 1 == candidates.size()) return lib::fail(ExportError{UserError{text}});
            // Counts the failed part as well, so nothing of this candidate is left for the next
            // one.
            remove_part_files(p + 1, run.work);
            next_candidate = true;
        }
        if (next_candidate) continue;
        logs::info("выгрузка: " + std::to_string(parts.size()) + " кусков, кодировщик " + candidate.name +
                   ", распаковка " + (gpu && candidate.name == "h264_nvenc" ? "на видеокарте" : "на процессоре"));
        return candidate.name;
    }
    return lib::fail(ExportError{UserError{kFfmpegFailed}});
}

std::vector<EncoderCandidate> candidates_for(const ExportPlan& plan, const fs::path& ffmpeg) {
    const std::string threads = encoder_threads(platform::logical_processors());
    // A keyframe interval of two seconds: 60 frames at 30 fps.
    const std::string gop = std::to_string(plan.fps * 2);
    // GIF and WebP are encoded again from these parts, so the parts are lossless with full colour
    // resolution and quality is lost only once.
    if (plan.format != Format::Mp4)
        return {{"libx264 без потерь",
                 {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv444p", "-g", gop, "-threads",
                  threads}}};
    auto list = encoder_candidates(pick_hw_encoder(ffmpeg));
    // The software encoder goes last, as the fallback after the hardware ones, and is added before
    // the loop so that it gets the same pixel format and keyframe interval.
    list.push_back(
            {"libx264",
             {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-profile:v", "high", "-threads", threads}});
    for (auto& c : list) c.args.insert(c.args.end(), {"-pix_fmt", "yuv420p", "-g", gop});
    return list;
}

// Gives three codes from placing the file a wording of their own; the rest use the general write
// reason.
std::string place_error_text(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return "папки для выгрузки нет";
    if (ec == std::errc::file_exists) return "не нашлось свободного имени";
    if (ec == std::errc::invalid_argument) return "у файла нет папки";
    return storage::write_reason(ec);
}

}  // namespace

Rendered<EncodedFile> encode(const ExportTask& task, const ExportProgress& progress, const fs::path& ffmpeg,
                             const fs::path& work, const fs::path& export_dir, const std::string& name) {
    const auto& plan = task.plan;
    if (auto pictures = write_pictures(plan, work); !pictures) return lib::fail(pictures.error());
    auto tracks = plan_audio_tracks(plan, task.source);
    const bool needs_render =
            std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) { return track_needs_render(plan, t); });
    // V is the share of progress for encoding the parts and A the share for sound; the closing
    // passes get what remains. MP4 with tracks to render leaves 1 - 0.72 - 0.2 = 0.08, without
    // rendering 0.07, and without sound 0.06.
    double V = 0.94, A = 0;
    if (plan.format == Format::Gif) V = 0.6;
    if (plan.format == Format::Webp) V = 0.45;
    if (plan.format == Format::Mp4 && !tracks.empty())
        std::tie(V, A) = needs_render ? std::pair{0.72, 0.2} : std::pair{0.88, 0.05};
    progress.sink(progress_event(0.0));

    const auto parts = plan_parts(plan);
    const auto candidates = candidates_for(plan, ffmpeg);
    auto encoded = encode_parts({task, progress, ffmpeg, work, V}, parts, candidates);
    if (!encoded) return lib::fail(encoded.error());
    if (auto w = user(write_work_file(work, "list.txt", part_list(parts, plan.fps))); !w) return lib::fail(w.error());

    // The length is in microseconds, 300 frames at 30 fps being 10,000,000; the floors of 1 keep
    // an empty plan from giving a zero total.
    const FinalPass pass{ffmpeg,    work,
                         &progress, std::max(double(plan.frames) / plan.fps * 1'000'000, 1.0),
                         false,     std::max<std::uint64_t>(plan.frames, 1)};
    const auto script = [&](const std::string& file) { return ffmpeg::filter_script_args(ffmpeg, file); };
    const std::string ext = format_name(plan.format);
    if (plan.format == Format::Mp4) {
        ArgList args;
        // The joined parts must be the first input, because the maps below take the picture from
        // input 0.
        add_input(args, {"-f", "concat"}, "list.txt");
        std::uint64_t voice = 0;
        if (!tracks.empty()) {
            // Rendering takes four fifths of the sound's share and mixing the rest: with A = 0.2
            // that is 0.16 and 0.04. Without rendering, mixing gets all of it.
            const double R = needs_render ? 0.8 * A : 0;
            if (auto filtered = render_filtered_tracks(task, progress, ffmpeg, work, tracks, V, R); !filtered)
                return lib::fail(filtered.error());
            if (auto mixed = mix_audio(task, progress, ffmpeg, work, tracks, V + R, A - R); !mixed)
                return lib::fail(mixed.error());
            voice = add_mixed_audio_input(args);
        }
        const bool music =
                std::any_of(plan.music.begin(), plan.music.end(), [](auto& b) { return b.file.has_value(); });
        // A reference, not a copy: inputs added through args stay ahead of the output options
        // appended here.
        auto& a = args.args;
        if (music) {
            std::uint64_t total = 0;
            // The music is laid over the length of the edited result, the sum of the segments'
            // output times, not over that of the source.
            for (const auto& s : plan.segments) total += static_cast<std::uint64_t>(s.out_ms);
            const auto graph = music_filter(plan.music, !tracks.empty(), voice, total, args);
            if (auto w = user(write_work_file(work, "mx.txt", graph)); !w) return lib::fail(w.error());
            const auto mx = script("mx.txt");
            a.insert(a.end(), mx.begin(), mx.end());
            a.insert(a.end(), {"-map", "0:v:0", "-map", "[aout]", "-c:v", "copy", "-c:a", "aac", "-b:a", "160k"});
        } else if (!tracks.empty()) {
            // The mixed sound is the second input here, after list.txt, hence the fixed index 1.
            a.insert(a.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "160k"});
        } else {
            a.insert(a.end(), {"-map", "0:v:0", "-c:v", "copy"});
        }
        // Moves the index to the front of the file, so playback can begin before all of it has
        // loaded.
        a.insert(a.end(), {"-movflags", "+faststart", "-f", "mp4", "file:out.mp4"});
        if (auto done = concat_parts(pass, a, V + A, 1 - (V + A)); !done) return lib::fail(done.error());
    } else if (plan.format == Format::Gif) {
        // The palette has to be known before the first GIF frame is written, so the parts are read
        // twice: once to collect colours into one picture, then to draw with it.
        if (auto w = user(write_work_file(work, "pg.txt", "[0:v]palettegen=stats_mode=diff[p]")); !w)
            return lib::fail(w.error());
        std::vector<std::string> pg = {"-reinit_filter", "0", "-f", "concat", "-i", "list.txt"};
        const auto pgs = script("pg.txt");
        pg.insert(pg.end(), pgs.begin(), pgs.end());
        pg.insert(pg.end(),
                  {"-map", "[p]", "-frames:v", "1", "-update", "1", "-c:v", "png", "-f", "image2", "file:palette.png"});
        if (auto done = concat_parts(pass, pg, V, 0.12); !done) return lib::fail(done.error());
        if (auto w = user(write_work_file(work, "pu.txt", "[0:v][1:v]paletteuse=dither=bayer:diff_mode=rectangle[g]"));
            !w)
            return lib::fail(w.error());
        std::vector<std::string> pu = {"-reinit_filter",  "0", "-f", "concat", "-i", "list.txt", "-i",
                                       "file:palette.png"};
        const auto pus = script("pu.txt");
        pu.insert(pu.end(), pus.begin(), pus.end());
        pu.insert(pu.end(), {"-map", "[g]", "-loop", "0", "-f", "gif", "file:out.gif"});
        // The palette pass took 0.12 after V, so with V = 0.6 this pass runs from 0.72 over the
        // remaining 0.28.
        if (auto done = concat_parts(pass, pu, V + 0.12, 1 - V - 0.12); !done) return lib::fail(done.error());
    } else {
        std::vector<std::string> wp = {"-reinit_filter", "0",     "-f",   "concat",       "-i",           "list.txt",
                                       "-map",           "0:v:0", "-c:v", "libwebp_anim", "-quality",     "70",
                                       "-loop",          "0",     "-f",   "webp",         "file:out.webp"};
        // The shared pass is const and leaves by_frames off, so WebP switches it on in a copy.
        FinalPass by_frames = pass;
        by_frames.by_frames = true;
        if (auto done = concat_parts(by_frames, wp, V, 1 - V); !done) return lib::fail(done.error());
    }
    // The parts were inputs of the closing passes, so they can go only once those have succeeded.
    remove_part_files(parts.size(), work);
    const fs::path finished = work / ("out." + ext);
    // A chosen destination is used as given; otherwise the name is built from the recording's name
    // and the format inside the export folder.
    auto placed = task.dest ? place_at_dest(finished, *task.dest)
                            : place_result(finished, export_dir, result_name(name, plan.format));
    if (!placed) return lib::fail(place_failed(place_error_text(placed.error())));
    std::error_code ec;
    const auto size = fs::file_size(*placed, ec);
    progress.sink(progress_event(1.0));
    // The file is already in place, so a size that cannot be read is reported as 0 and does not
    // fail the export.
    return EncodedFile{*placed, ec ? 0 : size};
}

}  // namespace video_export
