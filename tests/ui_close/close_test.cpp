/*
 * Checks how closing the main window is agreed with the page in it. A request gets an id and is
 * announced in an event; the page then confirms it, cancels it or asks for more time, and a
 * watchdog on a fake clock acts when no answer comes. The mode, which further requests can only
 * raise, and the background features decide whether the program goes to the tray, is minimised,
 * quits or installs an update. The coordinator, configuration and job queue are shared state,
 * reset or set up by the fixture and the tests; exits happen on other threads, so tests wait for
 * them.
 */
#include "ui_close/close.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "jobs/app_state.h"
#include "config/config.h"
#include "app/tray.h"
#include "lib/state_store.h"
#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "ui_close/handshake.h"
#include "updater/update_state.h"
#include "video_export/queue.h"

namespace {
using namespace std::chrono_literals;
using testsupport::FakeApp;
using testsupport::log_entries_starting;

// Gives each test a fake application with a main window, and a recorder for the events sent to the
// page.
class CloseTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // Resetting first makes the numbering start again, so each test can rely on its first
        // request having id 1. The window matters too: without one a request is carried out at
        // once and not announced.
        testsupport::reset_app_states();
        app.add_window("main");
        lib::set_app(&app);
    }

    // A background feature keeps the program in the tray when the window closes.
    static void keep_in_tray() {
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(config::update([](config::Config& s) { config::set_path(s, "dictation.enabled", true); }));
    }

    ui_close::Coordinator& c() { return ui_close::coordinator(); }
    // Reads the flag under the coordinator's lock, because other threads take part in a close.
    // Don't call it while holding that lock.
    bool quitting() {
        std::lock_guard lock(c().lock);
        return c().quitting;
    }

    // The id of the pending request, as a page that asks later is told it.
    static std::optional<std::uint64_t> pending_id() {
        // A null value means that no request is pending; otherwise the id is read from the same
        // payload the page would get.
        const auto pending = ui_close::pending_request();
        if (pending.is_null()) return std::nullopt;
        return pending.at("requestId").get<std::uint64_t>();
    }

    FakeApp& app = testsupport::make_fake_app();
    testsupport::EventRecorder events;
};

TEST_F(CloseTest, RequestsAreNumberedFromOneAndAnnouncedOnce) {
    ui_close::request_main_close(app, ui_close::kCloseWindow);
    ui_close::request_main_close(app, ui_close::kCloseWindow);  // a second click while pending
    const auto announced = events.payloads("ui:close-requested");
    ASSERT_EQ(announced.size(), 1u);
    // "ask" is null because no export is in work.
    EXPECT_EQ(announced[0], nlohmann::json({{"requestId", 1}, {"ask", nullptr}}));
    EXPECT_EQ(pending_id(), 1u);
    // The number in brackets is the mode: 0 closes the window, 1 quits.
    EXPECT_EQ(log_entries_starting("INFO закрытие:"),
              std::vector<std::string>{"INFO закрытие: запрос 1 (0) отправлен интерфейсу"});

    ui_close::cancel(1);
    ui_close::request_main_close(app, ui_close::kQuit);
    EXPECT_EQ(events.payloads("ui:close-requested").back()["requestId"], 2) << "ids never repeat";
    // Leaves no request pending for the watchdog when the test ends.
    ui_close::cancel(2);
}

TEST_F(CloseTest, AFurtherRequestOnlyRaisesTheMode) {
    ui_close::request_main_close(app, ui_close::kCloseWindow);
    // The modes are ordered 0 close, 1 quit, 2 install, and the highest one asked for wins. The
    // later quit therefore neither lowers the mode nor sends a second event.
    ui_close::request_main_close(app, ui_close::kInstallUpdate);
    ui_close::request_main_close(app, ui_close::kQuit);  // 2 stays 2
    EXPECT_EQ(events.payloads("ui:close-requested").size(), 1u);
    std::lock_guard lock(c().lock);
    EXPECT_EQ(c().mode, ui_close::kInstallUpdate);
    // Clears the deadline directly, as the lock is already held here.
    c().deadline.reset();
}

