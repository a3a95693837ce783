/*
 * Runs the decoder on generated clips and on shell scripts that stand in for ffmpeg, and checks
 * the samples, error texts, log and leftover processes. The fixture puts a script first on PATH,
 * so a test can dictate exactly which bytes, exit code or silence the decoder meets. Tests that
 * cancel set a shared flag from a second thread while the decoder runs in the test's own thread.
 */
#include "ffmpeg/decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "logs/log.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempEnvTest;

class Decode : public TempEnvTest {
protected:
    fs::path media_dir() const { return env.root() / "media"; }
    // A stand-in ffmpeg first on PATH.
    void fake_ffmpeg(const std::string& body) {
        testsupport::write_script(env.root() / "fakebin", "ffmpeg", body);
        testsupport::put_first_on_path(env, env.root() / "fakebin");
    }
    // For tests that never cancel: the flag lives just for this call and stays false.
    pipeline::Result<std::vector<float>> decode(const fs::path& path) {
        std::atomic<bool> cancel{false};
        return ffmpeg::decode_pcm16k(path, cancel);
    }
};

double rms(const std::vector<float>& s) {
    double sum = 0;
    for (const float v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

TEST_F(Decode, EveryContainerGivesOneSecondOfMonoAt16k) {
    for (const char* name : {"clip.wav", "clip.mp3", "clip.m4a", "clip.mkv", "clip.mp4"}) {
        const fs::path clip = media_dir() / name;
        testsupport::make_clip(clip);
        const auto samples = decode(clip);
        ASSERT_TRUE(samples) << name << ": " << samples.error().text();
        // Lossy codecs pad a few milliseconds at the edges.
        EXPECT_NEAR(double(samples->size()), 16000.0, 1200.0) << name;
        // A full-scale-ish sine at 440 Hz, not silence.
        EXPECT_GT(rms(*samples), 0.05) << name;
        EXPECT_LT(rms(*samples), 1.0) << name;
    }
}

TEST_F(Decode, VideoWithoutSoundSaysItHasNoSound) {
    const fs::path clip = media_dir() / "silent.mp4";
    testsupport::make_clip(clip);
    const auto samples = decode(clip);
    ASSERT_FALSE(samples);
    // A missing sound track must be an ordinary error with a message, since a cancelled result is
    // told apart through is_cancelled.
    EXPECT_FALSE(pipeline::is_cancelled(samples.error()));
    EXPECT_EQ(samples.error().text(), ffmpeg::kNoSoundMedia);
}

// Names that look like options, protocols or quoting stay plain local files.
TEST_F(Decode, HostileNamesAreReadAsLocalFiles) {
    const char* names[] = {
            "with spaces.wav",
            "quote'and\"double.wav",
            "-i.wav",
            "-y",
            "http:example.com.wav",
            "concat:a.wav|b.wav",
            "Запись встречи ёж.wav",
            "subfile,,start,0,end,10,,:x.wav",
    };
    for (const char* name : names) {
        const fs::path clip = media_dir() / name;
        // A quarter of a second at 16 kHz gives 4000 samples. A name taken for an option or a
        // protocol would fail to open instead.
        testsupport::make_clip(clip, 0.25);
        const auto samples = decode(clip);
        ASSERT_TRUE(samples) << name << ": " << samples.error().text();
        EXPECT_NEAR(double(samples->size()), 4000.0, 50.0) << name;
    }
}

TEST_F(Decode, RelativePathIsMadeAbsolute) {
    testsupport::make_clip(media_dir() / "-rel.wav", 0.25);
    const fs::path before = fs::current_path();
    fs::current_path(media_dir());
    const auto samples = decode("-rel.wav");
    // The current folder belongs to the whole process, so it is put back before the assertion,
    // which would leave the test early on failure.
    fs::current_path(before);
    ASSERT_TRUE(samples) << samples.error().text();
    EXPECT_NEAR(double(samples->size()), 4000.0, 50.0);
}

TEST_F(Decode, ArgumentsCarryNoStdinAndFileProtocol) {
    const fs::path args_file = env.root() / "args.txt";
    // The script writes one argument per line, so the comparison covers their order and boundaries
    // too. It prints no samples and exits with 0, which counts as a successful, empty decode.
    fake_ffmpeg("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args_file.string() + "'; done");
    ASSERT_TRUE(decode(media_dir() / "-x.wav"));
    const std::string expected = "-nostdin\n-v\nerror\n-i\nfile:" + (media_dir() / "-x.wav").string() +
                                 "\n-vn\n-ac\n1\n-ar\n16000\n-f\nf32le\n-flush_packets\n0\npipe:1\n";
    EXPECT_EQ(testsupport::read_text(args_file), expected);
}

TEST_F(Decode, OutputShapesFromAStandInFfmpeg) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::size_t> samples;  // else the error
        std::string error;
    };
    // A sample is four little-endian bytes. The split one arrives as two halves 0.2 s apart, so
    // the reader has to carry incomplete bytes over to the next read. Six bytes leave two over at
    // the end, which is an error and not a shortened result. A non-zero exit and a death by signal
    // give the same sentence.
    const std::vector<Case> cases = {
            {"nothing written", "exit 0", 0, ""},
            {"split sample", "printf '\\000\\000'; sleep 0.2; printf '\\200\\077'", 1, ""},
            {"4n+2 bytes", "printf '\\000\\000\\000\\000\\000\\000'", std::nullopt,
             "ffmpeg вернул повреждённый f32le-поток"},
            {"exit 1 with a line", "echo 'Invalid data found when processing input' >&2; exit 1", std::nullopt,
             ffmpeg::kUnreadableMedia},
            {"killed by a signal", "kill -SEGV $$", std::nullopt, ffmpeg::kUnreadableMedia},
    };
    for (const auto& c : cases) {
        fake_ffmpeg(c.body);
        const auto r = decode(media_dir() / "x.wav");
        if (c.samples) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().text();
            EXPECT_EQ(r->size(), *c.samples) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().text(), c.error) << c.what;
        }
    }
    // The octal bytes are 00 00 80 3F, the float 1.0 in little-endian order, so this checks the
    // value as well as the count.
    fake_ffmpeg("printf '\\000\\000\\200\\077'");
    const auto one = decode(media_dir() / "x.wav");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0], 1.0f);
}

