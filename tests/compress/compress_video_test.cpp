#include "jobs/compress_video.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "compress/foreground_pause.h"
#include "compress/journal.h"
#include "compress/pause_state.h"
#include "ffmpeg/pausable.h"
#include "ffmpeg/probe.h"
#include "logs/log.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::log_entries_starting;

class CompressVideo : public testsupport::TempEnvTest {
protected:
    fs::path dir() const { return env.root() / "Видео с пробелом"; }
    json cpu_only(json extra = json::object()) const {
        json s = {{"compression", {{"hardware", 0}}}};
        s.merge_patch(extra);
        return s;
    }
    pipeline::Result<std::optional<jobs::Compressed>> run(const json& settings, const fs::path& source,
                                                          std::uint32_t height = 96, bool wanted = true) {
        return jobs::compress_video(app, settings, source, source.string(), wanted, height, cancel);
    }
    std::vector<json> stages() const {
        std::vector<json> out;
        for (const auto& p : events.payloads("job:stage")) out.push_back(p["pct"]);
        return out;
    }

    testsupport::FakeApp app;
    testsupport::EventRecorder events;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(CompressVideo, MakesASmallerCopyBesideTheSource) {
    const fs::path source = dir() / "-Clip 'one'.MP4";
    testsupport::make_clip(source, 1.0);
    const auto r = run(cpu_only(), source);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->path, dir() / "-Clip 'one'_compressed.mp4");
    EXPECT_EQ((*r)->label, "H.264 · CPU");
    const auto probe = ffmpeg::probe_streams((*r)->path);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->height, 96u);
    EXPECT_EQ(probe->width, 128u);
    EXPECT_EQ(probe->audio_channels.size(), 1u);
    EXPECT_FALSE(fs::exists(dir() / "-Clip 'one'_compressed.part.mp4"));
    EXPECT_FALSE(fs::exists(compress::journal_path()));

    const auto pcts = stages();
    ASSERT_GE(pcts.size(), 2u);
    EXPECT_EQ(pcts.front(), 0.0);
    EXPECT_EQ(pcts.back(), 1.0);
    for (const auto& p : pcts) EXPECT_TRUE(p.get<double>() >= 0 && p.get<double>() <= 1);
    EXPECT_EQ(events.payloads("job:stage")[0], (json{{"key", source.string()}, {"stage", "compress"}, {"pct", 0.0}}));
    EXPECT_EQ(events.payloads("job:log").back(), (json{{"key", source.string()}, {"message", "сжато (H.264 · CPU)"}}));
    EXPECT_EQ(log_entries_starting("INFO сжатие начато"),
              (std::vector<std::string>{"INFO сжатие начато (96p, h265, CPU): " + source.string()}));
    EXPECT_EQ(compress::pause_state().pid, 0u);

    // Again: the name is taken, the copy takes the next free one.
    const auto again = run(cpu_only(), source);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->path, dir() / "-Clip 'one'_compressed (2).mp4");
}

// A 255-byte name: the work file and the copy take the name cut short, the
// suffix whole, and a second copy still finds a free numbered name.
TEST_F(CompressVideo, SourceWithTheLongestNameIsCompressedUnderACutName) {
    std::string ya;
    for (int i = 0; i < 125; ++i) ya += "я";  // 250 bytes
    const fs::path source = dir() / (ya + "a.mp4");
    testsupport::make_clip(source, 0.3);
    const std::string cut = ya.substr(0, 234);
    for (const char* expected : {"_compressed.mp4", "_compressed (2).mp4"}) {
        SCOPED_TRACE(expected);
        const auto r = run(cpu_only(), source);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_TRUE(*r) << testsupport::read_text(logs::log_path());
        EXPECT_EQ((*r)->path, dir() / (cut + expected));
        EXPECT_TRUE(ffmpeg::probe_duration((*r)->path).has_value());
        EXPECT_FALSE(fs::exists(compress::part_path(source, "_compressed")));
        EXPECT_TRUE(log_entries_starting("ERROR").empty());
    }
}

TEST_F(CompressVideo, NothingDoneWithoutAWordForWhatIsNotItsJob) {
    testsupport::make_clip(dir() / "clip.mp4", 0.2);
    const fs::path skipped[] = {dir() / "clip.mp3", dir() / "notes.txt", dir() / "clip_compressed.mp4",
                                dir() / "clip_compressed (2).mp4", dir() / "clip_compressed.part.mp4"};
    for (const auto& p : skipped) {
        const auto r = run(cpu_only(), p);
        ASSERT_TRUE(r) << p;
        EXPECT_FALSE(*r) << p;
    }
    const auto unwanted = run(cpu_only(), dir() / "clip.mp4", 96, false);
    ASSERT_TRUE(unwanted);
    EXPECT_FALSE(*unwanted);
    EXPECT_TRUE(events.all().empty());
    EXPECT_TRUE(testsupport::log_entries().empty());
}

