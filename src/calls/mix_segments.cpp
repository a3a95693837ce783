/*
 * Builds the finished clip with one ffmpeg run and puts it in place. mix_segments drives it all:
 * mix_arguments, with the filter graph from audio_graph, describes the run into a hidden part
 * file; the part is probed, renamed to a free name and joined with the camera, and only then are
 * the files listed by video_part_files deleted. A failed mix, probe or rename returns before that
 * deletion, so the recording can be mixed again. The graph, the input numbers and the stream
 * labels all rest on the source order set in audio_sources.
 */
#include "calls/mix_segments.h"

#include <cmath>
#include <cstdio>

#include "calls/camera_join.h"
#include "calls/capture_session.h"
#include "calls/ffmpeg_timed.h"
#include "config/config.h"
#include "ffmpeg/locate.h"
#include "ffmpeg/probe.h"
#include "lib/text.h"
#include "live_filters/live_chain.h"
#include "logs/log.h"
#include "record_files/record_files.h"
#include "record_files/tracks.h"
#include "screenrec/work_files.h"
#include "storage/fsutil.h"
#include "video_export/concat_list.h"
#include "storage/write_failure.h"

namespace calls {
namespace fs = std::filesystem;
namespace {

// Milliseconds as ffmpeg seconds: 10500 gives "10.500", a negative value "0.000".
std::string seconds(std::int64_t ms) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(std::max<std::int64_t>(ms, 0)) / 1000.0);
    return text;
}

// The file name, or the fallback when it is empty or not valid UTF-8.
std::string valid_name_or(const fs::path& path, const char* fallback) {
    const std::string name = path.filename().string();
    return name.empty() || !text::is_valid_utf8(name) ? fallback : name;
}

// The name without its last extension; a name whose only dot leads is whole.
std::string stem_or(const fs::path& path, const char* fallback) {
    const std::string name = path.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) return fallback;
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

struct Source {
    std::string name;
    WorkTrack track;
    float gain = 1.0f;
};

// The microphone comes before the computer's sound whenever both exist; audio_graph's [s0] and
// [s1] and the order of the raw inputs depend on it.
std::vector<Source> audio_sources(const RecordingManifest& m, float mic_gain, float sys_gain) {
    std::vector<Source> sources;
    if (m.mic) sources.push_back({"Микрофон", *m.mic, mic_gain});
    if (m.sys) sources.push_back({"Звук компьютера", *m.sys, sys_gain});
    return sources;
}

// Separate streams make sense only with both tracks, and one_file overrides the wish for them.
bool separate_streams(const RecordingManifest& m) { return m.mic && m.sys && m.separate_tracks && !m.one_file; }

// The filters that put one track on the video's clock. A lead of 250 adds 250 ms of silence in
// front; a lead of -250 cuts the first 0.250 s and resets the timestamps, which would otherwise
// still start at 0.250. The chain ends without a label, for audio_graph to continue.
std::string source_chain(const Source& s, std::size_t input, const std::string& d) {
    std::string chain = "[" + std::to_string(input) + ":a]";
    if (s.track.lead_ms > 0) chain += "adelay=" + std::to_string(s.track.lead_ms) + ":all=1,";
    if (s.track.lead_ms < 0) chain += "atrim=start=" + seconds(-s.track.lead_ms) + ",asetpts=PTS-STARTPTS,";
    // A gain this close to 1 changes nothing audible, so the filter is left out.
    if (std::fabs(s.gain - 1.0f) > 0.001f) {
        char volume[40];
        std::snprintf(volume, sizeof volume, "volume=%.2f,", static_cast<double>(s.gain));
        chain += volume;
    }
    // Padding and then trimming to the same length makes short and long tracks end together.
    return chain + "apad=whole_dur=" + d + ",atrim=end=" + d;
}

std::string move_error(const std::error_code& ec) { return "ролик не переименовался: " + storage::write_reason(ec); }

}  // namespace

std::vector<fs::path> video_part_files(const RecordingManifest& m) {
    std::vector<fs::path> files;
    for (const auto& s : m.segments) files.push_back(s.path);
    // Paths are compared in normal form, without touching the disk, so "a/./b.mp4" and "a/b.mp4"
    // count as one and the work file is not listed twice.
    const bool listed = std::any_of(files.begin(), files.end(), [&](const fs::path& p) {
        return p.lexically_normal() == m.video_work_file.lexically_normal();
    });
    if (!listed) files.push_back(m.video_work_file);
    if (m.mic) files.push_back(m.mic->path);
    if (m.sys) files.push_back(m.sys->path);
    if (m.clean_mic_file) files.push_back(*m.clean_mic_file);
    // The path is derived from the track's name and may not exist, so whoever uses the list has to
    // tolerate missing files.
    if (m.sys) files.push_back(live_filters::clean_track_path(m.sys->path));
    if (m.camera)
        for (const auto& s : m.camera->segments) files.push_back(s.path);
    return files;
}

