/*
 * Drives one child process from the caller's thread with two helper threads: one drains the error
 * pipe into a string, the other parses the progress pipe and queues counters. The caller's loop
 * takes those counters with a short deadline, so between reports it still looks at the cancel
 * flag, the silence limit and the hold. Both threads borrow locals of the run and are therefore
 * joined before it returns, after the child has been waited for. The outcome is chosen last:
 * cancellation ranks above silence, and silence above the exit status.
 */
#include "ffmpeg/runner.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ffmpeg/pausable.h"
#include "ffmpeg/pipe.h"
#include "ffmpeg/silence.h"
#include "lib/text.h"
#include "platform/process.h"

namespace ffmpeg {
namespace {

using namespace std::chrono_literals;
constexpr auto kRunnerTick = 250ms;

// Running values, not increments: one object serves the whole stream, so a block with a missing or
// unreadable value repeats the previous one.
struct Counters {
    std::uint64_t frames = 0;
    std::uint64_t out_time_us = 0;
};

// The progress reader's reports, with a deadline on the receiving side.
class Reports {
public:
    // False means the receiver has left; the reader passes that on as its line callback's result.
    bool send(Counters c) {
        {
            std::lock_guard lock(lock_);
            if (receiver_gone_) return false;
            items_.push_back(c);
        }
        wake_.notify_one();
        return true;
    }
    void close() {
        {
            std::lock_guard lock(lock_);
            closed_ = true;
        }
        wake_.notify_one();
    }
    // Needs no wake-up: the caller is the receiver itself, the one thread that waits here.
    void drop_receiver() {
        std::lock_guard lock(lock_);
        receiver_gone_ = true;
    }
    enum class Got { Item, Timeout, Closed };
    Got recv_until(std::chrono::steady_clock::time_point deadline, Counters& out) {
        std::unique_lock lock(lock_);
        wake_.wait_until(lock, deadline, [this] { return closed_ || !items_.empty(); });
        // Looked at before `closed_`, so reports queued ahead of close() are still delivered and
        // Closed comes only once the queue is empty.
        if (!items_.empty()) {
            out = items_.front();
            items_.pop_front();
            return Got::Item;
        }
        return closed_ ? Got::Closed : Got::Timeout;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Counters> items_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

void read_progress(platform::Fd pipe, Reports& reports) {
    Counters c;
    read_lines(pipe, [&](std::string_view line) {
        if (!text::is_valid_utf8(line)) return false;
        if (line.starts_with("frame=")) {
            if (const auto v = progress_value(line.substr(6))) c.frames = *v;
        } else if (line.starts_with("out_time_us=")) {
            if (const auto v = progress_value(line.substr(12))) c.out_time_us = *v;
        } else if (line.starts_with("progress=")) {
            // ffmpeg ends each block of values with this key, so one report goes out per block:
            // frame=120, out_time_us=4000000, progress=continue sends {120, 4000000}.
            return reports.send(c);
        }
        return true;
    });
    pipe.reset();
    // Ends the caller's loop; without it the loop would go on timing out until the silence limit.
    reports.close();
}

}  // namespace

std::optional<std::uint64_t> progress_value(std::string_view raw) {
    const std::string t = text::trim(raw);
    std::string_view v = t;
    if (v.starts_with('+')) v.remove_prefix(1);
    // A blank value or a lone "+" is no value, not zero.
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char ch : v) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(ch - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap unnoticed. After
        // 1844674407370955161 a last digit 5 still fits (the maximum itself), while 6 lowers the
        // quotient to ...160 and is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

bool wait_while_held(const RunControl& control) {
    const auto cancelled = [&control] { return control.cancel && control.cancel->load(); };
    if (cancelled()) return false;
    // The reason last told to the sink; while it is empty no Paused was sent, so no Resumed is
    // due.
    std::optional<std::string> shown;
    for (;;) {
        auto reason = control.hold();
        if (!reason) {
            if (shown) control.sink({RunEvent::Kind::Resumed, 0, {}});
            return true;
        }
        if (!shown || *shown != *reason) {
            control.sink({RunEvent::Kind::Paused, 0, *reason});
            shown = reason;
        }
        std::this_thread::sleep_for(kRunnerTick);
        if (cancelled()) return false;
    }
}

RunResult run_with_progress(const std::filesystem::path& ffmpeg, const std::filesystem::path& cwd,
                            const std::vector<std::string>& args, const RunControl& control,
                            const ProgressFn& progress) {
    const auto cancelled = [&control] { return control.cancel && control.cancel->load(); };

    // Wait before the start while a hold lasts; nothing runs to be held yet.
    if (!wait_while_held(control)) return {RunResult::Kind::Stopped, {}, {}};

    platform::ChildSpec launch;
    launch.program = ffmpeg;
    // Progress takes over standard output, so the caller's arguments must not send media there.
    // Standard error carries errors alone and feeds the failure text.
    launch.args = {"-hide_banner", "-nostdin", "-v", "error", "-y", "-progress", "pipe:1", "-nostats"};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    if (!cwd.empty()) launch.cwd = cwd;
    launch.out = platform::ChildOutput::Pipe;
    launch.err = platform::ChildOutput::Pipe;
    launch.below_normal = true;
    auto child = platform::spawn_child(launch);
    if (!child) {
        return {RunResult::Kind::SpawnFailed,
                "Не найден FFmpeg — без него выгрузка не работает. (" + child.error() + ")",
                {}};
    }
    const std::uint32_t pid = child->pid;
    control.on_child(pid);

    std::string err_bytes;
    // Drained on its own thread because a full pipe would block the child in its write and stop
    // the progress too.
    std::thread err_reader(
            [&err_bytes, pipe = std::move(child->err)]() mutable { err_bytes = drain_pipe(std::move(pipe)); });
    Reports reports;
    std::thread progress_reader(
            [&reports, pipe = std::move(child->out)]() mutable { read_progress(std::move(pipe), reports); });

    bool left_cancelled = false;
    bool silent = false;
    std::optional<std::string> held;
    // A held child is silent by our will: only time running counts.
    auto last_heard = std::chrono::steady_clock::now();
    for (;;) {
        Counters c;
        const auto got = reports.recv_until(std::chrono::steady_clock::now() + kRunnerTick, c);
        // `held` is still set in the pass that releases the child, so the silence count starts
        // anew from the release.
        if (got == Reports::Got::Item || held) last_heard = std::chrono::steady_clock::now();
        if (got == Reports::Got::Item) progress(c.frames, c.out_time_us);
        if (got == Reports::Got::Closed) break;
        if (cancelled()) {
            platform::kill_child(pid);
            left_cancelled = true;
            break;
        }
        if (std::chrono::steady_clock::now() - last_heard >= silence_limit()) {
            platform::kill_child(pid);
            silent = true;
            break;
        }
        auto reason = control.hold();
        // Suspends only on entering a hold; a changed reason is just told to the sink, so one
        // release undoes it.
        if (reason && !held) {
            (void)suspend_process(pid, true);
            control.sink({RunEvent::Kind::Paused, 0, *reason});
        } else if (reason && *reason != *held) {
            control.sink({RunEvent::Kind::Paused, 0, *reason});
        } else if (!reason && held) {
            (void)suspend_process(pid, false);
            control.sink({RunEvent::Kind::Resumed, 0, {}});
        }
        held = std::move(reason);
    }
    reports.drop_receiver();
    // A stopped child never exits: release it before waiting (no Resumed is
    // told, the run is over).
    if (held) (void)suspend_process(pid, false);

    const auto status = platform::wait_child(pid);
    // Told after the wait, because from then on the system may give the same id to another
    // process.
    control.on_child(0);
    progress_reader.join();
    err_reader.join();

    // The flag is read again, so a cancel that arrives after the loop has ended still gives
    // Stopped, even when the child succeeded.
    if (left_cancelled || cancelled()) return {RunResult::Kind::Stopped, {}, {}};
    if (silent) return {RunResult::Kind::Failed, silence_error(), {}};
    if (!status) return {RunResult::Kind::Failed, status.error(), {}};
    if (status->success()) return {RunResult::Kind::Done, {}, {}};
    const std::string err_text = text::is_valid_utf8(err_bytes) ? err_bytes : std::string();
    std::string tail = text::trim(last_chars(err_text, 2000));
    // Braced initialisers are evaluated left to right, so the message copies `tail` before the
    // move takes it.
    return {RunResult::Kind::Failed, platform::describe(*status) + ": " + tail, std::move(tail)};
}

}  // namespace ffmpeg
