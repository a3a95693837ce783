/*
 * Drives ffmpeg::run_with_progress with the installed ffmpeg or with small shell scripts, and
 * checks the result, the events and the progress it reports. A run is steered through its
 * RunControl: hold is asked repeatedly and a text in its answer pauses the child, cancel ends the
 * run, and sink hears of each change. The call blocks until the run is over, so tests that act in
 * the middle of it do so from a watcher thread. Seen collects both kinds of report behind a mutex,
 * since that thread polls while the run is adding to them.
 */
#include "ffmpeg/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ffmpeg::RunEvent;
using ffmpeg::RunResult;
using testsupport::TempEnvTest;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";

// What one run told its caller, safe to read from the test's helper threads.
struct Seen {
    std::mutex lock;
    std::vector<std::string> events;  // "paused:<reason>", "resumed"
    // The frame number and the output time in microseconds, one pair for each report.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

    // The callbacks made here and in on_progress hold a pointer to this object, so it must stay in
    // place and outlive the run.
    ffmpeg::RunControl control(std::function<std::optional<std::string>()> hold) {
        ffmpeg::RunControl c;
        c.hold = std::move(hold);
        c.sink = [this](const RunEvent& e) {
            std::lock_guard g(lock);
            events.push_back(e.kind == RunEvent::Kind::Paused ? "paused:" + e.reason : "resumed");
        };
        return c;
    }
    ffmpeg::ProgressFn on_progress() {
        return [this](std::uint64_t f, std::uint64_t t) {
            std::lock_guard g(lock);
            progress.emplace_back(f, t);
        };
    }
    // Takes the lock because watchers call it during a run. The lists themselves are read directly
    // only after the run has returned.
    std::size_t progress_count() {
        std::lock_guard g(lock);
        return progress.size();
    }
};

// A few seconds of real-time work that reports progress all along.
const std::vector<std::string> kSlowEncode = {"-re", "-f", "lavfi", "-i", "sine=duration=4", "-f", "null", "-"};

class Runner : public TempEnvTest {
protected:
    // Each call writes bin/ffmpeg anew, so a script made earlier must have finished. The name also
    // lets children_named("ffmpeg") find the script.
    fs::path fake(const std::string& body) { return testsupport::write_script(env.root() / "bin", "ffmpeg", body); }

    // Gives up at the limit, so a condition that never comes true fails an expectation instead of
    // hanging the test. The watchers ignore the answer and therefore look at the state again
    // before they use it.
    template <class Pred>
    static bool wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(20ms);
        }
        // One last look, for a condition that came true during the final sleep.
        return pred();
    }
};

TEST_F(Runner, CancelledBeforeStartStartsNothing) {
    Seen seen;
    auto control = seen.control([] { return std::nullopt; });
    control.cancel->store(true);
    // The program does not exist, so any attempt to start it would give SpawnFailed. Stopped
    // proves that none was made.
    const auto r = ffmpeg::run_with_progress(env.root() / "no-such-ffmpeg", {}, {}, control, seen.on_progress());
    EXPECT_EQ(r.kind, RunResult::Kind::Stopped);
}