TEST_F(CloseTest, ReadyQuitsAndAStaleIdIsRefused) {
    ui_close::request_main_close(app, ui_close::kCloseWindow);
    ui_close::request_main_close(app, ui_close::kQuit);  // a tray quit during a pending close
    // A wrong id is refused without harm to the pending request, which the next line still
    // confirms.
    EXPECT_EQ(ui_close::confirm(7).error(), "запрос закрытия уже не актуален");
    EXPECT_TRUE(ui_close::confirm(1));
    EXPECT_TRUE(quitting());
    EXPECT_FALSE(pending_id());
    // The exit is asked for on a thread of its own, so it may come after confirm has returned.
    ASSERT_TRUE(FakeApp::wait_until([&] { return !app.exit_requests().empty(); })) << "the exit thread asks the loop";
    EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
    // Confirming used the request up; a second answer finds none.
    EXPECT_EQ(ui_close::confirm(1).error(), "запрос закрытия уже не актуален");
    // The log shows mode 1: the tray quit raised the pending close from 0 before the page
    // answered.
    EXPECT_EQ(log_entries_starting("INFO закрытие: интерфейс подтвердил"),
              std::vector<std::string>{"INFO закрытие: интерфейс подтвердил запрос 1 (1)"});
}

TEST_F(CloseTest, CancelDropsTheRequestOnceAndNextQuitAsksAgain) {
    ui_close::request_main_close(app, ui_close::kQuit);
    ui_close::cancel(5);  // not the pending id: nothing
    ui_close::cancel(1);
    // The second cancel finds nothing pending and must stay silent, hence the single log line
    // below.
    ui_close::cancel(1);
    EXPECT_EQ(log_entries_starting("INFO закрытие: интерфейс отменил"),
              std::vector<std::string>{"INFO закрытие: интерфейс отменил запрос 1"});
    EXPECT_FALSE(quitting());
    EXPECT_EQ(ui_close::confirm(1).error(), "запрос закрытия уже не актуален");
    EXPECT_FALSE(ui_close::keep_alive(1));

    // The cancelled request no longer absorbs new ones, so this one is announced again, under the
    // next id.
    ui_close::request_main_close(app, ui_close::kQuit);
    EXPECT_EQ(events.payloads("ui:close-requested").size(), 2u);
    EXPECT_EQ(pending_id(), 2u);
    ui_close::cancel(2);
}

TEST_F(CloseTest, WatchdogClosesAtTheDeadlineAndBusyMovesIt) {
    // With a tray and a background feature, closing destroys the window without ending the
    // program, so the window's absence shows when the watchdog acted.
    ASSERT_TRUE(tray::install(app));
    keep_in_tray();
    auto& clock = app.fake_clock();
    ui_close::request_main_close(app, ui_close::kCloseWindow);
    // The watchdog runs on its own thread. The clock may move only once that thread sleeps on it,
    // or the steps below would not line up with its wake-ups.
    ASSERT_TRUE(clock.wait_for_sleepers(1));

    clock.advance(4900ms);
    EXPECT_TRUE(ui_close::keep_alive(1));  // deadline: 4.9 s + 5 s
    // An id that is not pending is refused and moves no deadline.
    EXPECT_FALSE(ui_close::keep_alive(2));
    clock.advance(200ms);  // 5.1 s: past the first deadline, the watchdog sleeps again
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_TRUE(app.has_window("main"));
    EXPECT_EQ(pending_id(), 1u);

    // 4900 + 200 + 4799 = 9899 ms, one short of the moved deadline at 9900, so the window must
    // still be there.
    clock.advance(4799ms);  // 9.899 s
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_TRUE(app.has_window("main"));

    clock.advance(1ms);  // 9.9 s
    ASSERT_TRUE(FakeApp::wait_until([&] { return !app.has_window("main"); }));
    EXPECT_FALSE(pending_id());
    // The message names the 5 s allowance, not the 9.9 s that really passed.
    EXPECT_EQ(log_entries_starting("WARN закрытие:"),
              std::vector<std::string>{"WARN закрытие: интерфейс не ответил за 5 с — закрываю без него (0)"});
    EXPECT_EQ(ui_close::confirm(1).error(), "запрос закрытия уже не актуален");
}

