/*
 * Answers the page's requests for a stream's playlist, its video segments and single JPEG frames.
 * scheme_handler turns away other labels and hands the path to hls_serve, which splits it into a
 * hex stream id and a file name and picks the answer by the form of that name. Segments and frames
 * look the stream up, wait for ffmpeg's result and turn it into a status: 404 past the end, 500 on
 * failure. Both share one set of failing stream ids, which decides whether a failure is logged.
 */
#include "video_stream/hls_serve.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>

#include "logs/log.h"
#include "video_stream/byte_range.h"
#include "video_stream/frame_source.h"
#include "video_stream/hls_encoder.h"
#include "video_stream/hls_playlist.h"
#include "video_stream/played_file.h"
#include "video_stream/stream_registry.h"

namespace video_stream {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";

host::VideoResponse respond(int status, std::string content_type, std::string body) {
    host::VideoResponse r;
    r.status = status;
    r.mime = std::move(content_type);
    r.body = std::move(body);
    return r;
}

host::VideoResponse respond_text(int status, std::string text) { return respond(status, kText, std::move(text)); }

// A page asks again after a failure, several times a second, and each
// decoder started anew words it its own way (addresses and all): a stream's
// failure is logged once, until it has served again.
std::mutex& g_told_lock = *new std::mutex;
// Neither the set nor its lock is ever destroyed, so a request still running while the process
// exits can use both.
auto& g_failing_streams = *new std::set<std::string>;

void warn_once(const std::string& id, const std::string& line) {
    {
        std::lock_guard lock(g_told_lock);
        // The insert fails when the id is already there. Segments and frames share the set, so a
        // failing frame also silences a later failing segment of the same stream until served()
        // removes the id.
        if (!g_failing_streams.insert(id).second) return;
    }
    logs::warn(line);
}

void served(const std::string& id) {
    std::lock_guard lock(g_told_lock);
    g_failing_streams.erase(id);
}

bool is_hex(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Tabs and printable ASCII only; scheme_handler drops a range with anything else, and the request
// is answered as if it had none.
bool range_value_usable(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

host::VideoResponse segment_bytes(std::string bytes, const std::optional<std::string>& range) {
    // Taken before the bytes are moved away or cut, since content-range needs the full length.
    const std::uint64_t length = bytes.size();
    const auto cut = range ? parse_byte_range(*range, length) : std::nullopt;
    // Without a usable range the whole segment goes out with 200 rather than an error.
    if (!cut) {
        auto r = respond(200, "video/mp2t", std::move(bytes));
        r.headers["accept-ranges"] = "bytes";
        return r;
    }
    // Both ends are inclusive, hence the + 1: first 0 and last 99 of 1000 bytes give 100 bytes and
    // "bytes 0-99/1000".
    auto r = respond(206, "video/mp2t", bytes.substr(cut->first, cut->last - cut->first + 1));
    r.headers["content-range"] =
            "bytes " + std::to_string(cut->first) + "-" + std::to_string(cut->last) + "/" + std::to_string(length);
    r.headers["accept-ranges"] = "bytes";
    return r;
}

host::VideoResponse serve_segment(const std::string& id, std::uint32_t n, const std::optional<std::string>& range) {
    const auto stream = find_stream(id);
    if (!stream) return respond_text(404, "поток закрыт");
    // A stream opened for frames has no folder for segments.
    if (stream->dir.empty()) return respond_text(404, "нет такого");
    // Checked before waiting, because a wait can restart the stream's ffmpeg at the segment asked
    // for.
    if (n >= stream->segments) return respond_text(404, "за концом ролика");
    auto outcome = wait_for_segment(id, *stream, n);
    if (auto* bytes = std::get_if<std::string>(&outcome)) {
        served(id);
        return segment_bytes(std::move(*bytes), range);
    }
    // Still possible after the check above: the segment count comes from the duration, and ffmpeg
    // can end cleanly before reaching it.
    if (std::holds_alternative<PastEnd>(outcome)) return respond_text(404, "за концом ролика");
    const auto& text = std::get<SegmentFailure>(outcome).text;
    warn_once(id, "поток для просмотра: кусок " + std::to_string(n) + " не собрался — " + text);
    doubt_played(stream->source);
    return respond_text(500, text);
}

// Decimal digits only, within 32 bits.
bool parse_number(std::string_view digits, std::uint32_t& n) {
    if (digits.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value can't wrap however long the input;
        // 4294967295 passes and 4294967296 is refused.
        if (v > UINT32_MAX) return false;
    }
    n = static_cast<std::uint32_t>(v);
    return true;
}

// "f<N>.jpg": frame N at 30 per second.
bool parse_frame_name(std::string_view file, std::uint32_t& n) {
    // Six characters is "f", one digit and ".jpg"; in "f12.jpg" the 7 - 5 = 2 characters after the
    // "f" are the number.
    if (!file.starts_with('f') || !file.ends_with(".jpg") || file.size() < 6) return false;
    return parse_number(file.substr(1, file.size() - 5), n);
}

// "h<H>/f<N>.jpg": frame N at most H pixels high, as the page shows it.
bool parse_sized_frame_name(std::string_view file, std::uint32_t& height, std::uint32_t& n) {
    const auto slash = file.find('/');
    if (!file.starts_with('h') || slash == std::string_view::npos) return false;
    // "h720/f30.jpg" has its slash at 4, so three digits give 720 and the rest gives frame 30.
    // Height 0 is refused because it stands for the stream's own height, which a plain frame name
    // asks for.
    return parse_number(file.substr(1, slash - 1), height) && height > 0 && parse_frame_name(file.substr(slash + 1), n);
}

host::VideoResponse serve_frame(const std::string& id, std::uint32_t n, std::uint32_t height) {
    const auto stream = find_stream(id);
    if (!stream) return respond_text(404, "поток закрыт");
    if (n >= frame_count(*stream)) return respond_text(404, "за концом ролика");
    // Gone: the page's player stops and says why, rather than asking again.
    if (const auto played = still_played(stream->source); !played) return respond_text(410, played.error());
    auto outcome = wait_for_frame(id, *stream, n, height);
    if (auto* bytes = std::get_if<std::string>(&outcome)) {
        served(id);
        return respond(200, "image/jpeg", std::move(*bytes));
    }
    if (std::holds_alternative<PastEnd>(outcome)) return respond_text(404, "за концом ролика");
    const auto& text = std::get<SegmentFailure>(outcome).text;
    warn_once(id, "кадры для просмотра: кадр " + std::to_string(n) + " не собрался — " + text);
    // A read error changes no stamp: the file is read again by the next ask.
    doubt_played(stream->source);
    return respond_text(500, text);
}

}  // namespace

host::VideoResponse scheme_handler(const host::VideoRequest& request) {
    if (request.label != "main") return respond(403, {}, {});
    std::optional<std::string> range;
    // Left empty, the range makes segment_bytes send the whole segment.
    if (!request.range.empty() && range_value_usable(request.range)) range = request.range;
    return hls_serve(request.path.empty() ? "/" : request.path, range);
}

host::VideoResponse hls_serve(std::string_view path, const std::optional<std::string>& range) {
    while (path.starts_with('/')) path.remove_prefix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return respond_text(404, "нет такого");
    const std::string id(path.substr(0, slash));
    const auto file = path.substr(slash + 1);
    std::uint32_t n = 0;
    std::uint32_t height = 0;
    // Has to come before the slash check below, which would refuse every sized frame name.
    if (is_hex(id) && parse_sized_frame_name(file, height, n)) return serve_frame(id, n, height);
    if (!is_hex(id) || file.find('/') != std::string_view::npos) return respond_text(404, "нет такого");
    if (file == "index.m3u8") {
        const auto stream = find_stream(id);
        if (!stream) return respond_text(404, "поток закрыт");
        return respond(200, "application/vnd.apple.mpegurl", vod_playlist(stream->segments, stream->duration));
    }
    // Passes 0 rather than `height`, the value for the stream's own height.
    if (parse_frame_name(file, n)) return serve_frame(id, n, 0);
    if (!parse_segment_name(file, n)) return respond_text(404, "нет такого");
    return serve_segment(id, n, range);
}

}  // namespace video_stream
