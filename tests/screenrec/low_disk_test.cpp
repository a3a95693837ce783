/*
 * Checks the rule that refuses a recording when a disk is too short, from its arithmetic up to the
 * window that reports it. The rule looks at two volumes, the one with the recordings and the one
 * with the app's data, and names the short one. Pure functions are tested with tables of byte
 * counts; start_session is then run with a supplied free-space function and with a real small
 * disk. The options built for the recording and the label of a disk are checked alongside.
 */
#include "screenrec/low_disk.h"

#include <gtest/gtest.h>

#include <limits>

#include "config/config.h"
#include "recwin/view.h"
#include "screenrec/recording_dir.h"
#include "screenrec/session_start.h"
#include "storage/paths.h"
#include "support/app_states.h"
#include "support/fake_app.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using screenrec::Volume;
using testsupport::TempEnvTest;

const screenrec::QualityPreset& preset(std::size_t i) { return screenrec::kQualityPresets[i]; }

// Minutes are the free space less a reserve of 2,000,000,000 bytes, divided by the hourly rate in
// GB. For 12 GB and preset 1 that is 10 / 6.3824 = 1.5668 hours, or 94.0085 minutes; for 5 GB and
// preset 0 it is 3 / 15.3824 hours, or 11.7 minutes.
TEST(ScreenrecLowDisk, RateAndMinutes) {
    const double rates[] = {15.3824, 6.3824, 3.9824, 2.7824};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(screenrec::recording_rate(preset(i)), rates[i]);
    EXPECT_NEAR(screenrec::minutes_left(12'000'000'000, preset(1)), 94.0085, 1e-4);
    EXPECT_NEAR(screenrec::minutes_left(5'000'000'000, preset(1)), 28.2, 0.05);
    EXPECT_NEAR(screenrec::minutes_left(5'000'000'000, preset(0)), 11.7, 0.05);
}

using Free = std::optional<std::uint64_t>;
// One row of input and answer: an empty free value means that the volume could not be read, and an
// empty short_one means that nothing refuses.
struct ShortCase {
    Free recordings, app;
    std::optional<Volume> short_one;
};

// With the four presets only the 5 GB floor decides: at 5,000,000,000 bytes
// even "high" leaves more than five minutes.
TEST(ScreenrecLowDisk, FiveGigabytesDecideWhateverThePreset) {
    // The largest possible value shows that a huge volume does not overflow into a refusal.
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    const ShortCase cases[] = {
            {5'000'000'000, 5'000'000'000, std::nullopt},
            {4'999'999'999, 5'000'000'000, Volume::Recordings},
            {5'000'000'000, 4'999'999'999, Volume::App},
            {5'000'000'000, 4'000'000'000, Volume::App},
            {4'999'999'999, 4'999'999'999, Volume::Recordings},  // the recording folder is asked first
            {2'000'000'000, kMost, Volume::Recordings},          // all of it the reserve
            {0, 5'000'000'000, Volume::Recordings},
            {kMost, kMost, std::nullopt},
            // A volume that cannot be read never refuses.
            {std::nullopt, std::nullopt, std::nullopt},
            {std::nullopt, 4'999'999'999, Volume::App},
            {4'999'999'999, std::nullopt, Volume::Recordings},
    };
    for (std::size_t i = 0; i < screenrec::kQualityPresets.size(); ++i) {
        SCOPED_TRACE(preset(i).key);
        // Guards the premise of the table: 3 GB above the reserve lasts five minutes up to a rate
        // of 36 GB an hour. A preset heavier than that would make the minutes decide, and the rows
        // at exactly 5 GB would no longer hold.
        EXPECT_GT(screenrec::minutes_left(5'000'000'000, preset(i)), 5.0);
        for (const auto& c : cases) EXPECT_EQ(screenrec::short_volume(c.recordings, c.app, preset(i)), c.short_one);
    }
}

// A rate of 20 GB an hour (R = 41.3824) needs 5,448,533,334 bytes for five
// minutes: below that the minutes refuse, on each volume in turn.
TEST(ScreenrecLowDisk, FiveMinutesDecideForAHeavyRate) {
    // A copy, so the shared presets keep their values for the other tests.
    screenrec::QualityPreset heavy = preset(0);
    heavy.gb_per_hour = 20;
    EXPECT_DOUBLE_EQ(screenrec::recording_rate(heavy), 41.3824);
    // Five minutes at this rate take 41.3824 GB * 5 / 60 = 3,448,533,333.3 bytes; with the reserve
    // of 2,000,000,000 and rounded up this is kEnough, and one byte less falls short.
    constexpr std::uint64_t kEnough = 5'448'533'334, kShort = 5'448'533'333;
    EXPECT_GE(screenrec::minutes_left(kEnough, heavy), 5.0);
    EXPECT_LT(screenrec::minutes_left(kShort, heavy), 5.0);
    // 5,000,000,000 bytes pass the floor but last 3 / 41.3824 hours, about 4.35 minutes, so they
    // still refuse. An unreadable recordings volume does not stop the app's volume from being
    // checked.
    const ShortCase cases[] = {
            {kEnough, kEnough, std::nullopt},
            {kShort, kEnough, Volume::Recordings},
            {kEnough, kShort, Volume::App},
            {5'000'000'000, kEnough, Volume::Recordings},
            {kShort, 4'999'999'999, Volume::Recordings},
            {std::nullopt, kShort, Volume::App},
    };
    for (const auto& c : cases) EXPECT_EQ(screenrec::short_volume(c.recordings, c.app, heavy), c.short_one);
}

// A call records no camera and always both sound sources, whatever the
// switches; outside a call the switches decide.
TEST(ScreenrecLowDisk, VideoOptionsOfTheSwitches) {
    struct Case {
        nlohmann::json recording;
        bool call;
        nlohmann::json camera;
        bool mic, system;
    };
    // A null camera means none is recorded, while "" means the camera is on with no device named.
    // Switches may be numbers, 1 for on and 0 for off. Left out, the camera is off and both sound
    // sources are on. Device names are trimmed.
    const Case cases[] = {
            {{{"camera", true}, {"mic", false}, {"camera_device", "Камера"}}, true, nullptr, true, true},
            {{{"camera", true}, {"mic", false}, {"system_audio", 0}}, false, "", false, false},
            {{{"camera", 1}, {"camera_device", "  Камера  "}}, false, "Камера", true, true},
            {{{"camera", false}, {"camera_device", "Камера"}}, false, nullptr, true, true},
            {nlohmann::json::object(), false, nullptr, true, true},
    };
    const fs::path folder = "/home/user/Видео";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recording.dump());
        const auto options = screenrec::video_options({{"recording", c.recording}}, folder, preset(2), c.call);
        EXPECT_EQ(options, (nlohmann::json{{"dir", folder.string()},
                                           {"camera_device", c.camera},
                                           {"quality", "low"},
                                           {"video", true},
                                           {"mic", c.mic},
                                           {"system_audio", c.system}}));
    }
}

class ScreenrecSessionStart : public TempEnvTest {
protected:
    // App states are shared by the process, so each test starts from fresh ones. The data folder
    // is made here because it is the path that stands for Volume::App.
    void SetUp() override {
        testsupport::reset_app_states();
        fs::create_directories(paths::data_dir());
    }
    testsupport::FakeApp app;
};

// The rule runs on each folder's own volume, before the engine is asked.
TEST_F(ScreenrecSessionStart, RefusedForTheShortVolume) {
    const fs::path recordings = screenrec::default_recording_dir();
    for (const Volume volume : {Volume::Recordings, Volume::App}) {
        const auto outcome = screenrec::start_session(app, screenrec::monitor_recording(0), "Экран", "", false,
                                                      [&](const fs::path& path) -> std::optional<std::uint64_t> {
                                                          // True for the recordings path when that volume is
                                                          // to be short, and for every other path when the
                                                          // app's is. The short one gets one byte less than
                                                          // the floor, the other exactly the floor.
                                                          const bool on_short = (path == recordings) ==
                                                                                (volume == Volume::Recordings);
                                                          return on_short ? 4'999'999'999 : 5'000'000'000;
                                                      });
        EXPECT_EQ(outcome.kind, screenrec::SessionOutcome::Kind::LowDisk);
        EXPECT_EQ(outcome.volume, volume);
    }
    // With neither volume readable the disk rule lets the start through, so the outcome is Failed
    // and not LowDisk.
    const auto unknown = screenrec::start_session(app, screenrec::monitor_recording(0), "Экран", "", false,
                                                  [](const fs::path&) { return std::optional<std::uint64_t>{}; });
    EXPECT_EQ(unknown.kind, screenrec::SessionOutcome::Kind::Failed);  // passed on to the engine
}

// A real small volume where the runner may mount one: its free space is read
// from the system and its mount point names the disk.
TEST_F(ScreenrecSessionStart, SmallTmpfsIsTooShort) {
    const fs::path small = env.root() / "small";
    fs::create_directories(small);
    // Mounting usually needs root, so a refusal skips the test instead of failing it. At 16 MB the
    // volume lies far below the 5 GB floor.
    if (testsupport::run_process({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", small.string()})
                .exit_code != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // The saved setting makes the small volume the recordings folder, which start_session reads
    // from the config.
    ASSERT_TRUE(config::save({{"recording", {{"dir", small.string()}}}}));
    const auto outcome = screenrec::start_session(app, screenrec::monitor_recording(0), "Экран", "", false);
    EXPECT_EQ(outcome.kind, screenrec::SessionOutcome::Kind::LowDisk);
    EXPECT_EQ(outcome.volume, Volume::Recordings);
    EXPECT_EQ(screenrec::disk_label(small), small.string());
    EXPECT_TRUE(fs::is_empty(small));  // nothing half-written
    // A mount point cannot be removed while a file system is still mounted on it.
    testsupport::run_process({"/usr/bin/umount", small.string()});
}

// A bad folder ends the start with the folder check's own user text, not with a low-disk outcome.
TEST_F(ScreenrecSessionStart, FolderFailureEndsIt) {
    config::Config settings = {{"recording", {{"dir", "relative/folder"}}}};
    ASSERT_TRUE(config::save(settings));
    const auto outcome = screenrec::start_session(app, screenrec::monitor_recording(0), "Экран", "", false);
    EXPECT_EQ(outcome.kind, screenrec::SessionOutcome::Kind::Failed);
    EXPECT_EQ(outcome.text, "Папка для записей задана неверно. Выберите её заново в настройках «Запись экрана».");
}

TEST_F(ScreenrecSessionStart, LowDiskViewOfTheShortVolume) {
    // Minutes are shown whole: 0.4 becomes 1 and 7.5 becomes 8. A value too large for 64 bits,
    // such as 1e30, stops at the maximum, and unknown minutes stay null.
    const std::pair<std::optional<double>, nlohmann::json> minutes[] = {
            {std::nullopt, nullptr}, {0.4, 1}, {7.5, 8}, {1e30, std::numeric_limits<std::uint64_t>::max()}};
    for (const auto& [given, shown] : minutes) {
        recwin::low_disk_view(app, "running", given, Volume::App);
        const auto view = recwin::current_view();
        EXPECT_EQ(view["view"], "low_disk");
        EXPECT_EQ(view["phase"], "running");
        EXPECT_EQ(view["minutes"], shown);
        EXPECT_EQ(view["volume"], "App");
        EXPECT_EQ(view["disk"], screenrec::disk_label(paths::data_dir()));
        EXPECT_GT(view["free_gb"].get<double>(), 0.0);
        EXPECT_EQ(view["need_gb"], 5);
    }
    // The view is held outside the test, so it has to be cleared before the next one looks at it.
    recwin::hide_rec_window(app);
    EXPECT_TRUE(recwin::current_view().is_null());
}

// The label is the mount point that holds the path. The path need not exist, since a missing one
// still resolves to the root; an empty path gives an empty label.
TEST(ScreenrecDiskLabel, MountPointOfThePath) {
    EXPECT_EQ(screenrec::disk_label("/proc/self/status"), "/proc");
    EXPECT_EQ(screenrec::disk_label("/no/such/place"), "/");
    EXPECT_EQ(screenrec::disk_label(""), "");
}

}  // namespace
