// The main window's screens in the real webview: the page loads its fonts and
// shows the home, record and history screens with their content; a picture of
// each is kept in the build folder (screens/) for a look by eye.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

class MainScreens : public testsupport::TempEnvTest {};

TEST_F(MainScreens, HomeRecordAndHistoryShowTheirContentAndArePictured) {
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
    // What each screen showed when its picture was taken: the records the probe sent as native events.
    const std::map<std::string, std::vector<std::string>> expected = {
            {"home", {"Перевести в текст"}},
            {"job",
             {"Планёрка.mp4", "Анна", "Иван", "Мария", "Доброе утро! Начнём с итогов прошлой недели",
              "в тестовой сборке нашли ошибку с экспортом в SRT"}},
            {"history", {"Планёрка.mp4", "Лекция.mp3", "Интервью.mov", "В очереди", "Купить молоко"}},
    };
    for (const auto& [name, parts] : expected) {
        EXPECT_EQ(steps[name]["screen"], name) << name;
        EXPECT_TRUE(guitest::shows(steps[name]["text"], parts)) << name;
        EXPECT_EQ(steps[name]["rc"], 0) << name;
        EXPECT_TRUE(std::filesystem::exists(dir / (name + ".png"))) << name;
    }
}

}  // namespace
