/*
 * Installs the tray on a fake app and checks its two menus, its tooltip and what the menu items
 * do. Starting or ending a recording switches between the menus and changes the title, and ending
 * it also puts back the text of the pause item. The actions are called directly or through
 * on_item, as a click would, and are judged by the log, the events sent to the page and the
 * windows built.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "dictation/dictation.h"
#include "lib/state_store.h"
#include "ui_close/close.h"
#include "updater/update_state.h"

namespace {
using testsupport::log_entries;

class TrayTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::reset_app_states();
        // The tests dereference app.tray, so a failed install has to stop them here.
        ASSERT_TRUE(tray::install(app));
    }
    std::vector<std::string> texts(std::size_t menu) {
        std::vector<std::string> out;
        for (const auto& item : app.tray->desc.menus.at(menu)) out.push_back(item.id + ":" + item.text);
        return out;
    }
    testsupport::FakeApp& app = testsupport::make_fake_app();
};

TEST_F(TrayTest, StartsIdleWithTheTitleVelmoraAndBothMenus) {
    EXPECT_EQ(app.tray->title, "Velmora");
    EXPECT_EQ(app.tray->desc.icon_path, "/icons/velmora.png");
    EXPECT_EQ(app.tray->menu, tray::kIdleMenu);
    EXPECT_EQ(texts(tray::kIdleMenu),
              (std::vector<std::string>{"open:Открыть", "folder:Папка расшифровок", "capture:Захват видео",
                                        "record_call:Записать только звук", "update:Проверить обновление",
                                        "quit:Выход"}));
    EXPECT_EQ(texts(tray::kRecordingMenu),
              (std::vector<std::string>{"open:Открыть", "folder:Папка расшифровок", "rec_pause:Пауза",
                                        "rec_stop:Остановить запись", "update:Проверить обновление", "quit:Выход"}));
}

TEST_F(TrayTest, TooltipFollowsTheRecordingState) {
    // Without a recording the other two arguments don't matter.
    EXPECT_EQ(tray::recording_tooltip(std::nullopt, true, true), "Velmora");
    EXPECT_EQ(tray::recording_tooltip("Созвон", false, false), "Velmora · идёт запись (Созвон)");
    EXPECT_EQ(tray::recording_tooltip("Zoom", true, false), "Velmora · идёт запись видео (Zoom)");
    EXPECT_EQ(tray::recording_tooltip("Zoom", true, true), "Velmora · идёт запись видео (Zoom) · пауза");

    tray::set_recording_state(app, "Созвон", false);
    EXPECT_EQ(app.tray->menu, tray::kRecordingMenu);
    EXPECT_EQ(app.tray->title, "Velmora · идёт запись (Созвон)");
    tray::set_pause_item(*tray::state(), true);
    // The name isn't passed again: the tray state remembers Созвон from set_recording_state. The
    // item and the tooltip are updated by separate calls, so a pause needs both.
    tray::set_recording_tooltip(*tray::state(), true);
    EXPECT_EQ(app.tray->item_texts["1/rec_pause"], "Продолжить запись");
    EXPECT_EQ(app.tray->title, "Velmora · идёт запись (Созвон) · пауза");

    // Ending the recording while paused also puts the item's text back, or the next recording
    // would start out offering to continue.
    tray::set_recording_state(app, std::nullopt, false);
    EXPECT_EQ(app.tray->menu, tray::kIdleMenu);
    EXPECT_EQ(app.tray->title, "Velmora");
    EXPECT_EQ(app.tray->item_texts["1/rec_pause"], "Пауза");
}

TEST_F(TrayTest, QuitAsksThePageToCloseWithModeOne) {
    testsupport::EventRecorder events;
    app.add_window("main");
    app.tray->desc.on_item("quit");
    ASSERT_EQ(events.payloads("ui:close-requested").size(), 1u);
    std::lock_guard lock(ui_close::coordinator().lock);
    EXPECT_EQ(ui_close::coordinator().mode, ui_close::kQuit);
    // As the question stays unanswered, its deadline is removed from the shared coordinator.
    ui_close::coordinator().deadline.reset();
}

TEST_F(TrayTest, OpenBuildsTheMainWindow) {
    // No main window exists yet, so raising it means building it.
    app.tray->desc.on_item("open");
    ASSERT_EQ(app.built.size(), 1u);
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO окно поднято: пункт «Открыть» в трее"});
}

TEST_F(TrayTest, RecordCallFromTheTrayReportsAStartFailure) {
    tray::record_call(app);
    ASSERT_EQ(log_entries().size(), 1u);
    // Compares the beginning alone; the reason after the colon isn't pinned down.
    EXPECT_EQ(log_entries()[0].rfind("ERROR созвон: запись из трея не стартовала: ", 0), 0u);
}

TEST_F(TrayTest, PauseWithoutRecordingWarns) {
    tray::toggle_pause(app);
    EXPECT_EQ(log_entries(), std::vector<std::string>{"WARN созвон: пауза из трея не сработала: Запись не идёт."});
}

TEST_F(TrayTest, UpdateWithNothingDownloadedChecksAndSaysSo) {
    // The order of the lines shows the path: with nothing at hand it checks, then still tries to
    // install and reports why that failed.
    tray::update_action(app);
    EXPECT_EQ(log_entries(),
              (std::vector<std::string>{"INFO updater: трей — обновления нет под рукой, проверяю",
                                        "INFO updater: устанавливаются через пакеты вашей системы",
                                        "INFO updater: из трея не поставилось — обновление ещё не скачано"}));
}

TEST_F(TrayTest, UpdateDuringWorkRaisesTheWindowInstead) {
    auto& pending = updater::pending_update();
    // An empty object is enough, because the busy check turns the action away before the download
    // is used.
    pending.downloaded = std::make_shared<updater::DownloadedUpdate>();
    lib::states().get<dictation::Dictation>().running->store(true);
    tray::update_action(app);
    // Two entries, not three: the adjacent string literals of the first are joined into one.
    EXPECT_EQ(log_entries(), (std::vector<std::string>{"INFO updater: из трея не ставлю посреди работы — Идёт "
                                                       "диктовка. Мы её завершим и вставим надиктованное.",
                                                       "INFO окно поднято: обновление из трея ждёт конца работы"}));
    EXPECT_EQ(app.built.size(), 1u);
}

}  // namespace
