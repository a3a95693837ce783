#include "screenrec/stop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "ffmpeg/runner.h"
#include "logs/log.h"
#include "platform/process.h"
#include "screenrec/windows/child_wait.h"
#include "screenrec/work_files.h"
#include "storage/fsutil.h"

namespace screenrec {
using namespace std::chrono_literals;
namespace {

// A capture short of CPU can be seconds behind the stop, and what it has not
// taken when it reads "q" is lost while the sound ran on. Once it runs again
// its next frame fills the gap, so it is given a little time to get there.
// Frames keep the times they were taken at, so how far the picture reaches
// is the last written frame's time and the frame time it stands for, not a
// count of frames.
void wait_until_covered(const std::filesystem::path& progress, std::int64_t covered_ms) {
    constexpr std::uint64_t kFrameUs = 1'000'000 / kCaptureFps;
    const std::uint64_t wanted_us = static_cast<std::uint64_t>(std::max<std::int64_t>(covered_ms, 0)) * 1000;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto report = last_progress(progress);
            report && (report->written_us + kFrameUs >= wanted_us || report->ended))
            return;
        std::this_thread::sleep_for(20ms);
    }
    logs::info("запись экрана: картинка не догнала остановку за 3 с");
}

}  // namespace

std::optional<ProgressReport> last_progress(const std::filesystem::path& progress) {
    const auto opened = fsutil::open_work_file(progress);
    if (!opened) return std::nullopt;
    const platform::Fd fd(*opened);
    // A report is a dozen short lines: the tail holds the last whole one.
    constexpr off_t kTail = 1024;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    char bytes[kTail];
    const ssize_t got = ::pread(fd.get(), bytes, sizeof bytes, std::max<off_t>(0, st.st_size - kTail));
    if (got < 0) return std::nullopt;
    const std::string tail = "\n" + std::string(bytes, static_cast<std::size_t>(got));
    constexpr std::string_view kKey = "\nout_time_us=";
    const auto at = tail.rfind(kKey);
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + kKey.size();
    // "N/A" before the first packet is written: nothing yet. A value still
    // being written reads short, which only waits longer.
    const auto written = ffmpeg::progress_value(std::string_view(tail).substr(from, tail.find('\n', from) - from));
    return ProgressReport{written.value_or(0), tail.find("\nprogress=end", from) != std::string::npos};
}

void quit_process(windows::CaptureChild& child, const std::filesystem::path& log, const char* warning) {
    auto& running = child.get();
    if (running.in) {
        // A process that already ended has closed its input: the write fails quietly.
        (void)platform::write_all(running.in, "q\n", 2);
        running.in.reset();
    }
    if (child.pid() != 0) {
        if (!windows::wait_exit(running, std::chrono::seconds(10))) logs::warn(warning);
        child.forget();
    }
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
}

void send_quit(CaptureProcess process, std::optional<std::int64_t> covered_ms) {
    if (covered_ms && !process.progress.empty()) wait_until_covered(process.progress, *covered_ms);
    quit_process(process.child, process.log, "запись экрана: FFmpeg не закрылся сам — остановлен");
    if (!process.progress.empty()) remove_quietly(process.progress);
}

}  // namespace screenrec
