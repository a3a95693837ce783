/*
 * Renders a short clip of one track through a filter chain and replies with the path of the
 * result. filter_preview settles everything that can be refused early (track name, source,
 * filters, plug-in paths, ffmpeg) before it takes the listen slot and creates directories. Each
 * render works in its own run directory, and a finished clip is renamed into the listen directory
 * before that run directory is deleted. Failures come back as the user's sentence, while a plug-in
 * that is not found is a normal JSON reply.
 */
#include "video_export/listen_preview.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "ffmpeg/locate.h"
#include "ffmpeg/probe.h"
#include "lib/wav.h"
#include "live_filters/listen.h"
#include "logs/log.h"
#include "platform/process.h"
#include "host/host.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "video_export/encode.h"

namespace video_export {
namespace {

namespace fs = std::filesystem;

// What the renderer needs to know of the sound, whichever of the two lookups below filled it;
// stream stays 0 for the test take, which is a plain WAV.
struct Source {
    fs::path media, state_base;
    std::uint64_t stream = 0;
    std::int32_t channels = 2;
    std::uint64_t duration_ms = 0;
};

lib::Result<Source> test_take(const std::string& track) {
    Source s;
    s.media = live_filters::filter_test_dir(track);
    s.state_base = paths::data_dir() / "video-defaults" / "defaults.wav";
    // The take is judged on the file opened: no FIFO in its place holds the listen.
    const auto opened = fsutil::open_work_file(s.media);
    if (!opened) return lib::fail("Сначала нажмите «Проверить» — запишется 5 секунд звука, на них и слышно фильтры.");
    const platform::Fd fd(*opened);
    // The WAV layout is worked out from at most the first 4096 bytes; a shorter file passes on
    // just the bytes that were read.
    std::array<std::uint8_t, 4096> head{};
    const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
    if (got < 0) return lib::fail("Запись «Проверить» не читается — нажмите «Проверить» ещё раз.");
    const auto layout = lib::read_wav_layout(std::span(head.data(), static_cast<std::size_t>(got)));
    if (!layout) return lib::fail("Запись «Проверить» не читается — нажмите «Проверить» ещё раз.");
    s.channels = layout->channels;
    // samples counts the values of all channels together, so it is divided by channels first:
    // 480000 samples in 2 channels at 48000 Hz give 240000 * 1000 / 48000 = 5000 ms. The max keeps
    // a zero rate from dividing by zero.
    s.duration_ms = layout->samples / layout->channels * 1000 / std::max<std::uint32_t>(layout->rate, 1);
    return s;
}

lib::Result<Source> recording_track(const std::string& key, const std::string& track, const IntakeServices& services) {
    auto recording = services.resolve(key);
    if (!recording) return lib::fail(recording.error());
    const auto probe = ffmpeg::probe_streams(recording->video);
    if (!probe) return lib::fail("Ролик не читается — возможно, запись оборвалась.");
    Source s;
    s.media = recording->video;
    s.state_base = recording->record_path;
    const auto n = probe->audio_channels.size();
    // With three or more audio streams the order is mix, sys, mic. With one or two, any requested
    // track plays stream 0. With none, stream 0 fails the check below, which also guards the index
    // into audio_channels.
    s.stream = n < 3 ? 0 : track == "mix" ? 0 : track == "sys" ? 1 : 2;
    if (s.stream >= n) return lib::fail("У ролика нет звука.");
    s.channels = static_cast<std::int32_t>(probe->audio_channels[s.stream]);
    s.duration_ms = probe->duration_ms;
    return s;
}

// The loadable path of each plug-in, found again when moved; the first unknown one is the page's reply.
std::optional<nlohmann::json> settle_plugins(std::vector<live_filters::AudioFilter>& chain,
                                             const IntakeServices& services) {
    // Rewrites the paths inside the chain as it goes, so after a reply the plug-ins before the
    // unknown one are already settled. Filters of other kinds are passed over, and nullopt means
    // the chain can be rendered.
    for (auto& f : chain) {
        auto* plugin = std::get_if<live_filters::Plugin>(&f.kind);
        if (!plugin) continue;
        const auto found = services.find_plugin(plugin->path, plugin->cid);
        if (!found)
            return nlohmann::json{{"error", "Плагин «" + plugin->name + "» не найден в папке плагинов VST3."},
                                  {"id", f.id}};
        plugin->path = found->string();
    }
    return std::nullopt;
}

// Names the run directory. Nanoseconds keep successive listens apart, and a clock set before 1970
// gives 0 instead of a minus sign.
std::string now_ns() {
    const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return std::to_string(std::max<std::int64_t>(ns, 0));
}

}  // namespace

// At 9800 ms of a 10000 ms track the start is pulled back to 9000 and the length is 1000. A 300 ms
// track starts at 0 and still asks for 500 ms, so the window can run past the end of a very short
// source. The comparisons before each subtraction keep the unsigned values from wrapping.
ClipWindow clip_window(std::uint64_t at_ms, std::uint64_t duration_ms) {
    const auto start = std::min(at_ms, duration_ms > 1000 ? duration_ms - 1000 : 0);
    const auto rest = duration_ms > start ? duration_ms - start : 0;
    return {start, std::min<std::uint64_t>(std::max<std::uint64_t>(rest, 500), 10000)};
}

lib::Result<nlohmann::json> filter_preview(const ListenPreview& request, const IntakeServices& services) {
    const auto& track = request.track;
    if (track != "mix" && track != "sys" && track != "mic") return lib::fail("Дорожка не найдена.");
    auto source = request.key == ":defaults" ? test_take(track) : recording_track(request.key, track, services);
    if (!source) return lib::fail(source.error());
    auto chain = live_filters::parse_chain(request.filters);
    if (!chain) {
        logs::warn("прослушать: фильтры не разобрались: " + chain.error());
        return lib::fail("Фильтры не читаются — откройте правку заново.");
    }
    // Dropped before the plug-ins are looked up, so a missing plug-in that is switched off does
    // not stop the listen.
    std::erase_if(*chain, [](const live_filters::AudioFilter& f) { return !f.on; });
    // Returned as a value and not as a failure, because the reply also carries the id of the
    // filter to point at.
    if (auto reply = settle_plugins(*chain, services)) return *reply;
    const auto window = clip_window(request.at_ms, source->duration_ms);
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return lib::fail(kNoFfmpeg);

    // One flag is shared by the listen slot and the render request, so a cancel set through the
    // slot is seen by this render.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    live_filters::take_listen_slot(cancel);
    const auto dir = live_filters::listen_dir();
    const auto run_dir = dir / ("run-" + now_ns());
    std::error_code ec;
    fs::create_directories(run_dir, ec);
    if (ec) return lib::fail(live_filters::listen_dir_error(ec));

    // The chain is moved into the request, so it must not be read after this point.
    live_filters::ListenRequest listen{*ffmpeg,
                                       run_dir,
                                       cancel,
                                       source->media,
                                       source->stream,
                                       source->channels,
                                       window.start_ms,
                                       window.length_ms,
                                       std::move(*chain),
                                       source->state_base,
                                       track};
    auto rendered = live_filters::render_listen_clip(listen);
    std::optional<fs::path> kept;
    std::error_code moved;
    // A successful render holds either a clip or a ready JSON reply; only a clip is moved out of
    // the run directory. The rename's error is kept in moved for the message further down.
    if (rendered && std::holds_alternative<live_filters::ListenClip>(*rendered)) {
        const auto& clip = std::get<live_filters::ListenClip>(*rendered);
        fs::rename(clip.path, dir / clip.name, moved);
        if (!moved) kept = dir / clip.name;
    }
    // Cleanup comes before the results are examined, so the run directory is removed after a clip,
    // a reply and a failure alike. Its own error is ignored, as it does not change the outcome.
    std::error_code ignored;
    fs::remove_all(run_dir, ignored);
    if (!rendered) return lib::fail(rendered.error());
    if (const auto* reply = std::get_if<nlohmann::json>(&*rendered)) return *reply;
    if (!kept) return lib::fail(live_filters::listen_clip_error(moved));
    live_filters::prune_listen_dir(dir);
    // The path is handed out only after the host has allowed the file.
    if (auto allowed = host::allow_asset(*kept); !allowed) return lib::fail(allowed.error());
    return nlohmann::json{{"path", kept->string()}};
}

}  // namespace video_export
