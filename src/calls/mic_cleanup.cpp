/*
 * Runs ffmpeg over a microphone track as a child process and waits for it with a deadline.
 * clean_mic_track times and logs the run; run_ffmpeg starts the child, collects its error output
 * on a second thread and polls for the exit. Every way out after the start joins that thread, and
 * each failing one also removes the partial output.
 */
#include "calls/mic_cleanup.h"

#include <chrono>
#include <string>
#include <thread>

#include "ffmpeg/locate.h"
#include "lib/text.h"
#include "logs/log.h"
#include "platform/process.h"
#include "live_filters/rnnoise_model.h"

namespace calls {
namespace {

using Clock = std::chrono::steady_clock;

// The model has no folder in its name, so ffmpeg finds it only through the working directory set
// in run_ffmpeg. aeval turns NaN samples into silence before speechnorm, whose gain they could
// spoil. The limiter's own level correction is off, so peaks are held at 0.79 and not raised
// again.
constexpr const char* kFilter =
        "arnndn=m=std.rnnn,aeval=exprs='if(isnan(val(0)),0,val(0))',speechnorm=e=12.5:r=0.0001:l=1,"
        "alimiter=limit=0.79:level=false";

// Reads until the end of the pipe; a read error ends it too, with the text so far.
std::string read_all(platform::Fd& fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = platform::read_some(fd, buffer, sizeof buffer);
        if (!got || *got == 0) return text;
        text.append(buffer, *got);
    }
}

// The last line that is not blank, at most 200 characters.
std::optional<std::string> last_line(const std::string& text) {
    std::optional<std::string> last;
    std::size_t from = 0;
    // After a trailing newline `from` equals the size; substr then gives an empty string and the
    // loop ends. "a\nb\n" gives "b".
    while (from <= text.size()) {
        const auto end = text.find('\n', from);
        const auto line = text::trim(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (!line.empty()) last = text::first_chars(line, 200);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return last;
}

lib::Status run_ffmpeg(const std::filesystem::path& input, const std::filesystem::path& output) {
    auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return lib::fail("FFmpeg: " + ffmpeg.error());
    auto model = live_filters::rnnoise_model_path();
    if (!model) return lib::fail(model.error());

    platform::ChildSpec launch;
    launch.program = *ffmpeg;
    launch.cwd = *model;
    launch.err = platform::ChildOutput::Pipe;
    launch.args = {"-y",
                   "-hide_banner",
                   "-loglevel",
                   "error",
                   "-i",
                   ffmpeg::file_arg(input),
                   "-af",
                   kFilter,
                   "-ar",
                   "16000",
                   "-ac",
                   "1",
                   "-c:a",
                   "pcm_s16le",
                   "-f",
                   "wav",
                   ffmpeg::file_arg(output)};
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail("FFmpeg не запустился: " + child.error());

    std::string errors;
    // The pipe has to be drained while ffmpeg runs: once full it would block ffmpeg until the
    // deadline. `errors` belongs to this thread until join, so it is read only afterwards.
    std::thread reader([&errors, fd = std::move(child->err)]() mutable { errors = read_all(fd); });
    std::error_code ec;
    const auto size = std::filesystem::file_size(input, ec);
    const auto limit = std::chrono::seconds(cleanup_time_limit(ec ? std::nullopt : std::optional(size)));
    const auto polling = Clock::now();
    for (;;) {
        auto status = platform::try_wait_child(child->pid);
        if (!status) {
            // Kill, wait, join, in this order: the reader ends when the child's side of the pipe
            // closes, and joining a reader of a live child could hang. Leaving without join would
            // terminate the program.
            platform::kill_child(child->pid);
            (void)platform::wait_child(child->pid);
            reader.join();
            std::filesystem::remove(output, ec);
            return lib::fail("FFmpeg: " + status.error());
        }
        if (*status) {
            reader.join();
            if ((*status)->success()) return {};
            std::filesystem::remove(output, ec);
            // ffmpeg's last error line usually names the cause; the exit status stands in when it
            // printed nothing.
            return lib::fail(last_line(errors).value_or("FFmpeg завершился: " + platform::describe(**status)));
        }
        // Checked after the exit status, so a child that has finished by this poll is not reported
        // as late.
        if (Clock::now() - polling > limit) {
            platform::kill_child(child->pid);
            (void)platform::wait_child(child->pid);
            reader.join();
            std::filesystem::remove(output, ec);
            return lib::fail("FFmpeg не уложился в " + std::to_string(limit.count()) + " с");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

// Whole division: 19200000 bytes give 60 + 60 = 120 s, and anything under 320000 bytes gives just
// the minute.
std::uint64_t cleanup_time_limit(std::optional<std::uintmax_t> input_bytes) {
    return (input_bytes ? *input_bytes / 320000 : 0) + 60;
}

// A failure is logged and returned as well; going on with the raw track is left to the caller.
lib::Status clean_mic_track(const std::filesystem::path& input, const std::filesystem::path& output) {
    const auto started = Clock::now();
    auto done = run_ffmpeg(input, output);
    if (done) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        logs::info("созвон: шум микрофона убран (" + std::to_string(ms) + " мс)");
    } else {
        logs::warn("созвон: шумодав не сработал (" + done.error() + ") — свожу сырой микрофон");
    }
    return done;
}

}  // namespace calls
