/*
 * Renders the export's sound. plan_audio_tracks() picks the source streams; mix_audio() runs
 * ffmpeg over up to 16 segments at a time, with a script from chunk_graph(), and appends each
 * result to audio.pcm; add_mixed_audio_input() offers that file to a later run, where
 * music_filter() can join it with music. The mixed file is raw 48 kHz stereo in 16 bits, so 1 ms
 * is 48 samples or 192 bytes. Every segment is brought to its exact output length, which makes the
 * size of each piece known beforehand.
 */
#include <cmath>
#include <cstdio>
#include <fstream>

#include "ffmpeg/locate.h"
#include "ffmpeg/version.h"
#include "logs/log.h"
#include "video_export/encode.h"
#include "lib/text.h"

namespace video_export {
namespace {

namespace fs = std::filesystem;

// "1.234" for 1234 ms.
std::string seconds_ms(std::uint64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return buf;
}

// Speeds a piece up by src / out: 3000 ms into 1000 ms gives c = 3, so "atempo=2," and then
// "atempo=1.500000,". An output longer than its source gets no filter, and the caller pads the
// rest with silence.
std::string tempo_piece(std::uint64_t src, std::uint64_t out) {
    if (src == out) return {};
    std::string piece;
    double c = double(src) / double(out);
    while (c >= 1.999999999) {
        piece += "atempo=2,";
        c /= 2;
    }
    if (c > 1.000001) piece += "atempo=" + fixed(c, 6) + ",";
    return piece;
}

}  // namespace

// Empty for any format but Mp4, a source without sound, or sound switched off. With three or more
// streams, 0 is used as mix, 1 as sys and 2 as mic; with fewer, only stream 0 is taken, at the mix
// volume.
std::vector<ExportAudioTrack> plan_audio_tracks(const ExportPlan& plan, const ffmpeg::Probe& source) {
    std::vector<ExportAudioTrack> tracks;
    const auto& c = source.audio_channels;
    if (plan.format != Format::Mp4 || c.empty() || plan.audio == Audio::None) return tracks;
    if (c.size() < 3) return {{{}, {}, "mix", 0, c[0], plan.mix_volume}};
    // The ready mix can stand in for both tracks only if nothing alters either: volumes within
    // 0.001 of 1, no filters, no clean mic file. Otherwise the two are taken separately and mixed
    // again.
    const bool plain = std::fabs(plan.mic_volume - 1) < 0.001f && std::fabs(plan.sys_volume - 1) < 0.001f &&
                       plan.filters.mic.empty() && plan.filters.sys.empty() && !plan.mic_clean_file;
    if (plan.audio == Audio::Mix && plain) {
        tracks.push_back({{}, {}, "mix", 0, c[0], 1.0f});
    } else if (plan.audio == Audio::Mix) {
        tracks.push_back({{}, {}, "sys", 1, c[1], plan.sys_volume});
        // chunk_graph() copies a mono mic to both channels at full level; 0.7071, one over the
        // square root of two, takes 3 dB off for that.
        tracks.push_back({{}, {}, "mic", 2, c[2], plan.mic_volume * (c[2] == 1 ? 0.70710677f : 1.0f)});
    } else if (plan.audio == Audio::Mic) {
        tracks.push_back({{}, {}, "mic", 2, c[2], plan.mic_volume});
    } else {
        tracks.push_back({{}, {}, "sys", 1, c[1], plan.sys_volume});
    }
    for (auto& t : tracks)
        if (t.label == "mic" && plan.mic_clean_file) {
            t.own_file = plan.mic_clean_file;
            t.channels = 1;
        }
    return tracks;
}

// Adds the inputs its script names to `list`; labels use the indices add_input() returns, so
// script and list belong together. Each segment becomes [a<i>], and all are joined into [aout].
std::string chunk_graph(const std::vector<ExportSegment>& chunk, const std::vector<ExportAudioTrack>& tracks,
                        const fs::path& video, ArgList& list) {
    std::string g;
    // One track at gain 1 needs no volume, mixing or limiter, so its chain is named a<i> directly.
    const bool single = tracks.size() == 1 && std::fabs(tracks[0].gain - 1) < 0.001f;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const auto& seg = chunk[i];
        const auto from = static_cast<std::uint64_t>(seg.from_ms),
                   src = static_cast<std::uint64_t>(seg.to_ms - seg.from_ms);
        const auto out = static_cast<std::uint64_t>(seg.out_ms);
        // Reading starts up to 100 ms early, and the filter drops that lead by sample count. From
        // 5000 ms it seeks to 4.900 and drops 4800 samples; from 50 ms the lead is only 50. The
        // extra 500 ms leave slack at the end.
        const std::uint64_t pre = std::min<std::uint64_t>(from, 100);
        const auto ss = seconds_ms(from - pre), t = seconds_ms(pre + src + 500);
        std::optional<std::uint64_t> source_input;
        const auto source = [&] {
            if (!source_input)
                source_input = add_input(list, {"-ss", ss, "-t", t, "-vn", "-sn", "-dn"}, ffmpeg::file_arg(video));
            return *source_input;
        };
        // 1000 ms give W = 48000 samples with fades of 480 (10 ms) at both ends. Below 20 ms each
        // fade shrinks to half the piece, so they never overlap: 10 ms give W = 480, F = 240.
        const std::uint64_t W = out * 48, F = std::min<std::uint64_t>(W / 2, 480);
        const std::string mute = seg.mute ? "volume=0," : "";
        const auto tempo = tempo_piece(src, out);
        for (std::size_t j = 0; j < tracks.size(); ++j) {
            const auto& tr = tracks[j];
            std::string label, pan;
            if (tr.rendered) {
                // A rendered track is headerless float data, so its layout must be stated ahead of
                // the input. It is cut with the video's times and so must cover the same timeline.
                const auto r = add_input(list, {"-f", "f32le", "-ar", "48000", "-ac", "2", "-ss", ss, "-t", t},
                                         ffmpeg::file_arg(*tr.rendered));
                label = std::to_string(r) + ":a:0";
            } else if (tr.own_file) {
                // Without a filter render the clean copy is read as it is, from the same stretch.
                const auto r =
                        add_input(list, {"-ss", ss, "-t", t, "-vn", "-sn", "-dn"}, ffmpeg::file_arg(*tr.own_file));
                label = std::to_string(r) + ":a:0";
                pan = "pan=stereo|c0=c0|c1=c0,";
            } else {
                label = std::to_string(source()) + ":a:" + std::to_string(tr.stream);
                if (tr.channels == 1) pan = "pan=stereo|c0=c0|c1=c0,";
            }
            const std::string gain = single ? "" : "volume=" + fixed(tr.gain, 2) + ",";
            const std::string name =
                    single ? "a" + std::to_string(i) : "a" + std::to_string(i) + "s" + std::to_string(j);
            // The lead is cut before the tempo change, while samples still count source time.
            // Padding and then trimming gives exactly W samples whether the tempo step ran short
            // or long, and the fades come last because they are placed by W.
            g += "[" + label + "]" + pan +
                 "aformat=sample_fmts=s16:sample_rates=48000:channel_layouts=stereo,atrim=start_sample=" +
                 std::to_string(pre * 48) + ",asetpts=N/SR/TB," + tempo + mute + gain +
                 "apad=whole_len=" + std::to_string(W) + ",atrim=end_sample=" + std::to_string(W) +
                 ",afade=t=in:start_sample=0:nb_samples=" + std::to_string(F) +
                 ",afade=t=out:start_sample=" + std::to_string(W - F) + ":nb_samples=" + std::to_string(F) + "[" +
                 name + "];";
        }
        if (!single) {
            for (std::size_t j = 0; j < tracks.size(); ++j)
                g += "[a" + std::to_string(i) + "s" + std::to_string(j) + "]";
            // normalize=0 adds the tracks at their set volumes instead of scaling them down, so
            // the limiter has to hold the sum under 0.95.
            g += "amix=inputs=" + std::to_string(tracks.size()) +
                 ":normalize=0,alimiter=limit=0.95:latency=1,aformat=sample_fmts=s16:sample_rates=48000:channel_"
                 "layouts=stereo,atrim=end_sample=" +
                 std::to_string(W) + "[a" + std::to_string(i) + "];";
        }
    }
    if (chunk.size() == 1) {
        g += "[a0]anull[aout]";
    } else {
        for (std::size_t i = 0; i < chunk.size(); ++i) g += "[a" + std::to_string(i) + "]";
        g += "concat=n=" + std::to_string(chunk.size()) + ":v=0:a=1[aout]";
    }
    return g;
}

