/*
 * Starts screen captures through ffmpeg on a test X display and checks what they record, how they
 * fail and how they end. start_ffmpeg() resolves the target, picks an encoder and returns a
 * running process with its first frame's time; send_quit() takes that process over, ends it and
 * clears its side files. Some tests put scripts named ffmpeg and ffprobe first on the path to
 * force a failure at a chosen step. The encoder found to work is remembered for the whole process,
 * so the fixture forgets it around each test. The last tests cover the progress file and the
 * mapping of wall-clock stamps, without any capture.
 */
#include "screenrec/capture_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "ffmpeg/probe.h"
#include "screenrec/encoders.h"
#include "screenrec/stop.h"
#include "screenrec/work_files.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempEnvTest;

const screenrec::QualityPreset& medium() { return screenrec::kQualityPresets[1]; }

class ScreenrecCapture : public TempEnvTest {
protected:
    void SetUp() override {
        // An encoder remembered from an earlier test, perhaps one offered by a script, must not
        // decide this one. TearDown forgets again for the tests that follow.
        screenrec::forget_encoders();
        fs::create_directories(folder());
    }
    void TearDown() override { screenrec::forget_encoders(); }
    fs::path folder() const { return env.root() / "rec"; }
    fs::path segment(std::uint32_t n = 1) const { return screenrec::video_segment_path(folder() / "talk.mp4", n); }

    // Lets the capture run a little, then stops it the way a recording ends.
    static void record_briefly(screenrec::CaptureProcess& process) {
        std::this_thread::sleep_for(1500ms);
        // On "q" ffmpeg ends by itself and finishes the file, which the probe afterwards depends
        // on.
        ASSERT_TRUE(platform::write_all(process.child.get().in, "q\n", 2));
        ASSERT_TRUE(platform::wait_child(process.child.pid()));
        // The child has been waited for, so its pid may be reused by the system. The owner has to
        // let go of it before its destructor runs.
        process.child.forget();
    }

    // Built after `env` and destroyed before it, so the display never outlives the environment it
    // was given.
    testsupport::XDisplay display{env};
};

TEST_F(ScreenrecCapture, MonitorRegionAndWindowRecordAtTheirSize) {
    display.split_in_two();
    const auto window = display.open_window("Окно для записи");
    const auto outputs = screenrec::dxgi_outputs();
    ASSERT_EQ(outputs.size(), 2u);
    struct Case {
        screenrec::CaptureTarget target;
        std::uint32_t w, h;
    };
    // The region lies on the right-hand monitor. Its odd size, 101x77, is cut to 100x76, since
    // 4:2:0 video needs even sides.
    const Case cases[] = {
            {screenrec::MonitorTarget{outputs[1].index}, 960, 1080},
            {screenrec::RegionTarget{1000, 100, 101, 77}, 100, 76},
            {screenrec::WindowTarget{window.id}, 400, 300},
    };
    // Gives each case its own segment file and log.
    std::uint32_t n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const auto before = std::chrono::steady_clock::now();
        auto process = screenrec::start_ffmpeg(c.target, medium(), segment(n), std::nullopt);
        ASSERT_TRUE(process) << process.error();
        EXPECT_EQ(process->encoder, "libx264");
        EXPECT_EQ(process->log, screenrec::ffmpeg_log_path(segment(n)));
        EXPECT_GT(process->first_frame, before);
        EXPECT_LT(process->first_frame, std::chrono::steady_clock::now());
        record_briefly(*process);
        const auto probed = ffmpeg::probe_streams(segment(n));
        ASSERT_TRUE(probed) << probed.error();
        // The size may differ by up to 2 pixels, but the width must be even without exception.
        EXPECT_NEAR(double(probed->width), double(c.w), 2.0);
        EXPECT_NEAR(double(probed->height), double(c.h), 2.0);
        EXPECT_EQ(probed->width % 2, 0u);
        ++n;
    }
    EXPECT_EQ(screenrec::encoder_memory().working, "libx264");
    testsupport::XDisplay::close_window(window);
}

