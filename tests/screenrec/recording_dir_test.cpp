#include "screenrec/recording_dir.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempEnvTest;

TEST(ScreenrecRecordingDir, FallsBackFromVideosToHomeToRoot) {
    struct Case {
        std::optional<fs::path> videos;
        std::optional<fs::path> home;
        fs::path expected;
    };
    const Case cases[] = {
            {fs::path("/home/u/Видео"), fs::path("/home/u"), "/home/u/Видео/Velmora"},
            {fs::path(""), fs::path("/home/u"), "/home/u/Videos/Velmora"},
            {std::nullopt, fs::path("/home/u"), "/home/u/Videos/Velmora"},
            {std::nullopt, fs::path(""), "/Velmora"},
            {std::nullopt, std::nullopt, "/Velmora"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(screenrec::recording_dir_from(c.videos, c.home), c.expected)
                << c.videos.value_or("<none>") << " | " << c.home.value_or("<none>");
    }
}

class ScreenrecDefaultDir : public TempEnvTest {};

TEST_F(ScreenrecDefaultDir, WithoutUserDirsUsesHomeVideosAndCreatesNothing) {
    const fs::path home = env.root() / "home";
    const fs::path dir = screenrec::default_recording_dir();
    EXPECT_EQ(dir, home / "Videos" / "Velmora");
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