// Without sources both the graph and the streams stay empty, and mix_arguments then maps the
// picture alone.
AudioGraph audio_graph(const RecordingManifest& m, float mic_gain, float sys_gain) {
    const auto sources = audio_sources(m, mic_gain, sys_gain);
    AudioGraph out;
    if (sources.empty()) return out;
    const bool separate = sources.size() >= 2 && separate_streams(m);
    const std::string d = seconds(m.audio_end_ms);
    std::string mixing;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string n = std::to_string(i);
        // Input 0 is the video, so source i is ffmpeg's input i + 1.
        out.graph += source_chain(sources[i], i + 1, d);
        // A filter output can be used only once, so a track that is both mixed and kept is split:
        // [m] goes on to the mix, [s] is mapped as its own stream.
        if (separate)
            out.graph += ",asplit[m" + n + "][s" + n + "];[m" + n + "]aformat=channel_layouts=stereo[x" + n + "];";
        else
            out.graph += ",aformat=channel_layouts=stereo[x" + n + "];";
        mixing += "[x" + n + "]";
    }
    // A single source passes through anull just to get the [mix] label. For two, normalize=0 keeps
    // amix from lowering each input, and the limiter catches the peaks of the sum.
    if (sources.size() == 1)
        out.graph += "[x0]anull[mix]";
    else
        out.graph += mixing + "amix=inputs=" + std::to_string(sources.size()) + ":normalize=0,alimiter=limit=0.95[mix]";
    out.streams.push_back({"[mix]", "Общая"});
    if (separate) {
        // The streams follow as mix, computer, microphone; `separate` guarantees that 1 is the
        // computer and 0 the microphone.
        out.streams.push_back({"[s1]", "Звук компьютера"});
        out.streams.push_back({"[s0]", "Микрофон"});
    }
    return out;
}

std::vector<std::string> mix_arguments(const RecordingManifest& m, const fs::path& video_input, const fs::path& part,
                                       float mic_gain, float sys_gain) {
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
    // Input options apply to the next -i, so these must come before it. With two or more segments
    // the video input is a concat list, and "-safe 0" lets it hold absolute paths.
    if (m.segments.size() >= 2) args.insert(args.end(), {"-f", "concat", "-safe", "0"});
    args.insert(args.end(), {"-i", ffmpeg::file_arg(video_input)});
    // Raw PCM has no header, so format, rate and channels are stated for each input. The order
    // must be that of the graph.
    for (const auto& s : audio_sources(m, mic_gain, sys_gain))
        args.insert(args.end(), {"-f", "s16le", "-ar", "48000", "-ac", std::to_string(s.track.channels), "-i",
                                 ffmpeg::file_arg(s.track.path)});
    const auto audio = audio_graph(m, mic_gain, sys_gain);
    if (!audio.graph.empty()) args.insert(args.end(), {"-filter_complex", audio.graph});
    args.insert(args.end(), {"-map", "0:v:0"});
    for (const auto& [label, name] : audio.streams) args.insert(args.end(), {"-map", label});
    args.insert(args.end(), {"-c:v", "copy", "-c:a", "aac", "-b:a", "160k"});
    // An end of 0 means no known sound length, and the picture is then not cut.
    if (m.audio_end_ms > 0) args.insert(args.end(), {"-t", seconds(m.audio_end_ms)});
    // Stream numbers count the output's audio in the order of the maps above. Only the mix is
    // marked default, so players pick it first.
    for (std::size_t i = 0; i < audio.streams.size(); ++i) {
        const std::string n = std::to_string(i);
        const std::string& name = audio.streams[i].second;
        args.insert(args.end(), {"-metadata:s:a:" + n, "handler_name=" + name, "-metadata:s:a:" + n, "title=" + name,
                                 "-disposition:a:" + n, i == 0 ? "default" : "0"});
    }
    // The format is named because the ".part" ending tells ffmpeg nothing.
    args.insert(args.end(), {"-f", "mp4", ffmpeg::file_arg(part)});
    return args;
}

fs::path free_video_path(const fs::path& wanted, bool with_camera) {
    // The camera's side files take their names from the clip's, so a free clip name alone is not
    // enough.
    const auto taken = [with_camera](const fs::path& candidate) {
        if (fsutil::entry_exists(candidate)) return true;
        if (!with_camera) return false;
        const auto [camera, description] = record_files::camera_paths(candidate);
        return fsutil::entry_exists(camera) || fsutil::entry_exists(description);
    };
    if (!taken(wanted)) return wanted;
    const std::string stem = stem_or(wanted, "запись");
    // Counting starts at 2: if "clip.mp4" is taken, "clip (2).mp4" is tried, then "clip (3).mp4".
    // The ending is .mp4 whatever the wanted name had.
    for (std::uint64_t n = 2;; ++n) {
        const fs::path candidate = wanted.parent_path() / (stem + " (" + std::to_string(n) + ").mp4");
        if (!taken(candidate)) return candidate;
    }
}