TEST_F(ScreenrecCapture, VanishedTargetsAreRefusedWithTheUsersText) {
    display.split_in_two();
    const auto window = display.open_window("Исчезнет");
    // The id is kept while its window is gone, so the capture is asked for a window that no longer
    // exists.
    testsupport::XDisplay::close_window(window);
    // Each row fails for its own reason: an unknown monitor index, a closed window, a region off
    // every monitor, and a region 63 pixels wide. The last two get different texts, because
    // choosing a larger region does not help when the monitor is missing.
    const std::pair<screenrec::CaptureTarget, std::string> cases[] = {
            {screenrec::MonitorTarget{77}, "Этого экрана больше нет. Выберите экран заново."},
            {screenrec::WindowTarget{window.id}, "Окно пропало до начала записи."},
            {screenrec::RegionTarget{5000, 5000, 300, 300},
             "Экрана с этой областью больше нет. Выделите область заново."},
            {screenrec::RegionTarget{10, 10, 63, 300}, "Область слишком маленькая — выделите побольше."},
    };
    for (const auto& [target, text] : cases) {
        const auto process = screenrec::start_ffmpeg(target, medium(), segment(), std::nullopt);
        ASSERT_FALSE(process);
        EXPECT_EQ(process.error(), text);
    }
    // A refused target leaves nothing in the folder, not even a log.
    EXPECT_TRUE(fs::is_empty(folder()));
}

// An ffmpeg whose first listed encoder exits at once: the next one records.
TEST_F(ScreenrecCapture, FallsBackToTheNextEncoder) {
    const fs::path bin = env.root() / "bin";
    // The first matching pattern decides. The encoder query offers h264_qsv ahead of libx264; any
    // later command naming h264_qsv ends at once, with or without an error, and so never records.
    // Everything else goes to the installed ffmpeg, which lets libx264 take over.
    testsupport::write_script(bin, "ffmpeg", R"(
case "$*" in
  *-encoders*) printf ' V....D h264_qsv  Intel\n V....D libx264  x264\n'; exit 0 ;;
  *lavfi*h264_qsv*) exit 0 ;;
  *h264_qsv*) echo "[h264_qsv @ 0x1] Error initializing an internal MFX session" >&2; exit 1 ;;
esac
exec /usr/bin/ffmpeg "$@"
)");
    testsupport::write_script(bin, "ffprobe", "exec /usr/bin/ffprobe \"$@\"\n");
    testsupport::put_first_on_path(env, bin);
    auto process = screenrec::start_ffmpeg(screenrec::MonitorTarget{0}, medium(), segment(), std::nullopt);
    ASSERT_TRUE(process) << process.error();
    EXPECT_EQ(process->encoder, "libx264");
    EXPECT_EQ(screenrec::encoder_memory().working, "libx264");
    record_briefly(*process);

    // A later segment keeps the first one's encoder, and no other.
    const auto forced = screenrec::start_ffmpeg(screenrec::MonitorTarget{0}, medium(), segment(2), "h264_nvenc");
    // A forced encoder is not replaced by one that works: h264_nvenc is not on the script's list,
    // so the start fails although libx264 has just recorded.
    ASSERT_FALSE(forced);
    EXPECT_EQ(forced.error(), "кодировщик h264_nvenc больше недоступен");
}

TEST_F(ScreenrecCapture, EveryEncoderFailingIsOneTextAndNoSegment) {
    const fs::path bin = env.root() / "bin";
    // The device query reaches the installed ffmpeg, so x11grab is found, and libx264 is offered.
    // Every other command fails, which moves the error to the capture itself.
    testsupport::write_script(bin, "ffmpeg", R"(
case "$*" in
  *-devices*) exec /usr/bin/ffmpeg "$@" ;;
  *-encoders*) printf ' V....D libx264  x264\n'; exit 0 ;;
esac
echo "[x11grab @ 0x2] Cannot open display" >&2
exit 1
)");
    testsupport::write_script(bin, "ffprobe", "exec /usr/bin/ffprobe \"$@\"\n");
    testsupport::put_first_on_path(env, bin);
    const auto process = screenrec::start_ffmpeg(screenrec::MonitorTarget{0}, medium(), segment(), std::nullopt);
    ASSERT_FALSE(process);
    // The text names the encoder tried and ffmpeg's message without its bracketed prefix:
    // "[x11grab @ 0x2] Cannot open display" becomes "libx264: Cannot open display".
    EXPECT_EQ(process.error(), "видео не запустилось (libx264: Cannot open display)");
    EXPECT_FALSE(fs::exists(segment()));
    EXPECT_TRUE(fs::exists(screenrec::ffmpeg_log_path(segment())));  // the last attempt's log stays
}