// A page that never answers (its process stopped) drops no queued file
// unasked: the shell's own question comes in its place; declined here.
TEST_F(CloseTest, AWatchdogOverQueuedWorkAsksInsteadOfDroppingIt) {
    auto& jobs = lib::states().get<jobs::AppState>();
    {
        // The lock is held for this block only: the request and the watchdog look at the queue
        // themselves later.
        std::lock_guard lock(jobs.queue_lock);
        jobs.queue.push_back({"/m/ждёт.mp3", std::nullopt, std::nullopt, std::nullopt});
    }
    auto& clock = app.fake_clock();
    ui_close::request_main_close(app, ui_close::kQuit);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(5s);
    // The line about the cancelled close shows that the question was asked and declined; the
    // checks after it would be too early without this wait.
    ASSERT_TRUE(FakeApp::wait_until([&] { return !log_entries_starting("INFO закрытие: отменено").empty(); }));
    EXPECT_EQ(log_entries_starting("WARN закрытие:"),
              std::vector<std::string>{"WARN закрытие: интерфейс не ответил за 5 с — спросил сам (1)"});
    EXPECT_EQ(log_entries_starting("INFO закрытие: страница окна не отвечает").size(), 1u);
    // No file was reported as dropped, and the program goes on as if no quit had been asked for.
    EXPECT_TRUE(log_entries_starting("WARN выход: остались необработанными").empty());
    EXPECT_FALSE(quitting());
    EXPECT_TRUE(app.exit_requests().empty());
    EXPECT_TRUE(app.has_window("main"));
}

TEST_F(CloseTest, WatchdogOfAQuitRaisesQuitting) {
    auto& clock = app.fake_clock();
    ui_close::request_main_close(app, ui_close::kQuit);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(5s);
    // With nothing queued there is no question to ask, and the quit goes ahead at the deadline.
    // The flag must already be up when the exit request arrives.
    ASSERT_TRUE(FakeApp::wait_until([&] { return !app.exit_requests().empty(); }));
    EXPECT_TRUE(quitting());
}

TEST_F(CloseTest, WithoutMainWindowTheCloseRunsAtOnceUnannounced) {
    // Without the window no page could answer, so there is nothing to announce, log or wait for.
    ASSERT_TRUE(app.destroy_window("main"));
    ui_close::request_main_close(app, ui_close::kQuit);
    ASSERT_TRUE(FakeApp::wait_until([&] { return !app.exit_requests().empty(); }));
    EXPECT_TRUE(events.all().empty());
    EXPECT_TRUE(log_entries_starting("INFO закрытие:").empty());
    EXPECT_FALSE(pending_id());
}

TEST_F(CloseTest, ModeZeroStaysInTrayOnlyWithABackgroundFeature) {
    ASSERT_TRUE(tray::install(app));
    keep_in_tray();
    // Calls the final step directly, without the request and the page's answer before it.
    EXPECT_TRUE(ui_close::finish_close(app, ui_close::kCloseWindow));
    EXPECT_FALSE(app.has_window("main"));
    EXPECT_TRUE(app.exit_requests().empty());
    EXPECT_FALSE(quitting());
    EXPECT_EQ(log_entries_starting("INFO окно закрыто"),
              std::vector<std::string>{"INFO окно закрыто — программа продолжает работать в трее"})
            << "no folder is watched: dictation keeps the program";

    // With the feature off nothing needs the program any more, so the same mode 0 now quits. The
    // window has to be added again because the first close destroyed it.
    ASSERT_TRUE(config::update([](config::Config& s) { config::set_path(s, "dictation.enabled", false); }));
    app.add_window("main");
    EXPECT_TRUE(ui_close::finish_close(app, ui_close::kCloseWindow));
    EXPECT_TRUE(quitting());
    ASSERT_TRUE(FakeApp::wait_until([&] { return !app.exit_requests().empty(); }));
    EXPECT_TRUE(app.has_window("main")) << "a quit leaves the window to the exit";
}

