/*
 * Runs ffprobe and reads its JSON into a Probe, and runs ffmpeg to learn which encoders it has and
 * whether they work. The probing calls share run_probe and read_probe and differ in whether a
 * picture is required; the parse calls enter at read_probe with an answer already in hand. Missing
 * or malformed optional fields fall back to a default, while a missing frame size or length fails
 * the whole probe. Encoder trials are slow, so their outcomes are kept in a map under a mutex, and
 * the NVENC answer in a static.
 */
#include "ffmpeg/probe.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ffmpeg/locate.h"
#include "ffmpeg/pipe.h"
#include "ffmpeg/seconds_arg.h"
#include "lib/json_in.h"
#include "lib/text.h"
#include "logs/log.h"

namespace ffmpeg {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The whole trimmed text must be a number, so "N/A" and "12s" give nothing. strtod also takes
// "inf" and "nan", which is why the callers test for a finite value.
std::optional<double> read_decimal(const std::string& raw) {
    const std::string t = text::trim(raw);
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || errno == ERANGE) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> dimension(const json& stream, const char* key) {
    const auto it = stream.find(key);
    // A negative, fractional or quoted number is not taken as a dimension.
    if (it == stream.end() || !it->is_number_unsigned()) return std::nullopt;
    const auto v = it->get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint64_t> unsigned_decimal(std::string_view t) {
    if (t.starts_with('+')) t.remove_prefix(1);
    // Nineteen digits always fit: the largest such number, 9999999999999999999, is below 2^64, so
    // the sum needs no overflow check.
    if (t.empty() || t.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// The shape of one stored pixel, width to height; 64:45 is a pixel wider than it is tall.
struct Aspect {
    std::uint64_t num = 1;
    std::uint64_t den = 1;
};

std::optional<Aspect> aspect_of(const json& stream) {
    const auto it = stream.find("sample_aspect_ratio");
    if (it == stream.end() || !it->is_string()) return std::nullopt;
    const std::string sar = it->get<std::string>();
    const auto colon = sar.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto a = unsigned_decimal(std::string_view(sar).substr(0, colon));
    const auto b = unsigned_decimal(std::string_view(sar).substr(colon + 1));
    // Equal sides need no correction, and a zero on either side would later become a division by
    // zero, so both count as no aspect.
    if (!a || !b || *a == 0 || *b == 0 || *a == *b) return std::nullopt;
    return Aspect{*a, *b};
}

// The first numeric rotation in the side data wins; the "rotate" tag, which holds text, is asked
// only when the side data has none.
std::optional<double> rotation_of(const json& stream) {
    if (const auto list = stream.find("side_data_list"); list != stream.end() && list->is_array()) {
        for (const auto& side : *list) {
            if (!side.is_object()) continue;
            const auto r = side.find("rotation");
            if (r != side.end() && r->is_number()) return r->get<double>();
        }
    }
    if (const auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
        const auto rotate = tags->find("rotate");
        if (rotate != tags->end() && rotate->is_string()) return read_decimal(rotate->get<std::string>());
    }
    return std::nullopt;
}

bool quarter_turned(const json& stream) {
    const auto r = rotation_of(stream);
    if (!r || !std::isfinite(*r)) return false;
    // The sign and half turns drop out: -90 and 270 both leave 90 and count as turned, 180 leaves
    // 0 and does not. Up to a degree of slack lets 89.5 pass.
    return std::abs(std::fmod(std::abs(*r), 180.0) - 90.0) < 1.0;
}

// Takes the length as a JSON number or as text, so it serves both the container and a stream.
// Zero, negative and non-finite lengths count as unknown; "12.3456" gives 12346.
std::optional<std::uint64_t> duration_ms(const json& holder) {
    if (!holder.is_object()) return std::nullopt;
    const auto it = holder.find("duration");
    if (it == holder.end()) return std::nullopt;
    std::optional<double> seconds;
    if (it->is_number())
        seconds = it->get<double>();
    else if (it->is_string())
        seconds = read_decimal(it->get<std::string>());
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
    const double ms = std::round(*seconds * 1000.0);
    // As a double this limit is 2^64, the first value the cast could not hold, so longer lengths
    // are capped instead of cast.
    if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

// The flag is the number 1 in the stream's disposition; a stream without a disposition is an
// ordinary one.
bool attached_picture(const json& stream) {
    const auto it = stream.find("disposition");
    if (it == stream.end() || !it->is_object()) return false;
    const auto pic = it->find("attached_pic");
    return pic != it->end() && *pic == 1;
}

// What ffprobe's answer lacked, when its error output says nothing: a file
// it reads without complaint may still have no picture or no length.
lib::Result<Probe> read_probe(const std::string& out, const std::string& err, std::uint64_t size_bytes,
                              bool picture_needed) {
    // ffprobe's own words are English and name memory addresses: they go to
    // the log, the user reads what failed.
    const auto not_understood = [&err](const char* lacking) {
        const std::string said = text::first_chars(lossy_utf8(err), 300);
        if (text::trim(said).empty()) return lib::fail(std::string("ffprobe не понял ролик: ") + lacking);
        logs::warn("ffprobe не понял ролик: " + said);
        return lib::fail(kProbeRefused);
    };
    // Unreadable JSON becomes null, which is no object, so it leaves by the same refusal as an
    // answer of the wrong shape.
    const json doc = lib::parse_json(out).value_or(nullptr);
    if (!doc.is_object()) return not_understood("ответ не прочитан");
    const auto streams = doc.find("streams");
    if (streams == doc.end() || !streams->is_array()) return not_understood("в ответе нет дорожек");
    // Points into `doc`, which must stay unchanged while `video` is in use. The first stream with
    // a real picture is kept; later ones are ignored.
    const json* video = nullptr;
    bool sound = false;
    for (const auto& s : *streams) {
        if (!s.is_object()) continue;
        const auto type = s.value("codec_type", json());
        // A song's cover is no picture that plays.
        if (type == "video" && !video && !attached_picture(s)) video = &s;
        sound = sound || type == "audio";
    }
    Probe probe;
    probe.size_bytes = size_bytes;
    if (video) {
        const auto w = dimension(*video, "width");
        const auto h = dimension(*video, "height");
        if (!w || !h || *w < 2 || *h < 2) return not_understood("у видеодорожки нет размера кадра");
        const bool turned = quarter_turned(*video);
        // A quarter turn swaps the stored sides, so 1920x1080 is shown as 1080x1920.
        const std::uint32_t shown_w = turned ? *h : *w;
        const std::uint32_t shown_h = turned ? *w : *h;
        probe.unscaled_width = shown_w;
        probe.height = shown_h;
        probe.width = shown_w;
        if (const auto sar = aspect_of(*video)) {
            // Only the width is corrected; the height stays. 720x576 with 64:45 pixels gives
            // (720*64 + 22) / 45 = 1024. Turned by a quarter, the pixel's shape turns too, so the
            // ratio is inverted: the shown width 576 gives (576*45 + 32) / 64 = 405. Adding half
            // the divisor rounds to the nearest.
            const std::uint64_t corrected = turned ? (std::uint64_t{shown_w} * sar->den + sar->num / 2) / sar->num
                                                   : (std::uint64_t{shown_w} * sar->num + sar->den / 2) / sar->den;
            // Clearing the lowest bit makes the width even, 405 becoming 404. A result below 2 is
            // dropped and the uncorrected width stays.
            const std::uint64_t even = corrected & ~std::uint64_t{1};
            if (even >= 2) probe.width = static_cast<std::uint32_t>(even);
        }
        // Kept apart from duration_ms, so a caller can still see the stream's own length when the
        // container tells another.
        probe.stream_duration_ms = duration_ms(*video);
    } else if (picture_needed || !sound) {
        return not_understood(sound ? "в файле нет видеодорожки" : "в файле нет ни видео, ни звука");
    }

    const auto format = doc.find("format");
    const auto container = format != doc.end() ? duration_ms(*format) : std::nullopt;
    if (container)
        probe.duration_ms = *container;
    else if (probe.stream_duration_ms)
        probe.duration_ms = *probe.stream_duration_ms;
    else
        return not_understood("длительность не указана");

    for (const auto& s : *streams) {
        if (!s.is_object() || s.value("codec_type", json()) != "audio") continue;
        const auto ch = s.find("channels");
        // Each audio stream adds one entry, even with an unknown channel count, so positions in
        // the list match the order of the audio streams.
        probe.audio_channels.push_back(
                ch != s.end() && ch->is_number_unsigned() ? static_cast<std::uint32_t>(ch->get<std::uint64_t>()) : 2u);
    }
    return probe;
}

lib::Result<Probe> run_probe(const fs::path& path, const std::optional<std::string>& format, bool picture_needed) {
    const auto ffprobe = ffprobe_path();
    if (!ffprobe) return lib::fail("ffprobe не найден");
    std::vector<std::string> args;
    // A given format is forced on ffprobe instead of letting it guess from the content.
    if (format) args = {"-f", *format};
    for (const char* a : {"-v", "error", "-show_entries",
                          "stream=codec_type,width,height,sample_aspect_ratio,duration,channels:"
                          "stream_disposition=attached_pic:stream_side_data=rotation:stream_tags=rotate:"
                          "format=duration",
                          "-of", "json"})
        args.emplace_back(a);
    args.push_back(file_arg(path));
    // The error output is collected because read_probe needs it for its refusal. The exit status
    // is not consulted: the answer alone decides whether the probe succeeds.
    const auto run = run_to_end(*ffprobe, args, true, true);
    if (!run) return lib::fail("ffprobe не запустился: " + run.error());
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A size that cannot be read becomes 0 and does not fail the probe.
    return read_probe(run->out, run->err, ec ? 0 : size, picture_needed);
}

}  // namespace

lib::Result<Probe> parse_probe(const std::string& out, const std::string& err, std::uint64_t size_bytes) {
    return read_probe(out, err, size_bytes, true);
}

lib::Result<Probe> parse_media(const std::string& out, const std::string& err, std::uint64_t size_bytes) {
    return read_probe(out, err, size_bytes, false);
}

lib::Result<Probe> probe_streams(const fs::path& path, const std::optional<std::string>& format) {
    return run_probe(path, format, true);
}

lib::Result<Probe> probe_media(const fs::path& path) { return run_probe(path, std::nullopt, false); }

std::optional<double> probe_duration(const fs::path& path) {
    const auto ffprobe = ffprobe_path();
    if (!ffprobe) return std::nullopt;
    const auto run = run_to_end(*ffprobe,
                                {"-v", "error", "-show_entries", "format=duration", "-of",
                                 "default=noprint_wrappers=1:nokey=1", file_arg(path)},
                                false, false);
    if (!run) return std::nullopt;
    // The answer is the bare number and a line end, which read_decimal trims away.
    const auto seconds = read_decimal(lossy_utf8(run->out));
    // Written as a negated comparison, this refuses NaN along with zero and negative lengths.
    if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds)) return std::nullopt;
    return seconds;
}

std::optional<std::vector<std::int64_t>> frame_times_ms(const fs::path& path, std::int64_t from_ms) {
    const auto ffprobe = ffprobe_path();
    if (!ffprobe) return std::nullopt;
    // A negative start is read as the beginning of the file; 1500 becomes 1.5 seconds.
    const double from = static_cast<double>(std::max<std::int64_t>(from_ms, 0)) / 1000.0;
    const auto run = run_to_end(*ffprobe,
                                {"-v", "error", "-select_streams", "v:0", "-read_intervals", seconds_arg(from) + "%",
                                 "-show_entries", "stream=start_time:packet=pts_time", "-of", "csv", file_arg(path)},
                                false, true);
    if (!run || !run->status.success()) return std::nullopt;
    // "packet,<pts>" lines as read, then "stream,<start>": a copy shifts every
    // frame back by the stream's start. "N/A" times are left out.
    std::vector<double> pts;
    std::optional<double> start;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        const auto value = read_decimal(line.substr(comma + 1));
        if (!value || !std::isfinite(*value)) continue;
        if (line.starts_with("packet,")) pts.push_back(*value);
        if (line.starts_with("stream,")) start = *value;
    }
    std::vector<std::int64_t> times;
    times.reserve(pts.size());
    // The start is known only after all lines are read, hence the second pass. With a start of 1.4
    // s, a packet at 1.44 s becomes 40; without a start the times are taken as they are.
    for (const double t : pts) times.push_back(std::llround((t - start.value_or(0.0)) * 1000.0));
    return times;
}

bool has_encoder(const fs::path& ffmpeg, const std::string& name) {
    const auto run = run_to_end(ffmpeg, {"-hide_banner", "-encoders"}, false, false);
    // The name is looked for anywhere in the listing; an ffmpeg that could not be run lists
    // nothing and gives false.
    return run && lossy_utf8(run->out).find(name) != std::string::npos;
}

bool encoder_works(const fs::path& ffmpeg, const std::vector<std::string>& encoder_args) {
    // Never destroyed: a capture probe on a detached thread may still ask
    // while the process exits.
    struct Known {
        std::mutex lock;
        std::map<std::pair<std::string, std::vector<std::string>>, bool> works;
    };
    static auto* known = new Known;
    // The arguments are part of the key because the same encoder may work with one set of options
    // and fail with another.
    const auto key = std::make_pair(ffmpeg.string(), encoder_args);
    {
        // The lock is released before the trial, so a slow encode does not hold up questions about
        // other encoders. Two threads asking the same thing at once may both run the trial; the
        // later result then overwrites the earlier.
        std::lock_guard guard(known->lock);
        if (const auto it = known->works.find(key); it != known->works.end()) return it->second;
    }
    // The picture is generated by ffmpeg itself and the result goes to the null muxer, so the
    // trial needs no input file and leaves none behind.
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-v", "error",
                                     "-f",           "lavfi",    "-i", "color=c=black:s=256x256:r=30:d=0.1",
                                     "-frames:v",    "1"};
    args.insert(args.end(), encoder_args.begin(), encoder_args.end());
    for (const char* a : {"-f", "null", "-"}) args.emplace_back(a);
    const auto run = run_to_end(ffmpeg, args, false, true);
    // An ffmpeg that could not be started counts as a failed encoder, and that answer is
    // remembered as well.
    const bool works = run && run->status.success();
    std::lock_guard guard(known->lock);
    known->works[key] = works;
    return works;
}

std::optional<std::vector<std::string>> has_nvenc() {
    // The static's initialiser runs once even when several threads arrive together; the others
    // wait for it. A "no" is kept too, so an ffmpeg installed later is not noticed until the next
    // start.
    static const std::optional<std::vector<std::string>> answer = []() -> std::optional<std::vector<std::string>> {
        const auto ffmpeg = locate();
        // The listing is checked first because it is cheaper than a trial encode.
        if (!ffmpeg || !has_encoder(*ffmpeg, "h264_nvenc")) return std::nullopt;
        std::vector<std::string> args = {"-c:v", "h264_nvenc", "-preset", "p1", "-rc",         "vbr",
                                         "-cq",  "27",         "-g",      "60", "-forced-idr", "1"};
        // The trial uses the very arguments that are returned, so the caller gets a set that has
        // just encoded a frame.
        if (!encoder_works(*ffmpeg, args)) return std::nullopt;
        return args;
    }();
    return answer;
}

}  // namespace ffmpeg