lib::Result<fs::path> mix_segments(RecordingManifest m, const std::function<void(const fs::path&)>& chosen) {
    const fs::path folder = m.output_path.parent_path();
    if (folder.empty()) return lib::fail("нет папки для записи");
    // The part lies in the destination folder, so the move to the final name is a rename and not a
    // copy.
    const fs::path part =
            folder / fsutil::fitted_name(folder, ".", valid_name_or(m.output_path, "запись.mp4"), ".part");
    screenrec::remove_quietly(part);

    fs::path concat = m.video_work_file;
    // "x.mp4" becomes "x.concat.txt" beside the work file.
    concat.replace_extension("concat.txt");
    fs::path video_input = m.video_work_file;
    if (m.segments.size() >= 2) {
        if (auto written = fsutil::write_atomic(concat, video_export::write_concat_list(m.segments)); !written)
            return lib::fail("список склейки: " + storage::write_reason(written.error()));
        video_input = concat;
    }

    const auto settings = config::load();
    const float mic_gain = mixer_gain(config::get_f64(settings, "mixer.mic", 100));
    const float sys_gain = mixer_gain(config::get_f64(settings, "mixer.sys", 100));
    auto args = mix_arguments(m, video_input, part, mic_gain, sys_gain);

    // Holds no real outcome yet; `tried` tells whether the first encoder ran at all.
    lib::Status mixed = lib::fail("");
    bool tried = false;
    if (m.mic || m.sys) {
        const auto ffmpeg = ffmpeg::locate();
        if (ffmpeg && ffmpeg::has_encoder(*ffmpeg, "aac_mf")) {
            // Only the value after "-c:a" changes. mix_arguments puts that option in every list,
            // so the search finds it.
            auto system_aac = args;
            *(std::find(system_aac.begin(), system_aac.end(), "-c:a") + 1) = "aac_mf";
            mixed = recording::run_ffmpeg_timed(system_aac, m.audio_end_ms);
            tried = true;
            if (!mixed) {
                logs::warn("запись экрана: звук через Media Foundation не собрался (" + mixed.error() +
                           ") — собираю встроенным AAC");
                screenrec::remove_quietly(part);
            }
        }
    }
    // The built-in encoder runs when there is no sound, when aac_mf is not available, or when it
    // failed; the part left by a failed try is removed first.
    if (!tried || !mixed) mixed = recording::run_ffmpeg_timed(args, m.audio_end_ms);
    // Done before the result is looked at, so the list goes after a failure too.
    screenrec::remove_quietly(concat);
    if (!mixed) {
        screenrec::remove_quietly(part);
        return lib::fail(mixed.error());
    }
    // A capture killed before its first fragment leaves segments without a
    // frame; ffmpeg then writes the sound alone, which is no clip.
    if (const auto probed = ffmpeg::probe_streams(part); !probed) {
        screenrec::remove_quietly(part);
        return lib::fail("в записи нет ни одного кадра (" + probed.error() + ")");
    }

    const fs::path final_path = free_video_path(m.output_path, m.camera.has_value());
    if (chosen) chosen(final_path);
    // With one_file the clip waits under this hidden name while the camera is joined, and gets its
    // final name only afterwards.
    const fs::path stage = folder / ("." + stem_or(final_path, "запись") + ".stage.mp4");
    if (m.one_file) screenrec::remove_quietly(stage);
    const fs::path moved = m.one_file ? stage : final_path;
    std::error_code ec;
    fs::rename(part, moved, ec);
    if (ec) return lib::fail(move_error(ec));

    // one_file makes this false, so the clip already has its final name here.
    if (separate_streams(m))
        if (const auto tracks = record_files::extract_tracks(final_path); !tracks)
            logs::warn("запись экрана: дорожки звука отдельными файлами не записались: " + tracks.error());

    // Work files that join_camera wants to stay; the deletion at the end passes over them.
    std::vector<fs::path> kept;
    if (m.camera) join_camera(*m.camera, moved, final_path, m.one_file, kept);

    if (m.one_file) {
        fs::rename(stage, final_path, ec);
        if (ec) return lib::fail(move_error(ec));
    } else if (m.clean_mic_file) {
        // The clean copy starts when the microphone opened and, like the
        // microphone in the clip, ends with the picture.
        const std::int64_t clean_ms = m.audio_end_ms > 0 ? m.audio_end_ms - (m.mic ? m.mic->lead_ms : 0) : 0;
        // An end of 10500 with a lead of 500 gives 10000 ms, with a lead of -500 it gives 11000. 0
        // is passed when the end is unknown.
        save_clean_mic_copy(*m.clean_mic_file, final_path, clean_ms);
    }

    // Comes last because these are the only sources to mix from again.
    for (const auto& file : video_part_files(m)) {
        const bool keep = std::any_of(kept.begin(), kept.end(), [&](const fs::path& k) {
            return k.lexically_normal() == file.lexically_normal();
        });
        if (keep) continue;
        screenrec::remove_segment_quietly(file);
    }
    return final_path;
}

}  // namespace calls