TEST_F(ScreenrecCapture, FfmpegWithoutX11grab) {
    const fs::path bin = env.root() / "bin";
    // This script gives the same answer to every command: a device list with lavfi alone. The
    // missing x11grab is what gets reported, although no encoder is listed either.
    testsupport::write_script(bin, "ffmpeg", "printf ' D  lavfi  Libavfilter virtual input device\\n'\n");
    testsupport::write_script(bin, "ffprobe", "exit 0\n");
    testsupport::put_first_on_path(env, bin);
    const auto process = screenrec::start_ffmpeg(screenrec::MonitorTarget{0}, medium(), segment(), std::nullopt);
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error(), "В найденном FFmpeg нет захвата x11grab.");
}

TEST_F(ScreenrecCapture, QuitEndsTheSegmentAndRemovesItsLog) {
    auto process = screenrec::start_ffmpeg(screenrec::MonitorTarget{0}, medium(), segment(), std::nullopt);
    ASSERT_TRUE(process) << process.error();
    // Everything needed later is copied here, because send_quit() takes the process by move.
    const auto pid = process->child.pid();
    const fs::path log = process->log;
    const fs::path progress = process->progress;
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(fs::exists(progress));
    screenrec::send_quit(std::move(*process));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(progress));
    // Once send_quit() returns, no ffmpeg child may be left. The pid is only printed to help with
    // a failure.
    EXPECT_TRUE(testsupport::children_named("ffmpeg").empty()) << pid;
    const auto probed = ffmpeg::probe_streams(segment());
    ASSERT_TRUE(probed) << probed.error();
    // The display is not split in this test, so monitor 0 has the full width of 1920.
    EXPECT_EQ(probed->width, 1920u);
    EXPECT_GT(probed->duration_ms, 300u);
}

// Started ahead of its recording (during the countdown): the capture runs
// but keeps no frame taken before the given instant, and its first frame is
// the one taken then. As a recording starts it: ffmpeg already asked (the
// capture panel asks it when it opens), then ahead by the countdown's 3 s.
// Beside a loaded run's first tests the asking alone took most of the lead.
TEST_F(ScreenrecCapture, AStartAheadKeepsTheFramesFromItsInstantOn) {
    auto asked = screenrec::start_ffmpeg(screenrec::MonitorTarget{0}, medium(), segment(), std::nullopt);
    ASSERT_TRUE(asked) << asked.error();
    screenrec::send_quit(std::move(*asked));
    // Taken after the first capture has ended, so that its shutdown does not eat into the 3 s
    // lead.
    const auto from = std::chrono::steady_clock::now() + 3000ms;
    auto process = screenrec::start_ffmpeg(screenrec::MonitorTarget{0}, medium(), segment(), std::nullopt, from);
    ASSERT_TRUE(process) << process.error();
    EXPECT_GE(process->first_frame, from);
    // x11grab takes a frame each 1/30 s; a loaded machine may wake it late,
    // never by as much as ffmpeg's start had cost.
    EXPECT_LT(process->first_frame, from + 1s);
    // start_ffmpeg() returns only once the first kept frame is known, so a start ahead blocks its
    // caller until that instant has passed.
    EXPECT_GE(std::chrono::steady_clock::now(), from);
    screenrec::send_quit(std::move(*process));
    const auto probed = ffmpeg::probe_streams(segment());
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_GT(probed->duration_ms, 0u);
}

// A capture held up (short of CPU) when the recording stops: what it had not
// taken by then is in its file all the same, as the frame it takes once it
// runs again, held for the time it missed.
TEST_F(ScreenrecCapture, AHeldUpCaptureStillWritesThePictureUpToTheStop) {
    auto process = screenrec::start_ffmpeg(screenrec::MonitorTarget{0}, medium(), segment(), std::nullopt);
    ASSERT_TRUE(process) << process.error();
    // A plain copy of the pid, needed to send signals after the process object has been moved
    // away.
    const auto pid = static_cast<pid_t>(process->child.pid());
    std::this_thread::sleep_for(1s);
    // SIGSTOP freezes ffmpeg without ending it. After about 1 s of running and 1.5 s frozen,
    // `covered` comes to at least 2.5 s, of which the file so far holds only the first part.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    std::this_thread::sleep_for(1500ms);
    const auto covered = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               process->first_frame);
    // send_quit() blocks, so the wake-up has to come from another thread. The 300 ms delay is
    // there to let the quit request arrive while ffmpeg is still frozen.
    std::thread resume([pid] {
        std::this_thread::sleep_for(300ms);
        ::kill(pid, SIGCONT);
    });
    // The second argument is the length in milliseconds that the picture has to reach.
    screenrec::send_quit(std::move(*process), covered.count());
    // A std::thread destroyed while still joinable ends the whole program, so the join comes
    // before any check that can return early.
    resume.join();
    const auto probed = ffmpeg::probe_streams(segment());
    ASSERT_TRUE(probed && probed->stream_duration_ms);
    // Allows one frame at 30 fps, 33.3 ms rounded up: with 2600 ms covered, 2566 ms in the file is
    // enough.
    EXPECT_GE(*probed->stream_duration_ms + 34, static_cast<std::uint64_t>(covered.count()));
}

