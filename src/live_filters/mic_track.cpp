#include "live_filters/mic_track.h"

#include <unistd.h>

#include "live_filters/system_chain.h"
#include "logs/log.h"

namespace live_filters {
namespace {

constexpr const char* kLabel = "микрофона";

// Only a file goes: a folder in the track's place is not ours.
void remove_quietly(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

}  // namespace

audio_in::Capture run_mic_track(const std::optional<LiveFilterChain>& chain,
                                const audio_in::TrackCaptureContext& context, const std::filesystem::path& track_path,
                                const std::shared_ptr<ReportSlot>& report) {
    const audio_in::Source mic{audio_in::SourceKind::Mic};
    const auto plain = [&] { return audio_in::spawn_capture_48k(context, mic, 1, track_path, kLabel, false); };
    if (!chain) return plain();
    const auto clean_path = clean_track_path(track_path);
    const auto without_chain = [&](const std::string& error) {
        logs::warn("живые фильтры не запустились (" + error + ") — микрофон без них");
        remove_quietly(clean_path);
        return plain();
    };
    auto start = std::make_shared<screenrec::TrackStart>();
    auto main = screenrec::create_track_file(track_path, kLabel, 1, context.pauses, start);
    if (!main) return without_chain(main.error());
    auto main_writer = std::move(main).value();
    auto clean = screenrec::create_track_file(clean_path, "микрофона (чистый)", 1, context.pauses, start);
    if (!clean) {
        main_writer.reset();  // closed before the plain capture makes it again
        return without_chain(clean.error());
    }
    ChainSetup setup{chain->filters,
                     chain->value,
                     track_writer_sink(std::move(main_writer)),
                     track_writer_sink(std::move(clean).value()),
                     track_path,
                     report,
                     1,
                     &lib::steady_clock()};
    auto live = run_mic_chain(std::move(setup));
    if (!live) return without_chain(live.error());
    logs::info("запись экрана: живые фильтры микрофона — " + std::to_string(chain->filters.size()) + " шт.");
    auto capture = audio_in::start_capture(mic, {screenrec::kTrackRate, 1, true}, context.mic_device,
                                           mic_chain_sink(std::move(live).value()));
    if (!capture) {
        logs::warn("запись экрана: микрофона 48 кГц не открылся: " + capture.error());
        remove_quietly(track_path);
        remove_quietly(clean_path);
        return {};
    }
    start->set_once(capture->opened_at());
    return std::move(capture).value();
}

}  // namespace live_filters
