/*
 * Turns one audio stream into a filtered raw float file by running the active stages one after
 * another, each reading the file the one before it wrote. ffmpeg_filter_graph plans the steps and
 * drives a Render object, whose builtin and host methods run ffmpeg and the plug-in host. That
 * object carries the name of the latest raw file and the number of finished stages, from which
 * both methods work out overall progress. The first failing step ends the render, and its cause is
 * sorted into cancellation, plain text, a blamed filter or a runner result.
 */
#include "live_filters/render.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>

#include "ffmpeg/version.h"
#include "live_filters/graph.h"
#include "lib/text.h"
#include "logs/log.h"
#include "live_filters/rnnoise_model.h"
#include "ffmpeg/work_file.h"
#include "vst_host/launcher.h"

namespace live_filters {
namespace {

namespace fs = std::filesystem;
using RenderFailure = lib::Unexpected<RenderError>;

// Only names the source decode's script file: stage indexes count up from 0, so the largest value
// does not clash with one.
constexpr std::uint64_t kSourceStageNumber = std::numeric_limits<std::uint64_t>::max();
// 48000 frames * 2 channels * 4 bytes per float = 384000.
constexpr std::uint64_t kRawBytesPerSecond = 384000;

RenderFailure failed(RenderError error) { return {std::move(error)}; }

// 1500 ms gives "1.500000".
std::string seconds_text(std::uint64_t ms) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(ms) / 1000.0);
    return text;
}

bool has_rnnoise(const std::vector<AudioFilter>& filters) {
    return std::any_of(filters.begin(), filters.end(), [](const AudioFilter& f) {
        const auto* n = std::get_if<Noise>(&f.kind);
        return n && !n->speex;
    });
}

// A plain file, not a folder or a link.
bool regular_file(const fs::path& path) {
    // lstat does not follow a link, so a link fails the check even when it points to a plain file.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Holds references to the arguments of one ffmpeg_filter_graph call, so it must not outlive them.
// Steps must run in order, because done and previous carry over from one to the next.
struct Render {
    const fs::path& ffmpeg;
    const fs::path& work;
    const ffmpeg::RunControl& control;
    const RenderSource& source;
    const fs::path& media_base;
    const std::string& label;
    const RenderProgress& progress;
    double duration_us = 1000;
    double count = 1;
    double done = 0;
    // Bare name of the last finished raw file; while it is empty, builtin reads the media itself.
    std::optional<std::string> previous;
    // The source's own decode ahead of a plug-in is no counted stage: its
    // progress would run to the first stage's share, and the bar go back as
    // that stage began.
    bool counted = true;

    void report(double fraction) const {
        if (progress && counted) progress(std::min(fraction, 1.0));
    }

    // Joins a head, which names the input [src], to the stage's own graph, whose result is mapped
    // as [o].
    lib::Result<lib::Ok, RenderError> builtin(const FilterStage& stage, std::uint64_t number, const std::string& raw) {
        std::vector<std::string> args;
        std::string head;
        if (!previous) {
            // Placed before -i, both options apply to the input, so only the wanted span is read.
            if (source.clip)
                args.insert(args.end(), {"-ss", seconds_text(source.start_ms), "-t", seconds_text(source.length_ms)});
            args.insert(args.end(), {"-vn", "-sn", "-dn", "-i", "file:" + source.media.string()});
            // Mono is copied to both sides, since later steps read two channels. The resampler
            // starts the sound at time zero and fills gaps with silence; raw samples carry no
            // timestamps, so a gap left here would shift everything after it.
            head = "[0:a:" + std::to_string(source.stream) + "]" +
                   (source.channels == 1 ? "pan=stereo|c0=c0|c1=c0," : "") + "aresample=async=1:first_pts=0[src]";
        } else {
            // A raw file has no header, so its format is stated and must match what the previous
            // step wrote.
            args.insert(args.end(), {"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", "file:" + *previous});
            head = "[0:a]anull[src]";
        }
        const auto script = "f-" + label + "-" + std::to_string(number) + ".txt";
        if (auto written = ffmpeg::write_work_file(work, script, head + ";" + stage_graph(stage.filters)); !written)
            return failed(RenderMessage{written.error()});
        const auto script_args = ffmpeg::filter_script_args(ffmpeg, script);
        args.insert(args.end(), script_args.begin(), script_args.end());
        args.insert(args.end(), {"-map", "[o]", "-c:a", "pcm_f32le", "-f", "f32le", "file:" + raw});
        const auto result =
                ffmpeg::run_with_progress(ffmpeg, work, args, control, [this](std::uint64_t, std::uint64_t t) {
                    // With two stages and the second half way, (0.5 + 1) / 2 gives 0.75. The inner
                    // limit keeps a source longer than expected from running into the next stage's
                    // share.
                    report((std::min(static_cast<double>(t) / duration_us, 1.0) + done) / count);
                });
        switch (result.kind) {
            case ffmpeg::RunResult::Kind::Done:
                return lib::Ok{};
            case ffmpeg::RunResult::Kind::Stopped:
                return failed(RenderCancelled{});
            case ffmpeg::RunResult::Kind::SpawnFailed:
                return failed(RenderRunFailure{result});
            case ffmpeg::RunResult::Kind::Failed:
                break;
        }
        logs::warn("фильтры звука (" + label + ") не прошли: " + text::first_chars(result.text, 600));
        const std::string mapped = ffmpeg::ffmpeg_error_text(result.text);
        // A text other than the general one is passed on with no filter blamed. Otherwise the
        // stage's first filter takes the blame, though the stage may hold several; the source
        // decode has none and gives an empty id.
        if (mapped != ffmpeg::kFfmpegFailed) return failed(RenderMessage{mapped});
        return failed(RenderFilterFailure{"Фильтры звука не сработали. Подробности — в журнале.",
                                          stage.filters.empty() ? "" : stage.filters.front()->id, label, false});
    }

    // Relies on a previous raw file: ffmpeg_filter_graph puts a source decode ahead of a chain
    // that opens with a plug-in.
    lib::Result<lib::Ok, RenderError> host(const AudioFilter& filter, const std::string& raw) {
        if (!ffmpeg::wait_while_held(control)) return failed(RenderCancelled{});
        const auto& plugin = std::get<Plugin>(filter.kind);
        const auto state = vst_state_path(media_base, filter.id);
        const auto input = work / previous.value_or("");
        // A dash takes the state's place when no plain file is there.
        const std::vector<std::string> args = {"render",       plugin.path,
                                               plugin.cid,     regular_file(state) ? state.string() : "-",
                                               input.string(), (work / raw).string()};
        const auto on_line = [this](const std::string& line) {
            if (const auto x = host_progress_value(line)) report((*x + done) / count);
        };
        const auto run = vst_host::run_host(args, host_time_limit(input), control.cancel.get(), on_line);
        const auto failure = [&](const std::string& text, bool crashed) {
            return failed(RenderFilterFailure{text, filter.id, label, crashed});
        };
        if (!run) {
            if (run.error() == vst_host::kCancelled) return failed(RenderCancelled{});
            return failure("Плагин «" + plugin.name + "» не сработал: " + run.error(), false);
        }
        if (run->error) return failure("Плагин «" + plugin.name + "» не сработал: " + *run->error, false);
        // A run with neither an error nor ok counts as a crash, the one ending that sets the
        // crashed flag.
        if (run->ok) return lib::Ok{};
        const std::string crash = run->exit ? vst_host::crash_text(*run->exit) : "Плагин упал.";
        logs::warn("фильтры звука: плагин " + plugin.name + " (" + label + ") упал: " + crash);
        return failure("Плагин «" + plugin.name + "» упал при обработке звука.", true);
    }
};

}  // namespace