Rendered<lib::Ok> mix_audio(const ExportTask& task, const ExportProgress& progress, const fs::path& ffmpeg,
                            const fs::path& work, const std::vector<ExportAudioTrack>& tracks, double start,
                            double span) {
    const auto& segments = task.plan.segments;
    // Rounds up: 40 segments give 55 / 16 = 3 chunks of 16, 16 and 8. The split bounds the inputs
    // and the script of one ffmpeg run.
    const std::size_t chunks = (segments.size() + 15) / 16;
    std::ofstream mix(work / "audio.pcm", std::ios::binary | std::ios::trunc);
    if (!mix) return lib::fail(ExportError{UserError{kVideoFolderReadOnly}});
    for (std::size_t k = 0; k < chunks; ++k) {
        const std::vector<ExportSegment> chunk(segments.begin() + k * 16,
                                               segments.begin() + std::min(segments.size(), (k + 1) * 16));
        ArgList list;
        const auto script = part_name('a', k, "txt");
        if (auto w = write_work_file(work, script, chunk_graph(chunk, tracks, task.video, list)); !w)
            return lib::fail(ExportError{UserError{w.error()}});
        const auto pcm = part_name('a', k, "pcm");
        auto args = list.args;
        const auto graph = ffmpeg::filter_script_args(ffmpeg, script);
        args.insert(args.end(), graph.begin(), graph.end());
        args.insert(args.end(), {"-map", "[aout]", "-c:a", "pcm_s16le", "-f", "s16le", "file:" + pcm});
        const auto ran = ffmpeg::run_with_progress(ffmpeg, work, args, progress, [](std::uint64_t, std::uint64_t) {});
        if (ran.kind == ffmpeg::RunResult::Kind::Failed) {
            logs::warn("выгрузка: звук не собрался: " + text::first_chars(ran.text, 600));
            return lib::fail(ExportError{UserError{ffmpeg_error_text(ran.text)}});
        }
        if (auto r = run_result(ran); !r) return r;
        // One millisecond is 48 samples x 2 channels x 2 bytes = 192. Copying never passes this
        // count, and a shortfall is filled with zeros, so the next chunk starts at its exact
        // offset.
        std::uint64_t expected = 0;
        for (const auto& seg : chunk) expected += static_cast<std::uint64_t>(seg.out_ms) * 192;
        std::ifstream in(work / pcm, std::ios::binary);
        if (!in) return lib::fail(ExportError{UserError{kFfmpegFailed}});
        char buffer[8192];
        std::uint64_t copied = 0;
        while (copied < expected && in) {
            in.read(buffer, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof buffer, expected - copied)));
            mix.write(buffer, in.gcount());
            copied += static_cast<std::uint64_t>(in.gcount());
        }
        if (!mix || in.bad()) return lib::fail(ExportError{UserError{kDiskFull}});
        if (copied < expected) {
            logs::warn("выгрузка: звука меньше на " + std::to_string(expected - copied) + " байт — тишина");
            const std::string zeros(sizeof buffer, '\0');
            for (std::uint64_t left = expected - copied; left > 0;) {
                const auto piece = std::min<std::uint64_t>(left, zeros.size());
                mix.write(zeros.data(), static_cast<std::streamsize>(piece));
                left -= piece;
            }
            if (!mix) return lib::fail(ExportError{UserError{kDiskFull}});
        }
        in.close();
        std::error_code ec;
        fs::remove(work / pcm, ec);
        // With start 10, span 30 and 3 chunks this reports 20, 30 and 40.
        progress.sink(progress_event(start + span * double(k + 1) / double(chunks)));
    }
    mix.flush();
    if (!mix) return lib::fail(ExportError{UserError{kDiskFull}});
    return lib::Ok{};
}