class ScreenrecProgress : public TempEnvTest {};

TEST_F(ScreenrecProgress, TheLastReportTellsHowFarThePictureIsWrittenAndTheEnd) {
    // A report as ffmpeg writes it; its frame count is not the picture's
    // length, the frames keep the times they were taken at.
    const auto block = [](long long us, const char* state = "continue", int frame = 3) {
        // Both out_time_us and out_time_ms get the same number, since ffmpeg writes microseconds
        // under either name.
        return "frame=" + std::to_string(frame) +
               "\nfps=30.00\nstream_0_0_q=-1.0\nbitrate=N/A\ntotal_size=48\n"
               "out_time_us=" +
               std::to_string(us) + "\nout_time_ms=" + std::to_string(us) +
               "\nout_time=00:00:00.000000\ndup_frames=0\n"
               "drop_frames=0\nspeed=1x\nprogress=" +
               state + "\n";
    };
    std::string many;
    // 400 reports of roughly 180 bytes make about 70 KB. The last one stands at 400 * 33333 =
    // 13333200, the value expected below.
    for (int frame = 1; frame <= 400; ++frame) many += block(frame * 33333LL);
    using Report = screenrec::ProgressReport;
    // The last out_time_us in the text counts. A cut-off report that has not reached that line
    // leaves the previous 233331 standing, and N/A reads as 0. Text without the field gives no
    // report at all, which differs from a report of 0. Only "progress=end" sets the flag.
    const std::pair<std::string, std::optional<Report>> cases[] = {
            {block(233331), Report{233331, false}},
            {block(233331) + block(1400000, "continue", 12), Report{1400000, false}},
            {many, Report{13333200, false}},                                      // longer than the tail read
            {block(233331) + "frame=13\nfps=3", Report{233331, false}},           // a report still being written
            {block(233331) + "frame=13\nout_time_us=40", Report{40, false}},      // its value still being written
            {"frame=1\nout_time_us=N/A\nprogress=continue\n", Report{0, false}},  // nothing written yet
            {block(233331) + block(300000, "end"), Report{300000, true}},
            {"fps=30.00\nprogress=continue\n", std::nullopt},
            {"", std::nullopt},
    };
    const fs::path progress = env.root() / "video.progress";
    for (const auto& [text, report] : cases) {
        testsupport::write_text(progress, text);
        EXPECT_EQ(screenrec::last_progress(progress), report) << text.substr(0, 80);
    }
    // A file that does not exist reads like an empty one: no report, and no error.
    EXPECT_EQ(screenrec::last_progress(env.root() / "none.progress"), std::nullopt);
}

TEST(ScreenrecWallClock, StampsMapToTheMonotonicClock) {
    const auto now_us = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
    // Read right after the wall clock, so both values stand for nearly the same moment. The 0.05 s
    // tolerance below takes up the small gap.
    const auto steady = std::chrono::steady_clock::now();
    // The argument is in microseconds, whatever the function's name suggests: 500000 less is half
    // a second earlier, hence the expected -0.5.
    const auto past = screenrec::wall_clock_ms(now_us - 500000);
    const auto future = screenrec::wall_clock_ms(now_us + 500000);
    ASSERT_TRUE(past && future);
    EXPECT_NEAR(std::chrono::duration<double>(*past - steady).count(), -0.5, 0.05);
    EXPECT_NEAR(std::chrono::duration<double>(*future - steady).count(), 0.5, 0.05);
    EXPECT_EQ(screenrec::wall_clock_ms(1), std::nullopt);  // before the monotonic clock began
}

}  // namespace