TEST_F(Runner, HoldBeforeStartTellsEachNewReasonThenRuns) {
    Seen seen;
    std::vector<std::optional<std::string>> answers = {"A", "A", "B", std::nullopt};
    std::size_t asked = 0;
    auto control = seen.control(
            [&]() -> std::optional<std::string> { return asked < answers.size() ? answers[asked++] : std::nullopt; });
    const auto r = ffmpeg::run_with_progress(kFfmpeg, {}, {"-f", "lavfi", "-i", "sine=duration=0.2", "-f", "null", "-"},
                                             control, seen.on_progress());
    EXPECT_EQ(r.kind, RunResult::Kind::Done) << r.text;
    // Four answers make three events: the second "A" is the same reason and is not told again, and
    // a single "resumed" ends the pause for both.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"paused:A", "paused:B", "resumed"}));
    ASSERT_FALSE(seen.progress.empty());
    // 0.2 s of sound is 200000 microseconds; the last report has to come close to that.
    EXPECT_GT(seen.progress.back().second, 150'000u);
}

TEST_F(Runner, HoldStopsTheChildAndReleaseLetsItFinish) {
    Seen seen;
    std::atomic<bool> hold{false};
    std::atomic<int> holds_asked{0};
    auto control = seen.control([&]() -> std::optional<std::string> {
        ++holds_asked;
        return hold.load() ? std::optional<std::string>("запись") : std::nullopt;
    });
    std::optional<char> state_held, state_released;
    std::thread watcher([&] {
        // Waiting for the first report makes sure the child is running, so the hold stops a live
        // process and not the start.
        wait_for([&] { return seen.progress_count() > 0; });
        hold.store(true);
        std::vector<std::uint32_t> kids;
        wait_for([&] {
            kids = testsupport::children_named("ffmpeg");
            return kids.size() == 1 && testsupport::process_state(kids[0]) == 'T';
        });
        if (kids.size() == 1) state_held = testsupport::process_state(kids[0]);
        const auto progress_at_hold = seen.progress_count();
        std::this_thread::sleep_for(700ms);  // the same reason again and again: nothing more happens
        // One report may already have been in the pipe when the child was stopped. Beyond that a
        // stopped child writes nothing.
        EXPECT_LE(seen.progress_count(), progress_at_hold + 1);
        hold.store(false);
        wait_for([&] { return kids.size() == 1 && testsupport::process_state(kids[0]) != 'T'; });
        if (kids.size() == 1) state_released = testsupport::process_state(kids[0]);
    });
    const auto r = ffmpeg::run_with_progress(kFfmpeg, {}, kSlowEncode, control, seen.on_progress());
    // The two states are written by the watcher without a lock, so they may be read only after the
    // join.
    watcher.join();
    EXPECT_EQ(r.kind, RunResult::Kind::Done) << r.text;
    EXPECT_EQ(state_held, 'T');
    EXPECT_NE(state_released, 'T');
    EXPECT_EQ(seen.events, (std::vector<std::string>{"paused:запись", "resumed"}));
}

TEST_F(Runner, CancelWhileHeldKillsTheChildWithoutResumed) {
    Seen seen;
    std::atomic<bool> hold{false};
    auto control = seen.control([&]() -> std::optional<std::string> {
        return hold.load() ? std::optional<std::string>("пауза") : std::nullopt;
    });
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread watcher([&] {
        wait_for([&] { return seen.progress_count() > 0; });
        hold.store(true);
        wait_for([&] {
            const auto kids = testsupport::children_named("ffmpeg");
            return kids.size() == 1 && testsupport::process_state(kids[0]) == 'T';
        });
        // Taken before the flag is set, so the measured time covers the whole way from the cancel
        // to the return.
        cancelled_at = std::chrono::steady_clock::now();
        control.cancel->store(true);
    });
    const auto r = ffmpeg::run_with_progress(kFfmpeg, {}, kSlowEncode, control, seen.on_progress());
    const auto returned_at = std::chrono::steady_clock::now();
    watcher.join();
    EXPECT_EQ(r.kind, RunResult::Kind::Stopped);
    // Ended by the cancel, not by the encode running its course.
    EXPECT_LT(returned_at - cancelled_at, 3s);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"paused:пауза"}));
    // The child is gone by the time the call returns, and not left stopped in the background.
    EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());
}