// Raw samples carry no header, so the options must match what mix_audio() writes. The relative
// name resolves only for an ffmpeg run inside the work folder.
std::uint64_t add_mixed_audio_input(ArgList& list) {
    return add_input(list, {"-f", "s16le", "-ar", "48000", "-ac", "2"}, "file:audio.pcm");
}

std::string music_filter(const std::vector<ExportMusicBlock>& blocks, bool voice, std::uint64_t voice_input,
                         std::uint64_t total_ms, ArgList& list) {
    const std::string fmt = "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo";
    const std::uint64_t T = total_ms * 48;
    std::string g;
    std::vector<std::string> mix;
    if (voice) {
        // A filter output can be read only once, so the voice is split: [vo0] goes into the mix,
        // and each ducking block gets its own copy, numbered from 1, as side chain. Two such
        // blocks give asplit=3.
        std::uint64_t ducked = 0;
        for (const auto& b : blocks) ducked += b.duck;
        g += "[" + std::to_string(voice_input) + ":a]" + fmt + ",asplit=" + std::to_string(ducked + 1);
        for (std::uint64_t d = 0; d <= ducked; ++d) g += "[vo" + std::to_string(d) + "]";
        g += ";";
        mix.push_back("[vo0]");
    }
    std::uint64_t duck_number = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& m = blocks[b];
        const auto M = add_input(list,
                                 {"-ss", fixed(std::max(double(m.offset_ms) / 1000, 0.0), 6), "-t",
                                  fixed(std::max(double(m.len_ms) / 1000 + 0.5, 0.0), 6), "-vn", "-sn", "-dn"},
                                 ffmpeg::file_arg(m.file.value_or(m.name)));
        // Fades are capped at the block's length, so L - Fo cannot wrap below zero. A 3000 ms
        // block has L = 144000.
        const std::uint64_t L = m.len_ms * 48, Fi = std::min(L, m.fade_in_ms * 48),
                            Fo = std::min(L, m.fade_out_ms * 48);
        std::string chain = "[" + std::to_string(M) + ":a:0]" + fmt + ",atrim=end_sample=" + std::to_string(L) +
                            ",asetpts=N/SR/TB,apad=whole_len=" + std::to_string(L) +
                            ",atrim=end_sample=" + std::to_string(L) + ",volume=" + fixed(m.volume / 100.0, 2);
        if (Fi > 0) chain += ",afade=t=in:start_sample=0:nb_samples=" + std::to_string(Fi);
        if (Fo > 0)
            chain += ",afade=t=out:start_sample=" + std::to_string(L - Fo) + ":nb_samples=" + std::to_string(Fo);
        // Comes after volume and fades, since those count from the block's own start.
        chain += ",adelay=delays=" + std::to_string(m.at_ms) + ":all=1";
        const auto B = std::to_string(b);
        if (voice && m.duck)
            g += chain + "[mu" + B + "];[mu" + B + "][vo" + std::to_string(++duck_number) +
                 "]sidechaincompress=threshold=0.03:ratio=6:attack=20:release=400[md" + B + "];";
        else
            g += chain + "[md" + B + "];";
        mix.push_back("[md" + B + "]");
    }
    for (const auto& label : mix) g += label;
    // The voice was pushed first, so duration=first ends the mix with it; without voice the
    // longest block decides. The closing pad and trim bring either to T samples.
    if (mix.size() < 2)
        g += "anull,";
    else
        g += "amix=inputs=" + std::to_string(mix.size()) + ":normalize=0:duration=" + (voice ? "first" : "longest") +
             ":dropout_transition=0,";
    g += "apad=whole_len=" + std::to_string(T) + ",atrim=end_sample=" + std::to_string(T) + "[aout]";
    return g;
}

}  // namespace video_export