TEST_F(CompressVideo, RefusedSuffixFailsAfterTheFirstStage) {
    const fs::path source = dir() / "clip.mp4";
    testsupport::make_clip(source, 0.2);
    const auto r = run(cpu_only({{"compression", {{"suffix", "a/b"}}}}), source);
    ASSERT_FALSE(r);
    const std::string text =
            "сжатие не удалось: суффикс сжатого файла должен быть коротким фрагментом имени без слешей и служебных "
            "символов";
    EXPECT_EQ(stages(), (std::vector<json>{0.0}));
    // Told by the caller: as the job's failure, or beside a finished transcript.
    EXPECT_EQ(r.error().text(), text);
    EXPECT_TRUE(events.payloads("job:log").empty());
    EXPECT_EQ(log_entries_starting("ERROR"), (std::vector<std::string>{"ERROR " + text}));
    EXPECT_FALSE(fs::exists(compress::journal_path()));
}

TEST_F(CompressVideo, FailingEncoderIsWarnedAndWorkFileRemoved) {
    const fs::path source = dir() / "clip.mp4";
    testsupport::make_clip(source, 0.2);
    // Probing works; every encode fails with a long complaint.
    testsupport::write_script(env.root() / "fake", "ffprobe", "exec /usr/bin/ffprobe \"$@\"");
    testsupport::write_script(env.root() / "fake", "ffmpeg",
                              "for a; do last=$a; done; : > \"${last#file:}\"; printf 'x%.0s' $(seq 500) >&2; exit 1");
    testsupport::put_first_on_path(env, env.root() / "fake");
    const auto r = run(cpu_only(), source);
    ASSERT_FALSE(r);
    // ffmpeg's complaint is for the log; the file is sound, so the encode is blamed.
    EXPECT_EQ(r.error().text(), "сжатие не удалось: видео не перекодировалось — подробности в журнале");
    EXPECT_FALSE(fs::exists(dir() / "clip_compressed.part.mp4"));
    EXPECT_EQ(log_entries_starting("WARN"),
              (std::vector<std::string>{"WARN кодек H.264 · CPU не сработал: " + std::string(160, 'x')}));
    EXPECT_EQ(log_entries_starting("ERROR"),
              (std::vector<std::string>{"ERROR сжатие не удалось: " + std::string(300, 'x')}));
    EXPECT_FALSE(fs::exists(compress::journal_path()));
}

TEST_F(CompressVideo, SilentEncoderIsEndedAndTheJobGoesOn) {
    const testsupport::ShortSilenceLimit limit(1000ms);
    const fs::path source = dir() / "clip.mp4";
    testsupport::make_clip(source, 0.2);
    testsupport::write_script(env.root() / "fake", "ffprobe", "exec /usr/bin/ffprobe \"$@\"");
    testsupport::write_script(env.root() / "fake", "ffmpeg", "sleep 30");
    testsupport::put_first_on_path(env, env.root() / "fake");
    const auto r = run(cpu_only(), source);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "сжатие не удалось: ffmpeg не выдал ничего за 1 с и остановлен");
    EXPECT_EQ(log_entries_starting("ERROR"),
              (std::vector<std::string>{"ERROR сжатие не удалось: ffmpeg не выдал ничего за 1 с и остановлен"}));
    EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());
    EXPECT_TRUE(ffmpeg::pausable_snapshot().empty());
    EXPECT_FALSE(fs::exists(compress::journal_path()));
}

// The build lists hardware encoders whose devices this machine lacks; they
// are tried on one frame first and left out, so no encode fails on them.
TEST_F(CompressVideo, ListedHardwareWithoutItsDeviceFallsToTheProcessor) {
    const fs::path source = dir() / "clip.mkv";
    testsupport::make_clip(source, 0.2);
    const auto r = run(json::object(), source);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->label, "H.264 · CPU");
    EXPECT_TRUE(log_entries_starting("WARN").empty());
    EXPECT_EQ(log_entries_starting("INFO сжатие начато"),
              (std::vector<std::string>{"INFO сжатие начато (96p, h265, GPU): " + source.string()}));
}

// A source long enough to be caught while it runs.
fs::path long_source(const fs::path& dir, int seconds = 12) {
    const fs::path source = dir / "long.mkv";
    const std::string d = std::to_string(seconds);
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + d, "-f", "lavfi", "-i",
                             "sine=duration=" + d, "-c:v", "mpeg4", "-q:v", "5", "-c:a", "pcm_s16le",
                             "file:" + source.string()});
    return source;
}

// The compression's running encoder, or 0.
std::uint32_t running_encoder() {
    auto& pause = compress::pause_state();
    std::lock_guard lock(pause.lock);
    return pause.pid;
}