// The number must fill the rest of the line: "vl-progress: 0.25" gives 0.25, the same with a
// trailing space gives nothing, and 1.5 is cut to 1.
std::optional<double> host_progress_value(std::string_view line) {
    constexpr std::string_view kPrefix = "vl-progress: ";
    if (line.size() < kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const auto rest = line.substr(kPrefix.size());
    double x = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), x);
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return std::clamp(x, 0.0, 1.0);
}

// 230400000 bytes are 600 s of sound, which allows 600 * 2 + 120 = 1320 s.
std::uint64_t host_time_limit(const fs::path& input) {
    std::error_code ec;
    const auto size = fs::file_size(input, ec);
    return ec ? 120 : size / kRawBytesPerSecond * 2 + 120;
}

lib::Result<std::string, RenderError> ffmpeg_filter_graph(const fs::path& ffmpeg, const fs::path& work_dir,
                                                          const ffmpeg::RunControl& control, const RenderSource& source,
                                                          const std::vector<AudioFilter>& filters,
                                                          const fs::path& media_base, const std::string& label,
                                                          const RenderProgress& progress) {
    // The model is looked up by its bare name in the ffmpeg's working folder.
    if (has_rnnoise(filters)) {
        if (auto written = ffmpeg::write_work_file(work_dir, kNoiseModelFile, live_filters::rnnoise_model()); !written)
            return failed(RenderMessage{written.error()});
    }
    const auto stages = active_filters(filters);
    // The length and the stage count are held to at least 1, as report's callers divide by both.
    Render render{ffmpeg,
                  work_dir,
                  control,
                  source,
                  media_base,
                  label,
                  progress,
                  static_cast<double>(std::max<std::uint64_t>(source.total_ms, 1)) * 1000.0,
                  static_cast<double>(std::max<std::size_t>(stages.size(), 1)),
                  0,
                  std::nullopt};

    // Has no filters; its address marks the decode step in the loop below.
    const FilterStage source_stage;
    struct Step {
        const FilterStage* stage;
        std::uint64_t number;
        std::string name;
    };
    // Steps point into stages, which must not change while they are in use.
    std::vector<Step> steps;
    // An empty chain takes this decode too, so a successful render ends with a raw file even then.
    if (stages.empty() || stages.front().plugin) steps.push_back({&source_stage, kSourceStageNumber, "src"});
    for (std::size_t i = 0; i < stages.size(); ++i) steps.push_back({&stages[i], i, std::to_string(i)});

    for (const auto& step : steps) {
        const auto raw = "trk-" + label + "-" + step.name + ".f32";
        render.counted = step.stage != &source_stage;
        auto ran = step.stage->plugin ? render.host(*step.stage->filters.front(), raw)
                                      : render.builtin(*step.stage, step.number, raw);
        if (!ran) return lib::fail(std::move(ran).error());
        if (step.stage != &source_stage) {
            render.done += 1;
            render.report(render.done / render.count);
        }
        // The input goes only once its output is complete, so at most two raw files of this render
        // exist at once. When a step fails, its input stays in the folder.
        if (render.previous) {
            std::error_code ignored;
            fs::remove(work_dir / *render.previous, ignored);
        }
        render.previous = raw;
    }
    return *render.previous;
}

}  // namespace live_filters
