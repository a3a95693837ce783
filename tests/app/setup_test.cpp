/*
 * Covers decisions made at program start: whether the first-run wizard is due, whether a window
 * opens or the program waits in the tray, which leftover files are cleared and which history
 * entries count as interrupted. first_run_bookkeeping stores its answer in onboarding.completed,
 * and the window decision depends on it, since a pending first run opens the window even on
 * autostart. The tests set up files in a temporary data directory and a fake app, then read back
 * the settings, the log and the windows built.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <future>

#include "app/main_window.h"
#include "history/entries.h"
#include "models/catalog.h"
#include "storage/fsutil.h"
#include "support/app_states.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::log_entries;
using testsupport::read_text;
using testsupport::write_text;

class FirstRunTest : public testsupport::TempEnvTest {
protected:
    // Tells a missing value from a stored false. The value is copied out because the settings it
    // points into end with this call.
    std::optional<nlohmann::json> completed() {
        const auto settings = config::load();
        const auto* value = config::find(settings, "onboarding.completed");
        return value ? std::optional<nlohmann::json>(*value) : std::nullopt;
    }
};

TEST_F(FirstRunTest, CleanMachineShowsTheWizard) {
    app::first_run_bookkeeping();
    EXPECT_EQ(completed(), nlohmann::json(false));
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO первый запуск: чистая установка, показываем мастер"});
    EXPECT_TRUE(app::first_run_pending());
}

TEST_F(FirstRunTest, TracesOfEarlierUseSkipTheWizard) {
    for (const char* trace : {"logs/app.log", "config.json.broken", "transcripts/a.json"}) {
        // Without this the config.json saved in the round before, already holding true, would
        // decide the result and the next trace would go untested.
        fs::remove_all(env.data_dir());
        write_text(env.data_dir() / trace, "x");
        app::first_run_bookkeeping();
        EXPECT_EQ(completed(), nlohmann::json(true)) << trace;
        EXPECT_EQ(testsupport::log_entries_starting("INFO первый запуск").back(),
                  "INFO первый запуск: следы прошлой работы найдены, мастер не показываем");
    }
}

// Models put in place by hand before the first start still leave the choices to the wizard.
TEST_F(FirstRunTest, AModelPlacedByHandIsNoTraceOfEarlierUse) {
    const fs::path model = models::repo_dir(models::kParakeetModel);
    for (const char* f : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "vocab.txt"})
        write_text(model / f, "x");
    // If the model weren't recognised, the test would pass without proving anything.
    ASSERT_TRUE(models::is_asr_model_installed(models::kParakeetModel));
    app::first_run_bookkeeping();
    EXPECT_EQ(completed(), nlohmann::json(false));
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO первый запуск: чистая установка, показываем мастер"});
    EXPECT_TRUE(app::first_run_pending());
}

TEST_F(FirstRunTest, EmptySettingsFileIsLeftAlone) {
    // An empty object is valid JSON but is treated like a file that couldn't be parsed: no answer
    // is stored and the text stays exactly as it was.
    write_text(config::config_path(), "{}");
    app::first_run_bookkeeping();
    EXPECT_EQ(read_text(config::config_path()), "{}");
    EXPECT_EQ(log_entries(),
              std::vector<std::string>{
                      "WARN первый запуск: config.json не разобран — мастер не показываем и файл не трогаем"});
}

TEST_F(FirstRunTest, AnExistingValueIsNeverChanged) {
    // Presence is what counts, not the type: a string here is kept and nothing is logged.
    write_text(config::config_path(), R"({"onboarding": {"completed": "later"}})");
    app::first_run_bookkeeping();
    EXPECT_EQ(read_text(config::config_path()), R"({"onboarding": {"completed": "later"}})");
    EXPECT_TRUE(log_entries().empty());
}

TEST_F(FirstRunTest, SettingsWithContentCountAsTraces) {
    write_text(config::config_path(), R"({"ui": {"theme": "dark"}})");
    app::first_run_bookkeeping();
    EXPECT_EQ(completed(), nlohmann::json(true));
    EXPECT_EQ(*config::find(config::load(), "ui.theme"), "dark");
}

class MainWindowDecisionTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::reset_app_states();
        auto main = main_window::window_for(std::nullopt);
        // Shows in the built window whether this declaration was used. The other window stands
        // first in the list, so picking by position instead of by label would fail.
        main.decorations = false;
        lib::WindowSpec other;
        other.label = "other";
        other.url = "other.html";
        app.configs = {other, main};
    }
    // extra is raw JSON put in before the closing brace, so it has to begin with a comma.
    void completed_onboarding(const char* extra = "") {
        write_text(config::config_path(), std::string(R"({"onboarding": {"completed": true})") + extra + "}");
    }
    testsupport::FakeApp& app = testsupport::make_fake_app();
};

TEST_F(MainWindowDecisionTest, PlainStartBuildsTheDeclaredMainWindow) {
    completed_onboarding();
    ASSERT_TRUE(app::main_window_decision(app, {"velmora"}));
    ASSERT_EQ(app.built.size(), 1u);
    EXPECT_EQ(app.built[0].label, "main");
    EXPECT_FALSE(app.built[0].decorations) << "from the declared configuration";
    EXPECT_EQ(app.actions(), std::vector<std::string>{"unminimize main"});

    ASSERT_TRUE(app::main_window_decision(app, {"velmora"}));
    EXPECT_EQ(app.built.size(), 1u) << "an existing window is left as it is";
}

TEST_F(MainWindowDecisionTest, AutostartWaitsInTheTray) {
    completed_onboarding();
    // Success with nothing built: the result reports errors, not whether a window opened.
    // start_minimized isn't set here, so waiting in the tray is the default.
    ASSERT_TRUE(app::main_window_decision(app, {"velmora", "--autostart"}));
    EXPECT_TRUE(app.built.empty());
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO автозапуск: окно не открываю, жду в трее"});
}

TEST_F(MainWindowDecisionTest, AutostartOpensTheWindowWhenNotMinimizedOrOnFirstRun) {
    completed_onboarding(R"(, "ui": {"start_minimized": 0})");
    ASSERT_TRUE(app::main_window_decision(app, {"velmora", "--autostart"}));
    EXPECT_EQ(app.built.size(), 1u);

    fs::remove(config::config_path());
    // An existing main window would be left alone and hide the effect of the missing settings.
    // built keeps counting, hence 2 below.
    ASSERT_TRUE(app.destroy_window("main"));
    ASSERT_TRUE(app::main_window_decision(app, {"velmora", "--autostart"}));
    EXPECT_EQ(app.built.size(), 2u) << "the first run is pending";
}

TEST_F(MainWindowDecisionTest, RelaunchMarkerActsOnceAsAutostart) {
    completed_onboarding();
    // The file's presence is the message; its content is empty. The first start removes it, so the
    // second one with the same arguments opens the window.
    write_text(env.data_dir() / "updates" / "relaunch-to-tray", "");
    ASSERT_TRUE(app::main_window_decision(app, {"velmora"}));
    EXPECT_TRUE(app.built.empty());
    EXPECT_FALSE(fs::exists(env.data_dir() / "updates" / "relaunch-to-tray"));
    ASSERT_TRUE(app::main_window_decision(app, {"velmora"}));
    EXPECT_EQ(app.built.size(), 1u);
}

TEST_F(MainWindowDecisionTest, BuildFailureEndsSetup) {
    completed_onboarding();
    app.build_error = "нет дисплея";
    EXPECT_EQ(app::main_window_decision(app, {"velmora"}).error(), "нет дисплея");
    app.configs.clear();
    app.build_error.clear();
    EXPECT_TRUE(app::main_window_decision(app, {"velmora"})) << "no declared main window: nothing to do";
    EXPECT_TRUE(app.built.size() == 1u);
}

TEST_F(MainWindowDecisionTest, TrayFailureStopsSetupBeforeTheWindow) {
    completed_onboarding();
    app.tray_error = "нет трея";
    // A plain start after onboarding would open a window, so the empty list shows that the tray
    // comes first.
    EXPECT_EQ(app::setup(app, {"velmora"}).error(), "нет трея");
    EXPECT_TRUE(app.built.empty());
}

// Temporary files of atomic writes an earlier run never finished are cleared
// at start; anything else, and what this run writes, is left alone.
TEST_F(MainWindowDecisionTest, StartClearsTemporaryFilesOfInterruptedWrites) {
    completed_onboarding();
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Lies in the future, so the file is newer than the start of this run by a clear margin.
    const auto this_run = fs::file_time_type::clock::now() + std::chrono::minutes(1);
    // Cleared names have two numbers joined by a dash before .tmp, as in 4242-0; notes.tmp and 1-x
    // don't match. The file under models matches but stays, so the place counts too. Three cases
    // are true, which gives the 3 in the log line.
    struct Case {
        const char* path;
        fs::file_time_type written;
        bool cleared;
    } cases[] = {
            {"config.json.4242-0.tmp", earlier, true},
            {"transcripts/1700000000-a.json.77-12.tmp", earlier, true},
            {"Расшифровки/Встреча.md.5-0.tmp", earlier, true},
            {"transcripts/1700000000-b.json.78-0.tmp", this_run, false},
            {"transcripts/notes.tmp", earlier, false},
            {"transcripts/a.json.1-x.tmp", earlier, false},
            {"models/some/deep.bin.1-0.tmp", earlier, false},
    };
    for (const auto& c : cases) {
        write_text(env.data_dir() / c.path, "x");
        // Has to follow the write, which sets the time to now.
        fs::last_write_time(env.data_dir() / c.path, c.written);
    }
    // Makes setup stop at the tray: the clearing has to be done by then, and the later steps don't
    // run.
    app.tray_error = "нет трея";
    EXPECT_FALSE(app::setup(app, {"velmora"}));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(env.data_dir() / c.path), !c.cleared) << c.path;
    EXPECT_EQ(testsupport::log_entries_starting("INFO убраны"),
              std::vector<std::string>{"INFO убраны недописанные временные файлы прошлых запусков: 3"});
}

TEST(Recovery, OnlyBooleanTrueMarksCount) {
    const std::vector<nlohmann::json> entries = {
            {{"id", 1}, {"in_progress", 1}},
            {{"id", 2}, {"video_pending", "true"}},
            {{"id", 3}, {"video_pending", true}},
            {{"id", 4}, {"in_progress", true}, {"video_pending", true}},
            "not an object",
    };
    // The number 1 and the string "true" don't count as marks. Entry 4 has both marks and is
    // listed under in_progress alone, so it doesn't land in both lists; the string entry is
    // skipped.
    const auto found = app::interrupted_entries(entries);
    ASSERT_EQ(found.in_progress.size(), 1u);
    EXPECT_EQ(found.in_progress[0]["id"], 4);
    ASSERT_EQ(found.video_pending.size(), 1u);
    EXPECT_EQ(found.video_pending[0]["id"], 3);
    EXPECT_TRUE(app::interrupted_entries({{{"in_progress", 1}}}).in_progress.empty());
}

}  // namespace

// The history is read off the main thread: setup goes on while another
// reader holds it.
TEST_F(MainWindowDecisionTest, RecoveryDoesNotWaitForTheHistory) {
    std::unique_lock held(history::lock());
    auto started = std::async(std::launch::async, [this] { app::spawn_recovery(app); });
    // Taken before the unlock, after which even a blocked call could finish. The lock is then let
    // go before waiting, so a failure is reported instead of hanging the test.
    const bool returned = started.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    held.unlock();
    started.wait();
    EXPECT_TRUE(returned);
}
