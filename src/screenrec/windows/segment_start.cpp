/*
 * Launches a capture ffmpeg and polls it until one of three things settles the attempt. Output
 * bytes hand the running child to the caller, while an exit or a spent wait yields a failure text
 * and no child. The log written by the process is read back only after an exit, so the log and the
 * output must both start fresh on each try.
 */
#include "screenrec/windows/segment_start.h"

#include <fcntl.h>

#include <system_error>
#include <thread>

#include "screenrec/windows/ffmpeg_log.h"

namespace screenrec::windows {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t file_bytes(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // An error counts as 0, so the polling loop treats an output not yet created like one still
    // empty.
    return ec ? 0 : size;
}

lib::Result<CaptureChild> spawn_logged(const fs::path& ffmpeg, const std::vector<std::string>& args,
                                       const fs::path& log, const std::string& what) {
    platform::Fd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!log_fd) return lib::fail("журнал FFmpeg" + what + ": " + std::system_category().message(errno));
    platform::ChildSpec launch;
    launch.program = ffmpeg;
    launch.args = args;
    launch.in = platform::ChildInput::Pipe;
    launch.out = platform::ChildOutput::Null;
    launch.err = platform::ChildOutput::ToFd;
    launch.err_fd = log_fd.get();
    auto started = platform::spawn_child(launch);
    if (!started) return lib::fail("не удалось запустить FFmpeg" + what + ": " + started.error());
    return CaptureChild(std::move(*started));
}

lib::Result<SegmentAttempt> start_segment(const fs::path& ffmpeg, const std::vector<std::string>& args,
                                          const fs::path& output, const fs::path& log, std::chrono::milliseconds wait,
                                          const std::string& what, const std::string& nothing_unit) {
    std::error_code ignored;
    // Bytes left by an earlier try would otherwise pass for success on the first poll.
    fs::remove(output, ignored);
    auto spawned = spawn_logged(ffmpeg, args, log, what);
    if (!spawned) return lib::fail(spawned.error());
    SegmentAttempt attempt;
    attempt.started = std::chrono::steady_clock::now();
    CaptureChild child = std::move(*spawned);
    const auto deadline = attempt.started + wait;
    for (;;) {
        // The exit is tested before the size: an ffmpeg that wrote a header and died is a failure,
        // not a recording.
        const auto ended = platform::try_wait_child(child.pid());
        if (ended && *ended) {
            child.forget();
            attempt.exited = true;
            attempt.failure = ffmpeg_log_tail(log).value_or(platform::describe(**ended));
            return attempt;
        }
        if (file_bytes(output) > 0) {
            attempt.child = std::move(child);
            return attempt;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(50ms);
    }
    child.release();
    // The cast drops the fraction, so a wait of 2500 ms is reported as 2.
    attempt.failure = "за " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                      " с ни " + nothing_unit;
    return attempt;
}

}  // namespace screenrec::windows
