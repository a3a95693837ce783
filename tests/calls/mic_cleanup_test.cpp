// Noise removal of the microphone track: its time limit, and every way
// ffmpeg can fail ends in one warning and no output file.
#include "calls/mic_cleanup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "calls/work_wav.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

// An hour of 16 kHz mono 16-bit sound is 3600 × 32,000 = 115,200,000 bytes after a 44-byte header,
// and the expected 420 s fits 60 s plus a tenth of that hour. An empty file and a size that could
// not be read both get the 60 s floor.
TEST(MicCleanupLimit, GrowsWithTheRecording) {
    EXPECT_EQ(calls::cleanup_time_limit(115'200'044), 420u);
    EXPECT_EQ(calls::cleanup_time_limit(0), 60u);
    EXPECT_EQ(calls::cleanup_time_limit(std::nullopt), 60u);
}

class MicCleanup : public testsupport::TempEnvTest {
protected:
    fs::path input = env.root() / "c.mic.wav";
    fs::path output = env.root() / "c.mic.clean.wav";

    void SetUp() override {
        auto wav = calls::WorkWav::create(input);
        ASSERT_TRUE(wav);
        ASSERT_TRUE(wav->write(std::vector<float>(16000, 0.1f)));
        ASSERT_TRUE(wav->finish());
    }
    // An "ffmpeg" in the data folder's bin, found before any other.
    void fake_ffmpeg(const std::string& script) {
        const auto bin = env.data_dir() / "bin";
        fs::create_directories(bin);
        testsupport::write_text(bin / "ffmpeg", "#!/bin/sh\n" + script + "\n");
        ::chmod((bin / "ffmpeg").c_str(), 0755);
    }
};

TEST_F(MicCleanup, FailuresGiveOneWarningAndNoOutput) {
    const std::string long_line(300, 'x');
    // The first script finds its last argument, the output path, by having eval expand the
    // parameter whose number is the argument count, then strips the "file:" prefix to create that
    // file. Its closing blank line must be passed over and the spaces around "second line"
    // trimmed.
    const struct {
        const char* what;
        std::string script;
        std::string failure;
    } cases[] = {
            // Leaves a half-written output behind, which must go.
            {"last error line",
             "eval last=\\${$#}; : > \"${last#file:}\"; echo first >&2; echo '  second line  ' >&2; echo >&2; exit 1",
             "second line"},
            {"cut to 200", "echo " + long_line + " >&2; exit 2", std::string(200, 'x')},
            {"silent exit", "exit 1", "FFmpeg завершился: exit code: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_ffmpeg(c.script);
        const auto done = calls::clean_mic_track(input, output);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.failure);
        EXPECT_FALSE(fs::exists(output));
    }
    // The log is not cleared between cases, so three means one warning per case.
    EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: шумодав не сработал (").size(), 3u);
}

TEST_F(MicCleanup, MissingFfmpegIsNamed) {
    // No fake is written in this test, so with PATH leading nowhere there is no ffmpeg to start.
    env.set_env("PATH", "/nonexistent");
    const auto done = calls::clean_mic_track(input, output);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().rfind("FFmpeg: ", 0), 0u) << done.error();
    EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: шумодав не сработал (FFmpeg: ").size(), 1u);
}

}  // namespace
