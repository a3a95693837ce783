/*
 * Decides which audio tracks need their filter chain applied, renders those one after another in
 * the work folder and reports their joint progress. A track's label picks its chain, the chain's
 * active filters give its weight, and the weights share out the progress span. The first failure
 * ends the loop, translated into the export's own error type.
 */
#include <algorithm>

#include "live_filters/render.h"
#include "video_export/encode.h"

namespace video_export {
namespace {

ExportError export_error(const live_filters::RenderError& error) {
    if (std::holds_alternative<live_filters::RenderCancelled>(error)) return Cancelled{};
    if (const auto* m = std::get_if<live_filters::RenderMessage>(&error)) return UserError{m->text};
    if (const auto* f = std::get_if<live_filters::RenderFilterFailure>(&error))
        return FilterError{f->message, f->filter_id, f->label, f->crashed};
    // The remaining alternative wraps a run result. It has to be a failed one: for Done,
    // run_result returns success and there is no error() to take.
    return run_result(std::get<live_filters::RenderRunFailure>(error).result).error();
}

// At least 1, because a track with its own file is rendered even without an active filter and
// still needs a share of the progress.
std::size_t weight(const ExportPlan& plan, const ExportAudioTrack& track) {
    return std::max<std::size_t>(live_filters::active_filters(chain_for_track(plan, track.label)).size(), 1);
}

}  // namespace

const std::vector<live_filters::AudioFilter>& chain_for_track(const ExportPlan& plan, const std::string& label) {
    if (label == "mic") return plan.filters.mic;
    if (label == "sys") return plan.filters.sys;
    return plan.filters.mix;
}

bool track_needs_render(const ExportPlan& plan, const ExportAudioTrack& track) {
    return track.own_file || !live_filters::active_filters(chain_for_track(plan, track.label)).empty();
}

Rendered<lib::Ok> render_filtered_tracks(const ExportTask& task, const ExportProgress& progress,
                                         const std::filesystem::path& ffmpeg, const std::filesystem::path& work,
                                         std::vector<ExportAudioTrack>& tracks, double start, double span) {
    std::size_t total = 0;
    for (const auto& t : tracks)
        if (track_needs_render(task.plan, t)) total += weight(task.plan, t);
    // Leaving here also keeps the progress division below from dividing by zero.
    if (total == 0) return lib::Ok{};
    std::size_t done = 0;
    for (auto& t : tracks) {
        if (!track_needs_render(task.plan, t)) continue;
        const auto w = weight(task.plan, t);
        live_filters::RenderSource source;
        source.media = t.own_file.value_or(task.video);
        // An own file is read as one mono stream, its first; otherwise the track is a stream
        // inside the recording.
        source.stream = t.own_file ? 0 : t.stream;
        source.channels = t.own_file ? 1 : static_cast<std::int32_t>(t.channels);
        source.total_ms = task.source.duration_ms;
        // With weights 3 and 1, start 0 and span 0.5, the second track at half way reports 0.5 *
        // (3 + 0.5) / 4 = 0.4375.
        const auto on_fraction = [&](double x) {
            progress.sink(progress_event(start + span * (static_cast<double>(done) + x * static_cast<double>(w)) /
                                                         static_cast<double>(total)));
        };
        auto rendered =
                live_filters::ffmpeg_filter_graph(ffmpeg, work, progress, source, chain_for_track(task.plan, t.label),
                                                  task.record_path, t.label, on_fraction);
        if (!rendered) return lib::fail(export_error(rendered.error()));
        t.rendered = work / *rendered;
        // The rendered file is stereo whatever the source was, so the count has to change together
        // with the path.
        t.channels = 2;
        done += w;
    }
    return lib::Ok{};
}

}  // namespace video_export
