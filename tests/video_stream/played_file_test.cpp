#include "video_stream/played_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/log_lines.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PlayedFile : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::TempEnvTest::SetUp();
        file = env.root() / "Запись.wav";
        testsupport::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", file.string()});
        fs::copy_file(file, kept = env.root() / "kept.wav");
        video_stream::remember_played(file);
    }

    // The verdict once it is `ok` within `limit` (a changed file is read again off the asking thread).
    bool comes_to(bool ok, std::chrono::seconds limit = 10s) const {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (static_cast<bool>(video_stream::still_played(file)) != ok) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    fs::path file;
    fs::path kept;
};

TEST_F(PlayedFile, AGoneFileIsToldAndLoggedOnceAndPlaysAgainOnceItIsBack) {
    EXPECT_TRUE(video_stream::still_played(file));
    fs::remove(file);
    const auto gone = video_stream::still_played(file);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), video_stream::kPlayedFileGone);
    EXPECT_FALSE(video_stream::still_played(file));
    EXPECT_EQ(testsupport::log_entries_starting("WARN плеер: видеофайл больше не найден — " + file.string()).size(), 1u)
            << testsupport::log_text();
    fs::copy_file(kept, file);
    EXPECT_TRUE(comes_to(true));
}

TEST_F(PlayedFile, AFileWrittenOverWithOtherBytesNoLongerPlaysUntilItIsMediaAgain) {
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "это уже не запись\n";
    }
    ASSERT_TRUE(comes_to(false));
    const auto told = video_stream::still_played(file);
    EXPECT_TRUE(told.error().starts_with("файл не читается — ")) << told.error();
    EXPECT_EQ(testsupport::log_entries_starting("WARN плеер: файл не читается — ").size(), 1u)
            << testsupport::log_text();
    fs::copy_file(kept, file, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(comes_to(true));
}

}  // namespace