std::uint32_t wait_for_encoder() {
    for (int i = 0; i < 500; ++i) {
        if (const auto pid = running_encoder()) return pid;
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

// Waits until the encoder `pid` has reported twice, or is no longer the one
// running (an encode may end first; the test's own checks then tell).
void wait_for_progress(testsupport::EventRecorder& events, std::uint32_t pid) {
    for (int i = 0; i < 3000 && events.payloads("job:stage").size() < 2 && running_encoder() == pid; ++i)
        std::this_thread::sleep_for(10ms);
}

// A stop lands when the stopped process is next scheduled: on a loaded
// machine later than 150 ms. Up to 3 s.
void wait_for_stop(std::uint32_t pid) {
    for (int i = 0; i < 300 && testsupport::process_state(pid) != 'T'; ++i) std::this_thread::sleep_for(10ms);
}

TEST_F(CompressVideo, RunningCompressionCanBeHeldAndReleased) {
    // Long enough that the hold lands mid-encode on a fast machine too: a
    // small picture encodes many times faster than it plays.
    const fs::path source = long_source(dir(), 40);
    std::optional<char> held_state;
    std::size_t stages_while_held = 0, stages_at_hold = 0;
    bool registered = false;
    std::thread holder([&] {
        const std::uint32_t pid = wait_for_encoder();
        if (pid == 0) return;
        const auto list = ffmpeg::pausable_snapshot();
        registered = std::find(list.begin(), list.end(), pid) != list.end();
        wait_for_progress(events, pid);
        ASSERT_TRUE(ffmpeg::suspend_process(pid, true));
        wait_for_stop(pid);
        held_state = testsupport::process_state(pid);
        stages_at_hold = events.payloads("job:stage").size();
        std::this_thread::sleep_for(700ms);
        stages_while_held = events.payloads("job:stage").size();
        ASSERT_TRUE(ffmpeg::suspend_process(pid, false));
    });
    const auto r = run(cpu_only(), source, 240);
    holder.join();
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(*r);
    EXPECT_TRUE(registered);
    EXPECT_EQ(held_state, 'T');
    EXPECT_LE(stages_while_held, stages_at_hold + 1);
    EXPECT_NEAR(*ffmpeg::probe_duration((*r)->path), 40.0, 0.2);
    EXPECT_TRUE(ffmpeg::pausable_snapshot().empty());
}

// A recording holds the compression longer than any silence is allowed; the
// held encoder is not taken for hung, and a cancel still ends it at once.
TEST_F(CompressVideo, HeldByARecordingItOutlastsTheSilenceLimitAndStillCancels) {
    std::optional<testsupport::ShortSilenceLimit> limit;
    // As long as the held-and-released test's, so the hold lands mid-encode.
    const fs::path source = long_source(dir(), 40);
    std::optional<char> held_state;
    std::thread recording([&] {
        const std::uint32_t pid = wait_for_encoder();
        if (pid == 0) return;
        wait_for_progress(events, pid);
        // Short from the encoder's last word on, not from its start: a busy
        // machine's encoder may take longer than that to say its first.
        limit.emplace(2000ms);
        const bool paused = compress::pause_for_recording();
        std::this_thread::sleep_for(4s);
        held_state = testsupport::process_state(pid);
        compress::resume_after_recording(paused);
        // A hold counted as silence ends the encoder at the first check after
        // the release; later the real ffmpeg of a busy machine may be quiet
        // for 2 s, which the program's own limit allows.
        std::this_thread::sleep_for(1s);
        limit.reset();
    });
    const auto r = run(cpu_only(), source, 240);
    recording.join();
    ASSERT_TRUE(r) << r.error().text();
    // Why no copy came, in the job's own words.
    ASSERT_TRUE(*r) << json(events.payloads("job:log")).dump();
    EXPECT_EQ(held_state, 'T');
    EXPECT_NEAR(*ffmpeg::probe_duration((*r)->path), 40.0, 0.2);

    std::chrono::steady_clock::time_point cancelled_at;
    std::thread cancelling([&] {
        const std::uint32_t pid = wait_for_encoder();
        if (pid == 0) return;
        const bool paused = compress::pause_for_recording();
        wait_for_stop(pid);
        std::this_thread::sleep_for(300ms);
        cancelled_at = std::chrono::steady_clock::now();
        cancel->store(true);
        std::this_thread::sleep_for(1s);
        compress::resume_after_recording(paused);
    });
    const auto stopped = run(cpu_only(), source, 240);
    const auto returned_at = std::chrono::steady_clock::now();
    cancelling.join();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(pipeline::is_cancelled(stopped.error()));
    EXPECT_LT(returned_at - cancelled_at, 900ms);
    EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());
}

TEST_F(CompressVideo, CancelEndsTheEncoderAndRemovesItsTraces) {
    const fs::path source = long_source(dir());
    std::thread canceller([&] {
        const std::uint32_t pid = wait_for_encoder();
        if (pid == 0) return;
        wait_for_progress(events, pid);
        cancel->store(true);
    });
    const auto r = run(cpu_only(), source, 480);
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(pipeline::is_cancelled(r.error()));
    EXPECT_FALSE(fs::exists(dir() / "long_compressed.part.mp4"));
    EXPECT_FALSE(fs::exists(dir() / "long_compressed.mp4"));
    EXPECT_FALSE(fs::exists(compress::journal_path()));
    EXPECT_TRUE(log_entries_starting("ERROR").empty());
    EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());
}

}  // namespace
