/*
 * Makes real media files, spoils each in one of several ways and checks that the player is told
 * the right reason. A file is first remembered with its kind, then asked about repeatedly: the
 * verdict must turn bad, stay the same, be logged once, and turn good again when the file returns.
 * Opening a file without read rights is tested separately through the frame reader. The checks
 * that depend on rights run as a plain user.
 */
#include "video_stream/played_file.h"
#include "video_stream/stream_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/log_lines.h"
#include "support/media.h"
#include "support/plain_user.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using video_stream::PlayedKind;

// How a played file stops reading.
enum class Loss { Deleted, RightsTaken, WrittenOver, RewrittenInPlace };

// The expected text serves twice: as the error returned on each ask and as the start of the log
// entry.
struct LossRow {
    const char* name;
    Loss loss;
    const char* file;
    PlayedKind kind;
    const char* told;
};

// Only deletion has separate texts for sound and video. Both ways of replacing the content end in
// the same verdict, although the last one leaves size and time as they were and so can't be
// noticed from those two.
const LossRow kLosses[] = {
        {"a sound file deleted", Loss::Deleted, "Запись.wav", PlayedKind::Sound, video_stream::kPlayedSoundGone},
        {"a video deleted", Loss::Deleted, "Ролик.mp4", PlayedKind::Video, video_stream::kPlayedVideoGone},
        {"its rights taken away", Loss::RightsTaken, "Запись.wav", PlayedKind::Sound, video_stream::kPlayedNoRights},
        {"written over", Loss::WrittenOver, "Ролик.mp4", PlayedKind::Video, video_stream::kPlayedNotMedia},
        {"rewritten in place, its size and time kept", Loss::RewrittenInPlace, "Ролик.mp4", PlayedKind::Video,
         video_stream::kPlayedNotMedia},
};

// The verdict on `file` once it is `ok` within `limit` (a changed file is read again off the asking thread).
bool comes_to(const fs::path& file, bool ok, std::chrono::seconds limit = 10s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // The verdict is asked for before the clock is checked, so a file already in the wanted state
    // returns at once without sleeping.
    while (static_cast<bool>(video_stream::still_played(file)) != ok) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

void take_away(const fs::path& file, Loss loss) {
    switch (loss) {
        case Loss::Deleted:
            fs::remove(file);
            return;
        case Loss::RightsTaken:
            fs::permissions(file, fs::perms::none);
            return;
        case Loss::WrittenOver: {
            // Truncating keeps the same file and path but changes its size and modification time,
            // unlike the in-place case below.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << "это уже не запись\n";
            return;
        }
        case Loss::RewrittenInPlace:
            testsupport::rewrite_in_place_keeping_size_and_time(file);
            return;
    }
}

class PlayedFile : public testsupport::TempEnvTest, public ::testing::WithParamInterface<LossRow> {};

TEST_P(PlayedFile, AFileThatStopsReadingIsToldWhyLoggedOnceAndPlaysAgainOnceItIsBack) {
    const auto& row = GetParam();
    const fs::path file = env.root() / row.file;
    if (row.kind == PlayedKind::Sound)
        testsupport::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", file.string()});
    else
        testsupport::make_clip(file, 1.0);
    const fs::path kept = env.root() / ("kept-" + std::string(row.file));
    // The copy has to be taken before the loss, as it is the source from which the file is brought
    // back.
    fs::copy_file(file, kept);
    const std::string logged = std::string("WARN плеер: ") + row.told;
    // Root is not held back by permission bits, so the row that takes the rights away would still
    // read the file if run as root. An ASSERT that fails inside the lambda leaves only the lambda.
    const bool ran = testsupport::as_plain_user(env.root(), [&] {
        video_stream::remember_played(file, row.kind);
        EXPECT_TRUE(video_stream::still_played(file));
        take_away(file, row.loss);
        ASSERT_TRUE(comes_to(file, false, 2s)) << "still plays 2 s after";
        // Twenty asks must give the same answer and still leave a single log entry, since a player
        // may go on asking about a lost file.
        for (int ask = 0; ask < 20; ++ask) {
            const auto told = video_stream::still_played(file);
            ASSERT_FALSE(told);
            EXPECT_EQ(told.error(), row.told);
        }
        // Named once, the file at the end, and no tool by name on the player's words.
        const auto lines = testsupport::log_entries_starting(logged);
        ASSERT_EQ(lines.size(), 1u) << testsupport::log_text();
        EXPECT_TRUE(lines[0].ends_with(" — " + file.string())) << lines[0];
        EXPECT_EQ(std::string(row.told).find("ffprobe"), std::string::npos);
        // Overwriting needs write access to the existing file, so the rights have to be back
        // before the copy.
        if (row.loss == Loss::RightsTaken) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        fs::copy_file(kept, file, fs::copy_options::overwrite_existing);
        // Uses the longer default limit of 10 s, where the loss had to show within 2 s.
        EXPECT_TRUE(comes_to(file, true));
    });
    EXPECT_TRUE(ran);
}

// GoogleTest allows only letters, digits and underscores in these names, so "a video deleted"
// becomes "a_video_deleted". The cast is needed because isalnum is undefined for negative char
// values.
INSTANTIATE_TEST_SUITE_P(Losses, PlayedFile, ::testing::ValuesIn(kLosses), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Nothing was remembered for this path, so the kind is unknown and the general text is used in
// place of the sound or video one.
TEST(PlayedFileOpened, AFileNotOpenedByAPlayerIsToldGoneWithoutItsKind) {
    testsupport::TempEnv env;
    const auto missing = env.root() / "нет.opus";
    const auto told = video_stream::still_played(missing);
    ASSERT_FALSE(told);
    EXPECT_EQ(told.error(), video_stream::kPlayedFileGone);
}

// Opened again with its rights taken away, a file is told as such, not as a damaged one.
TEST(PlayedFileOpened, AFileWithoutRightsOpensToThatReason) {
    testsupport::TempEnv env;
    const auto file = env.root() / "Запись.opus";
    testsupport::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", file.string()});
    EXPECT_TRUE(testsupport::as_plain_user(env.root(), [&] {
        // This first opening proves that the file is good, so the refusal after the permission
        // change can only come from the rights.
        ASSERT_TRUE(video_stream::open_frames(file.string()));
        fs::permissions(file, fs::perms::none);
        const auto opened = video_stream::open_frames(file.string());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), video_stream::kPlayedNoRights);
    }));
}

}  // namespace
