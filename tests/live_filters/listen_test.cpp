// The defaults' test takes as WAV files of exact length, and the pruning of
// the listening folder.
#include "live_filters/listen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "lib/wav.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace live_filters;

// A file that cannot be opened gives an empty vector, which the layout check then turns into a
// failure.
std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Samples start after a 44-byte header and take 4 bytes each; i counts across channels, so in
// stereo frame n starts at 2n. The copy through memcpy avoids reading a float at an unaligned
// address. The index must lie inside the file.
float sample_at(const std::vector<std::uint8_t>& wav, std::size_t i) {
    float v;
    std::memcpy(&v, wav.data() + 44 + 4 * i, 4);
    return v;
}

class TestTake : public testsupport::TempEnvTest {
protected:
    // filter_test_dir names the WAV file itself, so its parent is the folder that has to exist.
    void SetUp() override { fs::create_directories(filter_test_dir("mic").parent_path()); }
};

TEST_F(TestTake, HoldsExactlyTheAskedFrames) {
    struct Case {
        const char* track;
        std::uint16_t channels;
        std::size_t delivered_frames;
    };
    // The take asked for is 240000 frames, five seconds. The three cases are too little sound, too
    // much, and none.
    for (const Case c : {Case{"sys", 2, 100000}, Case{"sys", 2, 300000}, Case{"mic", 1, 0}}) {
        SCOPED_TRACE(std::string(c.track) + " " + std::to_string(c.delivered_frames));
        const std::vector<float> samples(c.delivered_frames * c.channels, 0.25f);
        ASSERT_TRUE(write_test_recording(240000, c.track, samples, c.channels));
        const auto wav = bytes_of(filter_test_dir(c.track));
        const auto layout = lib::read_wav_layout(wav);
        ASSERT_TRUE(layout) << layout.error();
        EXPECT_EQ(layout->channels, c.channels);
        EXPECT_EQ(layout->rate, 48000u);
        EXPECT_EQ(layout->bits, 32u);
        EXPECT_EQ(layout->samples, 240000u * c.channels);
        // The size is exact: header plus samples and nothing after them. In stereo that is 44 +
        // 240000 * 2 * 4 = 1920044 bytes.
        ASSERT_EQ(wav.size(), 44 + 240000u * c.channels * 4);
        // Index just past the captured sound. 100000 stereo frames end at 200000 and silence
        // follows; 300000 are cut to 240000, which fills the file and leaves no silence to check.
        const std::size_t last_captured = std::min<std::size_t>(c.delivered_frames, 240000) * c.channels;
        if (last_captured > 0) {
            EXPECT_EQ(sample_at(wav, last_captured - 1), 0.25f);
        }
        if (last_captured < 240000u * c.channels) {
            EXPECT_EQ(sample_at(wav, last_captured), 0.0f);
        }
    }
}

TEST_F(TestTake, MissingFolderIsTheUsersText) {
    // Undoes SetUp's folder, since writing does not create it but reports the failure.
    fs::remove_all(filter_test_dir("mic").parent_path());
    const auto written = write_test_recording(48000, "mic", {}, 1);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().rfind("Проверка не записалась: ", 0), 0u) << written.error();
}

TEST_F(TestTake, ListenSlotRaisesTheFlagItReplaces) {
    auto first = std::make_shared<std::atomic<bool>>(false);
    auto second = std::make_shared<std::atomic<bool>>(false);
    // The slot holds one flag at a time. Taking it raises the flag that was there, which tells the
    // earlier listener to stop, and leaves the new one down.
    take_listen_slot(first);
    take_listen_slot(second);
    EXPECT_TRUE(first->load());
    EXPECT_FALSE(second->load());
    // The process id in the name keeps two running copies of the program out of each other's
    // clips.
    EXPECT_EQ(listen_dir().filename().string(), "filter-preview-" + std::to_string(::getpid()));
}

TEST_F(TestTake, PruningKeepsTheEightNewestClipsAndNothingElse) {
    const auto dir = env.root() / "listen";
    fs::create_directories(dir / "preview-folder");
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 10; ++i) {
        const auto clip = dir / ("preview-" + std::to_string(i) + ".wav");
        testsupport::write_text(clip, "x");
        // File times are set by hand, because files written in one quick loop could share a time.
        // Clip 0 is ten minutes old and clip 9 one minute.
        fs::last_write_time(clip, now - std::chrono::minutes(10 - i));
    }
    testsupport::write_text(dir / "notes.txt", "x");
    testsupport::write_text(dir / "preview-", "x");
    fs::last_write_time(dir / "preview-", now - std::chrono::hours(1));
    // The link and the folder made above both carry the clip prefix, yet neither is a regular
    // file, so they must neither be removed nor take up one of the eight places.
    fs::create_symlink(dir / "notes.txt", dir / "preview-link");
    prune_listen_dir(dir);
    // With the bare "preview-" there are eleven clips, so the three oldest go: that one and
    // numbers 0 and 1.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fs::exists(dir / ("preview-" + std::to_string(i) + ".wav")), i >= 2) << i;
    EXPECT_FALSE(fs::exists(dir / "preview-")) << "the bare prefix counts as a clip, and it is the oldest";
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "preview-link"));
    EXPECT_TRUE(fs::is_directory(dir / "preview-folder"));
    prune_listen_dir(env.root() / "none");  // an unreadable folder is no failure
}

}  // namespace