// A child held when its progress stream ends would never exit; the runner
// releases it before waiting. The stream is written by a process of another
// group, which the hold does not stop, so it ends while the child is held.
// That process writes only once the child has let go of the stream: a child
// held while it still had it would keep the stream open, and stay held.
TEST_F(Runner, ChildHeldWhenProgressEndsIsReleasedBeforeTheWait) {
    const fs::path let_go = env.root() / "child-holds-the-stream";
    testsupport::write_text(let_go, "");
    const std::string flag = "'" + let_go.string() + "'";
    // The helper keeps the stream open and waits for the flag file to go. The script closes its
    // own end, removes the file and sleeps for 0.6 s. The helper then writes one report, which
    // starts the hold, and ends 0.3 s later, closing the stream while the script is still stopped.
    const fs::path tool =
            fake("setsid sh -c 'while [ -e \"$1\" ]; do sleep 0.01; done; echo progress=continue; "
                 "sleep 0.3' sh " +
                 flag + " & exec 1>&-; rm " + flag + "; sleep 0.6; exit 0");
    Seen seen;
    // Once there is progress this answer never lets go, so only the runner itself can release the
    // child.
    auto control = seen.control([&]() -> std::optional<std::string> {
        return seen.progress_count() > 0 ? std::optional<std::string>("держим") : std::nullopt;
    });
    const auto started = std::chrono::steady_clock::now();
    const auto r = ffmpeg::run_with_progress(tool, {}, {}, control, seen.on_progress());
    EXPECT_EQ(r.kind, RunResult::Kind::Done) << r.text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST_F(Runner, ProgressLinesKeepTheLastReadableValues) {
    // Each "progress=" line closes a block and causes a report. The first gives {3, 1000}, with
    // out_time_ms left aside. In the second " +7 \r" reads as 7, and "N/A" keeps the 1000. In the
    // third neither "-1" nor the empty time can be read, so {7, 1000} is reported again.
    const fs::path tool =
            fake("printf 'frame=3\\nout_time_us=1000\\nout_time_ms=99999999\\nprogress=continue\\n'\n"
                 "printf 'frame= +7 \\r\\nout_time_us=N/A\\nspeed=1x\\nprogress=continue\\n'\n"
                 "printf 'frame=-1\\nout_time_us=\\nprogress=end\\n'");
    Seen seen;
    const auto r =
            ffmpeg::run_with_progress(tool, {}, {}, seen.control([] { return std::nullopt; }), seen.on_progress());
    EXPECT_EQ(r.kind, RunResult::Kind::Done) << r.text;
    using P = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(seen.progress, (std::vector<P>{{3, 1000}, {7, 1000}, {7, 1000}}));
}

TEST_F(Runner, CommandLineStartsWithTheFixedOptions) {
    const fs::path args_file = env.root() / "args.txt";
    // One line for each argument, so a path with a space in it can be seen to arrive whole.
    const fs::path tool = fake("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args_file.string() +
                               "'; done; pwd > '" + (env.root() / "cwd.txt").string() + "'");
    fs::create_directories(env.root() / "work dir");
    Seen seen;
    const auto r = ffmpeg::run_with_progress(tool, env.root() / "work dir", {"-i", "file:/x y.mp4", "out.mp4"},
                                             seen.control([] { return std::nullopt; }), seen.on_progress());
    EXPECT_EQ(r.kind, RunResult::Kind::Done);
    // The caller's arguments come after the fixed ones. "-progress pipe:1" sends the reports to
    // standard output, where the runner reads them, and "-nostats" keeps the running status line
    // out of the error text.
    EXPECT_EQ(testsupport::read_text(args_file),
              "-hide_banner\n-nostdin\n-v\nerror\n-y\n-progress\npipe:1\n-nostats\n-i\nfile:/x y.mp4\nout.mp4\n");
    EXPECT_EQ(testsupport::read_text(env.root() / "cwd.txt"), (env.root() / "work dir").string() + "\n");
}

TEST_F(Runner, FailureCarriesTheExitAndTheLast2000Characters) {
    // 5000 characters: 3000 'a' then 2000 'b', then blanks that are trimmed.
    const fs::path tool =
            fake("printf 'a%.0s' $(seq 3000) >&2; printf 'ж%.0s' $(seq 1998) >&2; printf ' \\n' >&2; exit 3");
    Seen seen;
    const auto r =
            ffmpeg::run_with_progress(tool, {}, {}, seen.control([] { return std::nullopt; }), seen.on_progress());
    ASSERT_EQ(r.kind, RunResult::Kind::Failed);
    std::string tail;
    // The last 2000 characters are 1998 letters, a blank and a newline, and the trimming comes
    // after the cut. Trimming first would let two "a" in at the front. The letter takes two bytes
    // in UTF-8, so counting bytes would keep only about half of them.
    for (int i = 0; i < 1998; ++i) tail += "ж";
    EXPECT_EQ(r.text, "exit code: 3: " + tail);

    // The shell kills itself, so the text has to name the signal where an exit code stood before.
    const fs::path crashing = fake("echo 'разбилось' >&2; kill -SEGV $$");
    const auto c =
            ffmpeg::run_with_progress(crashing, {}, {}, seen.control([] { return std::nullopt; }), seen.on_progress());
    ASSERT_EQ(c.kind, RunResult::Kind::Failed);
    EXPECT_EQ(c.text, "signal: 11 (SIGSEGV): разбилось");
}

TEST_F(Runner, SilentChildIsEndedButTimeHeldIsNotSilence) {
    {
        const testsupport::ShortSilenceLimit limit(1000ms);
        Seen seen;
        const auto started = std::chrono::steady_clock::now();
        // The script reports once and then sleeps for 30 s, so a return within 5 s can only come
        // from the limit.
        const auto r = ffmpeg::run_with_progress(fake("echo progress=continue; sleep 30"), {}, {},
                                                 seen.control([] { return std::nullopt; }), seen.on_progress());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        ASSERT_EQ(r.kind, RunResult::Kind::Failed);
        EXPECT_EQ(r.text, "ffmpeg не выдал ничего за 1 с и остановлен");
        EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());
    }

    // Held longer than the limit after its first report, then let go: it
    // runs to its end. The limit leaves a child starved by a busy machine
    // time to report again once let go.
    const testsupport::ShortSilenceLimit limit(2000ms);
    // Six reports, 0.2 s apart. The hold below lasts 2.5 s against a limit of 2 s, so counting
    // held time as silence would end the run early.
    const fs::path steady = fake("i=0; while [ $i -lt 6 ]; do echo progress=continue; sleep 0.2; i=$((i+1)); done");
    std::optional<std::chrono::steady_clock::time_point> first;
    Seen held;
    auto control = held.control([&]() -> std::optional<std::string> {
        if (held.progress_count() == 0) return std::nullopt;
        if (!first) first = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - *first < 2500ms ? std::optional<std::string>("запись") : std::nullopt;
    });
    const auto h = ffmpeg::run_with_progress(steady, {}, {}, control, held.on_progress());
    EXPECT_EQ(h.kind, RunResult::Kind::Done) << h.text;
    EXPECT_EQ(held.events, (std::vector<std::string>{"paused:запись", "resumed"}));
    // All six arrive: the pause delays reports but loses none.
    EXPECT_EQ(held.progress_count(), 6u);
}

TEST_F(Runner, MissingFfmpegIsSpawnFailed) {
    Seen seen;
    const auto r = ffmpeg::run_with_progress(env.root() / "absent" / "ffmpeg", {}, {},
                                             seen.control([] { return std::nullopt; }), seen.on_progress());
    // A program that never started is kept apart from one that ran and failed. The text adds the
    // system's reason in brackets.
    ASSERT_EQ(r.kind, RunResult::Kind::SpawnFailed);
    EXPECT_EQ(r.text, "Не найден FFmpeg — без него выгрузка не работает. (No such file or directory)");
}

TEST(ProgressValue, ReadsUnsignedDecimalsOnly) {
    EXPECT_EQ(ffmpeg::progress_value("42"), 42u);
    EXPECT_EQ(ffmpeg::progress_value(" +42 "), 42u);
    // The largest value 64 bits can hold. One more, in the list below, is refused and does not
    // wrap round to 0; "1.5" is likewise refused and not cut to 1.
    EXPECT_EQ(ffmpeg::progress_value("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"N/A", "-1", "", " ", "18446744073709551616", "1.5", "++1"})
        EXPECT_FALSE(ffmpeg::progress_value(bad)) << bad;
}

}  // namespace