// The user gets the sentence; what ffmpeg said, whole up to 4000 characters, is in the log.
TEST_F(Decode, TheToolsWordsGoToTheLogOnly) {
    // The printf format prints one letter per seq argument and none of the number, giving 5000
    // letters of two bytes each. A limit counted in bytes would therefore cut earlier than one
    // counted in characters.
    fake_ffmpeg("echo '[mp3 @ 0x55d] Failed to read frame size' >&2; printf 'я%.0s' $(seq 5000) >&2; exit 1");
    const auto r = decode(media_dir() / "x.mp3");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), ffmpeg::kUnreadableMedia);
    const std::string log = testsupport::read_text(logs::log_path());
    std::string said = "ffmpeg не прочитал " + (media_dir() / "x.mp3").string() +
                       " (exit code: 1): [mp3 @ 0x55d] Failed to read frame size\n";
    // The first line with its line break takes 40 of the 4000 characters, which leaves 3960
    // letters. The line break added in the search proves that the text stops exactly there.
    for (int i = 0; i < 4000 - 40; ++i) said += "я";
    EXPECT_NE(log.find(said + "\n"), std::string::npos) << log.substr(0, 300);
}

TEST_F(Decode, CancelBeforeStartRunsNothing) {
    const fs::path marker = env.root() / "ran";
    fake_ffmpeg("touch '" + marker.string() + "'");
    // The flag is already set, so the marker file would appear only if the script had been
    // started.
    std::atomic<bool> cancel{true};
    const auto r = ffmpeg::decode_pcm16k(media_dir() / "x.wav", cancel);
    ASSERT_FALSE(r);
    EXPECT_TRUE(pipeline::is_cancelled(r.error()));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Decode, CancelMidDecodeEndsFfmpegAndIsCancelled) {
    // Streams samples forever; only the cancel ends it.
    fake_ffmpeg("while :; do head -c 65536 /dev/zero; sleep 0.02; done");
    std::atomic<bool> cancel{false};
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(300ms);
        cancel.store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto r = ffmpeg::decode_pcm16k(media_dir() / "x.wav", cancel);
    // Joined before any assertion: a failing ASSERT returns at once, and destroying a thread that
    // is still joinable ends the whole program.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(pipeline::is_cancelled(r.error())) << r.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Returning is not enough; the child process has to be gone as well.
    EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());
}