TEST_F(CloseTest, TheLogNamesFolderWatchingOnlyWhenAFolderIsWatched) {
    ASSERT_TRUE(tray::install(app));
    // A missing "watch_enabled" counts as on, but watching also needs a folder. In the last two
    // cases only the calls feature keeps the program running, so the general wording is expected.
    const struct {
        const char* settings;
        const char* line;
    } cases[] = {
            {R"({"watch_folder": "/media/in"})", "INFO окно закрыто — слежка за папкой продолжает работать в трее"},
            {R"({"watch_folder": "/media/in", "calls": {"enabled": true}})",
             "INFO окно закрыто — слежка за папкой продолжает работать в трее"},
            {R"({"watch_enabled": false, "watch_folder": "/media/in", "calls": {"enabled": true}})",
             "INFO окно закрыто — программа продолжает работать в трее"},
            {R"({"watch_enabled": true, "calls": {"enabled": true}})",
             "INFO окно закрыто — программа продолжает работать в трее"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(config::update([&](config::Config& s) { s = nlohmann::json::parse(c.settings); }));
        app.add_window("main");
        // The log keeps the lines of earlier cases, so each case checks that exactly one was added
        // and reads the last.
        const auto before = log_entries_starting("INFO окно закрыто").size();
        EXPECT_TRUE(ui_close::finish_close(app, ui_close::kCloseWindow));
        const auto lines = log_entries_starting("INFO окно закрыто");
        ASSERT_EQ(lines.size(), before + 1) << c.settings;
        EXPECT_EQ(lines.back(), c.line) << c.settings;
        EXPECT_FALSE(app.has_window("main")) << c.settings;
    }
}

// Without a tray host (or without any icon) the window is minimised, so the running program stays in sight.
TEST_F(CloseTest, WithoutATrayHostClosingMinimises) {
    keep_in_tray();
    // The first pass has no tray icon at all; the second has one that no host shows. Both must
    // minimise, since a destroyed window would leave nothing to bring the program back with.
    for (const bool installed : {false, true}) {
        if (installed) {
            ASSERT_TRUE(tray::install(app));
            app.tray->hosted = false;
        }
        EXPECT_TRUE(ui_close::finish_close(app, ui_close::kCloseWindow));
        EXPECT_TRUE(app.has_window("main")) << installed;
        EXPECT_EQ(app.actions().back(), "minimize main") << installed;
        EXPECT_TRUE(log_entries_starting("INFO окно закрыто").empty()) << installed;
        // The count grows over the two passes: 1 after the first, 2 after the second.
        EXPECT_EQ(log_entries_starting("INFO окно свёрнуто").size(), installed ? 2u : 1u);
        EXPECT_FALSE(quitting());
        EXPECT_TRUE(app.exit_requests().empty());
    }
}

TEST_F(CloseTest, AskIsExportOnlyWhenTheRequestEndsTheProgramDuringAnExport) {
    {
        auto& exports = video_export::export_queue();
        std::lock_guard lock(exports.lock);
        exports.queue.push_back({4, "rec.mp4"});
    }
    struct Case {
        ui_close::Mode mode;
        bool tray;
        nlohmann::json ask;
    };
    // A quit ends the program whatever the features are, while closing the window does so only
    // with no background feature on. An install request does not ask about the export.
    for (const Case& k :
         {Case{ui_close::kQuit, true, "export"}, Case{ui_close::kCloseWindow, false, "export"},
          Case{ui_close::kCloseWindow, true, nullptr}, Case{ui_close::kInstallUpdate, false, nullptr}}) {
        // The setting alone decides here; this test installs no tray icon.
        ASSERT_TRUE(config::update([&](config::Config& s) { config::set_path(s, "dictation.enabled", k.tray); }));
        ui_close::request_main_close(app, k.mode);
        const auto id = pending_id();
        ASSERT_TRUE(id);
        EXPECT_EQ(events.payloads("ui:close-requested").back()["ask"], k.ask) << int(k.mode) << " " << k.tray;
        // Without this the next case would only raise the mode of the pending request, and no new
        // event would come.
        ui_close::cancel(*id);
    }
}

// The queue is not kept across runs: a request that ends the program names
// the files it would drop, running one first.
TEST_F(CloseTest, FilesInWorkAreNamedWhenTheRequestEndsTheProgram) {
    // One file running and one waiting, each set under its own lock. The page is told file names
    // without their folders, so "/m/идёт.wav" becomes "идёт.wav".
    auto& jobs = lib::states().get<jobs::AppState>();
    {
        std::lock_guard lock(jobs.current_job_lock);
        jobs.current_job = jobs::ActiveJob{"/m/идёт.wav"};
    }
    {
        std::lock_guard lock(jobs.queue_lock);
        jobs.queue.push_back({"/m/ждёт.mp3", std::nullopt, std::nullopt, std::nullopt});
    }
    struct Case {
        ui_close::Mode mode;
        bool tray;
        bool named;
    };
    // As with exports, the files are named for a quit and for a close with no background feature,
    // but not for an install.
    for (const Case& k : {Case{ui_close::kQuit, true, true}, Case{ui_close::kCloseWindow, false, true},
                          Case{ui_close::kCloseWindow, true, false}, Case{ui_close::kInstallUpdate, false, false}}) {
        ASSERT_TRUE(config::update([&](config::Config& s) { config::set_path(s, "dictation.enabled", k.tray); }));
        ui_close::request_main_close(app, k.mode);
        const auto id = pending_id();
        ASSERT_TRUE(id);
        const auto payload = events.payloads("ui:close-requested").back();
        // A page loaded again mid-close is told the same, the files included.
        EXPECT_EQ(ui_close::pending_request(), payload) << int(k.mode);
        // The running file comes before the queued one. When nothing is to be named the key is
        // absent, not an empty array.
        if (k.named)
            EXPECT_EQ(payload["jobs"], nlohmann::json::array({"идёт.wav", "ждёт.mp3"})) << int(k.mode);
        else
            EXPECT_FALSE(payload.contains("jobs")) << int(k.mode) << " " << k.tray;
        ui_close::cancel(*id);
    }
    // Takes both locks in one step, which scoped_lock does without deadlock whatever order other
    // threads use.
    std::scoped_lock lock(jobs.queue_lock, jobs.current_job_lock);
    jobs.queue.clear();
    jobs.current_job.reset();
}

TEST_F(CloseTest, AnnouncementThatFailsClosesAtOnce) {
    // The sink throws in place of delivering the event, so the page never learns of the request.
    events::set_sink([](const std::string&, const std::string&, const nlohmann::json&) {
        throw std::runtime_error("окно недоступно");
    });
    ui_close::request_main_close(app, ui_close::kQuit);
    EXPECT_EQ(log_entries_starting("ERROR"),
              std::vector<std::string>{"ERROR не удалось запросить сохранение перед выходом: окно недоступно"});
    // The failed request is dropped and the quit starts within the call itself; the fake clock is
    // never moved.
    EXPECT_FALSE(pending_id());
    EXPECT_TRUE(quitting());
    ASSERT_TRUE(FakeApp::wait_until([&] { return !app.exit_requests().empty(); }));
}

TEST_F(CloseTest, InstallModeNeedsADownloadedUpdate) {
    // With no update downloaded the step returns an error and does not turn into a plain quit.
    EXPECT_EQ(ui_close::finish_close(app, ui_close::kInstallUpdate).error(), "обновление ещё не скачано");
    EXPECT_TRUE(app.exit_requests().empty());
}

TEST_F(CloseTest, FailedInstallationPutsTheUpdateBack) {
    ASSERT_TRUE(tray::install(app));
    auto update = std::make_shared<updater::DownloadedUpdate>();
    update->version = "3.9.0";
    update->bytes = "package";
    std::string installed_bytes;
    bool was_installing = false;
    // Stands in for the installer: it notes the bytes it was given and whether the installing flag
    // was up during the call, then fails.
    update->install = [&](const std::string& bytes) -> lib::Status {
        installed_bytes = bytes;
        was_installing = ui_close::installing_update.load();
        return lib::fail("установщик не запустился");
    };
    auto& pending = updater::pending_update();
    pending.downloaded = update;

    // The installer's error reaches the caller unchanged; only the log puts a prefix before it.
    EXPECT_EQ(ui_close::finish_close(app, ui_close::kInstallUpdate).error(), "установщик не запустился");
    EXPECT_EQ(installed_bytes, "package");
    EXPECT_TRUE(was_installing);
    EXPECT_FALSE(ui_close::installing_update.load());
    // The icon is hidden before the installation and shown again once it has failed.
    EXPECT_EQ(app.tray->visibility_changes, (std::vector<bool>{false, true}));
    // The very same object is put back, so the installation can be tried again without a new
    // download. The status and version checked below were not set by this test on the pending
    // state; the failure path fills them in.
    EXPECT_EQ(pending.downloaded, update);
    EXPECT_EQ(pending.status, "ready");
    EXPECT_EQ(pending.version, "3.9.0");
    EXPECT_EQ(log_entries_starting("ERROR"),
              std::vector<std::string>{"ERROR updater install: установщик не запустился"});
}

}  // namespace
