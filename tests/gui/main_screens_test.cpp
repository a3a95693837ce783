// The main window's screens in the real webview: the page loads its fonts and
// draws the home, record and history screens; a picture of each is kept in
// the build folder (screens/) for a look by eye.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "gui/probe_steps.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

class MainScreens : public testsupport::TempEnvTest {};

// Width and height of a PNG from its header.
std::pair<int, int> png_size(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    auto be = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
    return {be(16), be(20)};
}

TEST_F(MainScreens, HomeRecordAndHistoryAreDrawnWithTheirFonts) {
    const std::filesystem::path dir = std::filesystem::path(VELMORA_BUILD_DIR) / "screens";
    std::filesystem::create_directories(dir);
    // A user past the first run who has seen this version's notes: the wizard
    // or the notes would cover the screens.
    testsupport::write_text(
            env.data_dir() / "config.json",
            nlohmann::json{{"onboarding", {{"completed", true}}}, {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}}}
                    .dump());
    const auto probe = testsupport::run_process({VELMORA_SCREENS_PROBE, dir.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.out << probe.err;
    auto steps = guitest::probe_steps(probe.out);
    EXPECT_EQ(steps["load"]["onest"], true);
    EXPECT_EQ(steps["load"]["unbounded"], true);
    EXPECT_EQ(steps["load"]["golos"], true);
    for (const std::string name : {"home", "job", "history"}) {
        EXPECT_EQ(steps[name]["screen"], name) << name;
        const auto [w, h] = png_size(dir / (name + ".png"));
        EXPECT_EQ(w, 1360) << name;
        EXPECT_EQ(h, 900) << name;
    }
}

}  // namespace