// An ffmpeg that stops writing, at the start or after some samples, holds no
// reader: a cancel ends it at once, and its silence ends it on its own.
const char* const kSilentBodies[] = {"sleep 30", "head -c 4000 /dev/zero; sleep 30"};

TEST_F(Decode, SilentFfmpegIsCancelledAtOnce) {
    // The second script delivers 1000 samples first, so the cancel also has to work once reading
    // has begun.
    for (const char* body : kSilentBodies) {
        SCOPED_TRACE(body);
        fake_ffmpeg(body);
        std::atomic<bool> cancel{false};
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(300ms);
            cancel.store(true);
        });
        const auto started = std::chrono::steady_clock::now();
        const auto r = ffmpeg::decode_pcm16k(media_dir() / "x.wav", cancel);
        canceller.join();
        ASSERT_FALSE(r);
        EXPECT_TRUE(pipeline::is_cancelled(r.error())) << r.error().text();
        // The scripts would sleep for 30 s. Cancelling comes after 0.3 s, so 2 s is met only if
        // the wait for output also watches the flag.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());
    }
}

TEST_F(Decode, SilentFfmpegIsEndedAfterTheSilenceLimit) {
    // Held in an optional so that emplace can later destroy this limit before it sets the next
    // one; two overlapping objects would be undone in the wrong order.
    std::optional<testsupport::ShortSilenceLimit> limit(std::in_place, 1000ms);
    for (const char* body : kSilentBodies) {
        SCOPED_TRACE(body);
        fake_ffmpeg(body);
        const auto started = std::chrono::steady_clock::now();
        const auto r = decode(media_dir() / "x.wav");
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(r);
        // The message states the limit in whole seconds, here the 1000 ms set above.
        EXPECT_EQ(r.error().text(), "ffmpeg не выдал ничего за 1 с и остановлен");
        EXPECT_GE(took, 1000ms);
        EXPECT_LT(took, 5s);
        EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());
    }
    // Output that keeps coming, however slowly, is never silence: 3 s of it
    // against a limit of 2, which leaves a busy machine time to start the
    // stand-in and each of its sleeps.
    limit.emplace(2000ms);
    fake_ffmpeg("for i in $(seq 15); do head -c 400 /dev/zero; sleep 0.2; done");
    const auto slow = decode(media_dir() / "x.wav");
    ASSERT_TRUE(slow) << slow.error().text();
    // 15 writes of 400 bytes make 6000 bytes, or 1500 samples. The total run is longer than the
    // limit, so the count must restart whenever output arrives.
    EXPECT_EQ(slow->size(), 1500u);
}

TEST_F(Decode, MissingFfmpegIsTheLocateError) {
    // With PATH pointing to an empty place and no copy in the test's own folders, the lookup fails
    // and decode passes its text on unchanged.
    env.set_env("PATH", (env.root() / "empty").string());
    const auto r = decode(media_dir() / "x.wav");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "ffmpeg не найден (ни data_dir/bin, ни tools/ffmpeg/bin, ни PATH)");
}

}  // namespace
