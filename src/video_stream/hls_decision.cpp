/*
 * Turns a snapshot of a stream's ffmpeg into the next step for one request, and trims ffmpeg's
 * error output for its messages.
 */
#include "video_stream/hls_decision.h"

#include "ffmpeg/pipe.h"

namespace video_stream {

Decision decide(const EncoderFacts& f, std::uint32_t n) {
    if (!f.ours || f.unknown) return {Step::Restart, {}};
    if (!f.ended) {
        // With next at 5, segment 15 still waits and 16 restarts; the sum is 64-bit, so it can't
        // wrap.
        if (f.start > n || n > f.next + static_cast<std::uint64_t>(kForwardSlack))
            return {Step::Restart, "перемотка на " + std::to_string(2ULL * n) + " с"};
        return {Step::Wait, {}};
    }
    if (f.ended->success()) return n < f.start ? Decision{Step::Restart, {}} : Decision{Step::PastEnd, {}};
    // A hardware run that made no segment is retried on the CPU; only a CPU run reaches Fail that
    // way.
    if (f.gpu && f.next == f.start) return {Step::SwitchToCpu, f.summary};
    if (f.next > f.start) return {Step::Restart, "FFmpeg вышел посреди ролика — " + f.summary};
    return {Step::Fail, "FFmpeg не пережимает ролик: " + f.summary};
}

std::string stderr_summary(std::string_view tail) {
    const auto first = tail.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    tail = tail.substr(first, tail.find_last_not_of(" \t\r\n\f\v") - first + 1);
    const std::string kept = ffmpeg::last_chars(tail, 241);
    std::string out;
    for (const char c : kept) {
        if (c == '\n')
            out += " | ";
        else
            out += c;
    }
    return out;
}

}  // namespace video_stream
