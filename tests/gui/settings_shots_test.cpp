// Pictures of the first-run wizard and of settings pages in the real window
// (WebKitGTK, 1360 × 900), saved under the build folder for people to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "gui/gui_support.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Background;
using guitest::eventually;

class SettingsShots : public testsupport::TempEnvTest {};

std::string window_of(const std::string& title) {
    const auto tree = testsupport::run_process({"/usr/bin/xwininfo", "-root", "-tree"});
    const std::regex line("(0x[0-9a-f]+) \"" + title + "\": \\([^)]*\\)\\s+1360x900");
    std::smatch m;
    return std::regex_search(tree.out, m, line) ? m[1].str() : "";
}

TEST_F(SettingsShots, WizardAndSettingsPagesAreDrawnInTheWindow) {
    const fs::path handover = env.root() / "shots";
    fs::create_directories(handover);
    const fs::path out = env.root() / "probe.out";
    // A user past the first run, so the page starts no wizard of its own.
    testsupport::write_text(env.data_dir() / "config.json", R"({"onboarding": {"completed": true}})");
    // Drawn without GL compositing, the window's pixels follow the page closely.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    Background probe({VELMORA_SETTINGS_SHOTS, std::string(VELMORA_SOURCE_DIR) + "/tests/web/stand_in_main.js",
                      handover.string()},
                     env.root(), out);
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "gui";
    fs::create_directories(shots);
    std::string id;
    fs::path previous;
    ASSERT_TRUE(eventually([&] { return !(id = window_of("Velmora")).empty(); })) << testsupport::read_text(out);
    for (const std::string name : {"wizard-first", "wizard-dictation", "wizard-done", "settings-storage",
                                   "settings-speed", "settings-general"}) {
        ASSERT_TRUE(eventually(
                [&] { return testsupport::read_text(out).find("\"result\":\"" + name + "\"") != std::string::npos; },
                90s))
                << testsupport::read_text(out);
        const fs::path shot = shots / (name + ".png");
        // The window's pixels follow the page a moment later: the bare page has
        // a few hundred colours, a drawn screen thousands, and a picture equal to
        // the previous scene's is the window not yet repainted.
        EXPECT_TRUE(eventually(
                [&] {
                    const auto taken = testsupport::run_process({"/usr/bin/import", "-window", id, shot.string()});
                    if (taken.exit_code != 0) return false;
                    const auto colours =
                            testsupport::run_process({"/usr/bin/convert", shot.string(), "-format", "%k", "info:"});
                    if (std::atoi(colours.out.c_str()) <= 1000) return false;
                    const auto same = testsupport::run_process(
                            {"/usr/bin/compare", "-metric", "AE", shot.string(), previous.string(), "null:"});
                    return previous.empty() || same.exit_code != 0;
                },
                60s))
                << name << ": the screen is drawn in the window";
        // Once more after the repaint settles (fonts, the last layout pass).
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(testsupport::run_process({"/usr/bin/import", "-window", id, shot.string()}).exit_code, 0);
        previous = shot;
        std::ofstream(handover / (name + ".taken")) << "";
    }
    EXPECT_EQ(probe.wait(60s), 0) << testsupport::read_text(out);
}

}  // namespace
