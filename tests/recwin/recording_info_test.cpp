// The recording summary of the pages: the time left on the two volumes, the
// folders and their defaults, the presets.
#include "recwin/recording_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "screenrec/low_disk.h"
#include "screenrec/recording_dir.h"
#include "storage/fsutil.h"
#include "support/temp_env.h"

namespace {

using testsupport::TempEnvTest;

// Throws for an unknown key, so a renamed preset fails the test by name instead of being measured
// with another one's rate. The reference points into the preset table itself.
const screenrec::QualityPreset& preset(std::string_view key) {
    for (const auto& p : screenrec::kQualityPresets)
        if (p.key == key) return p;
    throw std::logic_error("no preset");
}

TEST(RecordingInfoTime, BothVolumesAtTheRateThatStopsARecording) {
    // The figures follow the volume with less room, rounded down: 94 minutes make 1 hour. `app` is
    // named as the limit only when the data folder has a volume of its own and that one runs out
    // first; equal room or a shared volume gives `recordings`. Less than the reserve gives 0, not
    // a negative time. If either volume is unknown, both figures stay empty.
    const struct {
        const char* what;
        std::optional<std::uint64_t> recordings, app;
        bool same_volume;
        std::optional<double> hours, minutes;
        std::string limit;
    } cases[] = {
            {"12 GB on both", 12'000'000'000, 12'000'000'000, false, 1, 94, "recordings"},
            {"below the reserve", 1'000'000'000, 12'000'000'000, false, 0, 0, "recordings"},
            {"the data volume runs out first", 50'000'000'000, 12'000'000'000, false, 1, 94, "app"},
            {"one volume for both", 50'000'000'000, 12'000'000'000, true, 1, 94, "recordings"},
            {"unknown recordings volume", std::nullopt, 12'000'000'000, false, std::nullopt, std::nullopt,
             "recordings"},
            {"unknown data volume", 12'000'000'000, std::nullopt, false, std::nullopt, std::nullopt, "recordings"},
    };
    for (const auto& c : cases) {
        const auto left = recwin::time_left(c.recordings, c.app, c.same_volume, preset("medium"));
        EXPECT_EQ(left.hours, c.hours) << c.what;
        EXPECT_EQ(left.minutes, c.minutes) << c.what;
        EXPECT_EQ(left.limit, c.limit) << c.what;
    }
    // 4K: 7 GB twice and the sound tracks an hour, from 100 GB.
    const auto high = recwin::time_left(100'000'000'000, 100'000'000'000, true, preset("high"));
    EXPECT_EQ(high.minutes, 382);  // 98 GB ÷ 15.3824 GB/h × 60 = 382.25…
    // 382 minutes are 6.37 hours, and the fraction is dropped so that the page does not promise
    // more than there is.
    EXPECT_EQ(high.hours, 6);
}

// The temporary environment matters here, because asking for the info can create the default
// recording folder.
class RecordingInfo : public TempEnvTest {};

TEST_F(RecordingInfo, DefaultsTrimmedFoldersAndPresets) {
    // Settings with no sections at all must still give a complete answer, with a default for each
    // value checked below.
    const auto info = recwin::recording_info(nlohmann::json::object());
    EXPECT_EQ(info["dir"], screenrec::default_recording_dir().string());
    EXPECT_EQ(info["is_default"], true);
    // A new user's default folder is made, not reported missing.
    EXPECT_EQ(info["exists"], true);
    EXPECT_TRUE(std::filesystem::is_directory(screenrec::default_recording_dir()));
    EXPECT_TRUE(info["free_gb"].is_number());
    EXPECT_EQ(info["export_dir"], fsutil::desktop_dir().string());
    EXPECT_EQ(info["export_is_default"], true);
    EXPECT_EQ(info["quality"], "medium");
    EXPECT_EQ(info["supported"], true);
    EXPECT_EQ(info["camera"], false);
    EXPECT_EQ(info["countdown"], true);
    EXPECT_EQ(info["camera_device"], "");
    ASSERT_EQ(info["presets"].size(), 4u);
    // Compared as a whole object, so a field added to or taken from a preset shows up here.
    EXPECT_EQ(info["presets"][0], (nlohmann::json{{"key", "economy"}, {"short", "480p"}, {"weight", "≈0,7 ГБ/ч"}}));
    EXPECT_EQ(info["presets"][3]["key"], "high");

    const auto folder = env.root() / "записи";
    std::filesystem::create_directories(folder);
    // Made beforehand, because the free space and the disk label of the app are measured on this
    // folder.
    std::filesystem::create_directories(env.data_dir());
    const auto set = recwin::recording_info({{"recording",
                                              {{"dir", "  " + folder.string() + "/ "},
                                               {"quality", "low"},
                                               {"camera", true},
                                               {"camera_device", " Камера "}}},
                                             {"video", {{"export_dir", (env.root() / "нет").string()}}}});
    // Trimming removes the blanks around the path but not its final slash.
    EXPECT_EQ(set["dir"], folder.string() + "/");
    EXPECT_EQ(set["is_default"], false);
    EXPECT_EQ(set["exists"], true);
    EXPECT_EQ(set["quality"], "low");
    EXPECT_EQ(set["camera"], true);
    EXPECT_EQ(set["camera_device"], "Камера");
    // The chosen export folder does not exist, yet it counts as the user's choice and is not
    // replaced by the desktop.
    EXPECT_EQ(set["export_is_default"], false);
    // Free space and the mount point of a folder that exists.
    ASSERT_TRUE(set["free_gb"].is_number());
    ASSERT_TRUE(set["app_free_gb"].is_number());
    ASSERT_TRUE(set["minutes"].is_number());
    EXPECT_EQ(set["app_disk"], screenrec::disk_label(env.data_dir()));
    // A volume is named even though the export folder itself is missing.
    EXPECT_TRUE(set["export_volume"].is_string());

    // A missing folder of the user's choice is reported as missing, unlike the default one, which
    // is made.
    const auto missing = recwin::recording_info({{"recording", {{"dir", (env.root() / "нет").string()}}}});
    EXPECT_EQ(missing["exists"], false);
}

}  // namespace
