// The process that shows a window's page ends under the running program
// (killed as the system kills it when memory runs out): the window loads its
// page again within seconds on the screen the user was on and tells the
// user, the log names the window and why, and the job behind the page runs
// on, its progress reaching the new page; ends spaced wider than the streak's
// gap (a setting, shortened here) never give up. A page whose process ends
// again and again is loaded a few times, then a message stands in its place,
// which loads the page again or closes the window at once. The video
// editor comes back at the frame it stood on; each player that played comes
// back at its second and plays on.
#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/asr_models.h"
#include "support/log_lines.h"
#include "support/sound_server.h"
#include "support/speech.h"
#include "support/temp_env.h"
#include "support/web_processes.h"
#include "test_paths.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/players.h"

#include <X11/keysym.h>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::eventually;
using Clock = std::chrono::steady_clock;

constexpr const char* kNotice =
        "Окно «Velmora» перезагружено: процесс его страницы аварийно завершился. Обработка и запись не прерывались.";
constexpr const char* kGivenUp =
        "Окно «Velmora» не удаётся показать: процесс его страницы аварийно завершился 4-й раз подряд";
constexpr const char* kReloadLogged = "WARN окно main: процесс страницы аварийно завершился — загружаю страницу снова";
constexpr const char* kMeeting = "Долгая встреча.wav";
constexpr const char* kFilm = "Демо экрана";

class WebProcessEnd : public testsupport::TempEnvTest {
protected:
    // The program with the generated models, ready to transcribe what lands
    // in its watched folder. Started from a link in the folder of the models
    // it looks for beside itself.
    void SetUp() override {
        testsupport::TempEnvTest::SetUp();
        const fs::path program = env.root() / "program";
        testsupport::place_ready_components(program, env.data_dir() / "models");
        fs::create_directories(watched_);
        testsupport::write_text(config::config_path(),
                                nlohmann::json{{"onboarding", {{"completed", true}}},
                                               {"model", {{"asr_model", testsupport::kSpeechModel}}},
                                               {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}},
                                               {"watch_folder", watched_.string()},
                                               {"watch_enabled", true}}
                                        .dump());
        env.set_env("VELMORA_TEST_MODELS", program.string());
        env.set_env("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY);
        env.set_env("LIBGL_ALWAYS_SOFTWARE", "1");
        exe_ = program / "velmora";
        fs::create_hard_link(VELMORA_EXE, exe_);
    }

    // Kills every web process of the program as the kernel's out-of-memory
    // killer would; false when it had none.
    static bool kill_web_processes(guitest::RealProgram& velmora) {
        const auto found = testsupport::web_processes(velmora.process().pid());
        for (const pid_t pid : found) ::kill(pid, SIGKILL);
        return !found.empty();
    }

    // How far the running meeting has come by its History row, once it shows
    // a stage and its percentage within `limit`: the speakers' stage counts
    // from 100, since its percentage starts again from nothing.
    static std::optional<int> meeting_progress(guitest::RealProgram& velmora, std::chrono::seconds limit) {
        std::optional<int> pct;
        (void)eventually(
                [&] {
                    const auto row = velmora.name("push button", kMeeting, 0s);
                    std::smatch m;
                    static const std::regex shown("(Расшифровка|Спикеры) · (\\d+)%");
                    if (row && std::regex_search(*row, m, shown)) pct = std::stoi(m[2]) + (m[1] == "Спикеры" ? 100 : 0);
                    return pct.has_value();
                },
                limit);
        return pct;
    }

    static std::size_t logged_count(const std::string& entry) {
        const auto entries = testsupport::log_entries();
        return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
    }

    // The settings of SetUp, changed by `change`.
    static void change_config(const std::function<void(nlohmann::json&)>& change) {
        auto settings = nlohmann::json::parse(testsupport::read_text(config::config_path()));
        change(settings);
        testsupport::write_text(config::config_path(), settings.dump());
    }

    // Whether the page shows the meeting's record screen.
    static bool on_the_meeting(guitest::RealProgram& velmora, std::chrono::seconds limit) {
        return velmora.element("push button", "Назад к истории", limit).has_value() && velmora.shows(kMeeting, 0s);
    }

    // The time the video editor's counter shows, or "" without an editor.
    static std::string editor_time(guitest::RealProgram& velmora) {
        static const std::regex counter("timer «Позиция (\\d+:\\d\\d:\\d\\d)»");
        const auto all = velmora.everything();
        std::smatch m;
        return std::regex_search(all, m, counter) ? m[1].str() : "";
    }

    // Waits until the log tells the `n`-th plain reload.
    static bool reloads_logged(std::size_t n, std::chrono::seconds limit) {
        return eventually([&] { return logged_count(kReloadLogged) >= n; }, limit);
    }

    // Three reloads, each killed once its page shows the notice, and a
    // fourth end: the window gives way to its message.
    static void end_in_a_row(guitest::RealProgram& velmora) {
        for (int reload = 1; reload <= 3; ++reload) {
            ASSERT_TRUE(kill_web_processes(velmora)) << reload;
            ASSERT_TRUE(velmora.shows(kNotice, 15s)) << reload << velmora.everything() << testsupport::log_text();
        }
        ASSERT_TRUE(kill_web_processes(velmora));
        ASSERT_TRUE(velmora.shows(kGivenUp, 15s)) << velmora.everything() << testsupport::log_text();
    }

    // The program sent the long meeting from the file manager, with nothing
    // else to watch, once History shows the meeting at work.
    std::unique_ptr<guitest::RealProgram> start_on_the_meeting() {
        change_config([](nlohmann::json& settings) { settings["watch_enabled"] = false; });
        testsupport::write_long_meeting(env.root() / kMeeting);
        auto velmora = std::make_unique<guitest::RealProgram>(
                env.root(), std::vector<std::string>{"--ctx", "transcribe", (env.root() / kMeeting).string()}, exe_);
        [&] {
            ASSERT_TRUE(velmora->click("push button", "История")) << velmora->output() << velmora->everything();
            ASSERT_TRUE(meeting_progress(*velmora, 120s)) << velmora->everything() << testsupport::log_text();
        }();
        return velmora;
    }

    // Stops every web process of the program, as a debugger or a stuck
    // driver holds it; false when it had none.
    static bool stop_web_processes(guitest::RealProgram& velmora) {
        const auto found = testsupport::web_processes(velmora.process().pid());
        for (const pid_t pid : found) ::kill(pid, SIGSTOP);
        return !found.empty();
    }

    // The window manager's close (Alt+F4 on the main window), once the
    // window has the keyboard. It is brought forward from the window list,
    // not clicked: a click on a page whose process is stopped, on a loaded
    // machine, can leave openbox holding its click-to-focus grab of the
    // pointer, and no later click (the message's buttons) arrives anywhere.
    static void close_by_window_manager() {
        const guitest::X x;
        const Window main = x.find("Velmora");
        ASSERT_TRUE(eventually(
                [&] {
                    x.activate(main);
                    return eventually([&] { return x.active() == main; }, 1s);
                },
                15s))
                << "the window never took the keyboard";
        x.press({XK_Alt_L}, XK_F4);
    }

    fs::path watched_ = env.root() / "Записи";
    fs::path exe_;
};

// Real time: the page is back within five seconds of its process's end.
TEST_F(WebProcessEnd, TheMainWindowReloadsItsPageAndTheJobGoesOn) {
    // Ends this far apart are not in a row.
    constexpr auto kGap = 3s;
    change_config([&](nlohmann::json& settings) { settings["ui"]["page_streak_gap_s"] = kGap.count(); });
    const fs::path film = env.root() / "Видео" / "Экран.mp4";
    fs::create_directories(film.parent_path());
    testsupport::make_recording(film, 4, 320, 180, 30, 2);
    guitest::place_screen_entry(film, 4, kFilm);
    guitest::RealProgram velmora(env.root(), {}, exe_);
    ASSERT_TRUE(velmora.shows("История")) << velmora.output() << velmora.everything();
    testsupport::write_long_meeting(env.root() / kMeeting);
    fs::rename(env.root() / kMeeting, watched_ / kMeeting);
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.everything();
    const auto before = meeting_progress(velmora, 120s);
    ASSERT_TRUE(before) << velmora.everything() << testsupport::log_text();
    ASSERT_TRUE(velmora.click("push button", kMeeting)) << velmora.everything();
    ASSERT_TRUE(on_the_meeting(velmora, 10s)) << velmora.everything();

    const auto at = Clock::now();
    ASSERT_TRUE(kill_web_processes(velmora));
    ASSERT_TRUE(velmora.shows(kNotice, 5s)) << velmora.everything() << testsupport::log_text();
    const double back_ms = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
    std::printf("page back with its notice %.0f ms after the kill\n", back_ms);
    EXPECT_TRUE(guitest::logged(kReloadLogged)) << testsupport::log_text();
    EXPECT_TRUE(on_the_meeting(velmora, 10s)) << "the page came back elsewhere\n" << velmora.everything();

    // Three more ends, each once the page stood longer than the gap: every
    // one is the first of its streak, so the fourth end in the run reloads too.
    for (std::size_t end = 2; end <= 4; ++end) {
        std::this_thread::sleep_for(kGap + 500ms);
        ASSERT_TRUE(kill_web_processes(velmora)) << end;
        ASSERT_TRUE(reloads_logged(end, 10s)) << end << testsupport::log_text();
        EXPECT_TRUE(on_the_meeting(velmora, 15s)) << end << velmora.everything();
    }
    EXPECT_EQ(logged_count(
                      "WARN окно main: процесс страницы аварийно завершился — загружаю страницу снова через 1000 мс"),
              0u)
            << testsupport::log_text();

    // The reloaded page asks for the queue again and hears the job's progress.
    ASSERT_TRUE(velmora.click("push button", "Назад к истории", 10s)) << velmora.everything();
    EXPECT_TRUE(eventually(
            [&] {
                const auto pct = meeting_progress(velmora, 0s);
                return pct && *pct > *before;
            },
            30s))
            << "before the kill: " << *before << " (the speakers' stage from 100)\n"
            << velmora.everything();

    // The editor a few seconds in, moved by its own keys once its frame is
    // known; after the page's end it stands on the same frame of the film.
    ASSERT_TRUE(velmora.click("push button", kFilm)) << velmora.everything();
    ASSERT_TRUE(velmora.click("page tab", "Видео")) << velmora.everything();
    ASSERT_TRUE(velmora.shows("Ширина кадра 320", 60s)) << velmora.everything();
    std::string shown;
    ASSERT_TRUE(eventually(
            [&] {
                guitest::X().press({XK_Shift_L}, XK_Right);
                return eventually([&] { return (shown = editor_time(velmora)) >= "0:02:00"; }, 1s);
            },
            20s))
            << shown << "\n"
            << velmora.everything();
    std::this_thread::sleep_for(kGap + 500ms);
    ASSERT_TRUE(kill_web_processes(velmora));
    ASSERT_TRUE(reloads_logged(5, 10s)) << testsupport::log_text();
    EXPECT_TRUE(eventually([&] { return editor_time(velmora) == shown; }, 15s))
            << "the editor came back at " << editor_time(velmora) << ", not " << shown << "\n"
            << velmora.everything();
}

// Real time: each player plays a few seconds before and after its page's end.
TEST_F(WebProcessEnd, APlayerThatPlayedComesBackAtItsSecondAndPlaysOn) {
    // Ends this far apart are not in a row.
    constexpr auto kGap = 3s;
    change_config([&](nlohmann::json& settings) { settings["ui"]["page_streak_gap_s"] = kGap.count(); });
    const auto players = guitest::place_player_records(env.root());
    testsupport::SoundServer sound{env};
    guitest::RealProgram velmora(env.root(), {}, exe_);
    ASSERT_TRUE(velmora.shows("История")) << velmora.output() << velmora.everything();
    std::size_t reloads = 0;
    auto ended = Clock::now() - kGap;
    for (const auto& player : players) {
        SCOPED_TRACE(player.name);
        ASSERT_TRUE(velmora.click("push button", "История")) << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", player.title)) << velmora.everything();
        player.open(velmora);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(velmora.click("push button", "Играть", 10s)) << velmora.everything();
        ASSERT_TRUE(eventually([&] { return player.place(velmora).value_or(0) > 3; }, 20s)) << velmora.everything();
        std::this_thread::sleep_until(ended + kGap + 500ms);
        const double before = player.place(velmora).value_or(0);
        ended = Clock::now();
        ASSERT_TRUE(kill_web_processes(velmora));
        ASSERT_TRUE(reloads_logged(++reloads, 10s)) << testsupport::log_text();
        ASSERT_TRUE(velmora.shows(kNotice, 15s)) << velmora.everything() << testsupport::log_text();
        const auto back = Clock::now();
        // The same record, its player at the same second, playing on from there.
        EXPECT_TRUE(velmora.shows(player.title, 15s)) << velmora.everything();
        EXPECT_TRUE(velmora.element("push button", "Пауза", 15s)) << velmora.everything();
        const auto playing = Clock::now();
        const double after = guitest::first_place(velmora, player);
        // The last quarter second's write of the place may be lost with the process.
        EXPECT_GE(after, before - 0.6) << before << "\n" << velmora.everything();
        EXPECT_TRUE(eventually([&] { return player.place(velmora).value_or(-1) > before + 1; }, 15s))
                << before << "\n"
                << velmora.everything();
        if (player.name == "mini player")
            EXPECT_TRUE(velmora.element("push button", "Скрыть", 0s)) << "the mini player stayed closed\n"
                                                                      << velmora.everything();
        const auto ms = [&](auto at) { return std::chrono::duration<double, std::milli>(at - ended).count(); };
        std::printf("%s: at %.2f s, page back %.0f ms after the end, playing at %.2f s %.0f ms after\n",
                    player.name.c_str(), before, ms(back), after, ms(playing));
        // The editor, which loads its project after the page, stands dark no
        // longer than the reload took (reading its tree takes a moment more).
        if (player.name == "editor") EXPECT_LT(playing - back, back - ended + 500ms) << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", "Пауза")) << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", "Назад к истории")) << velmora.everything();
    }
}

// Real time: the reloads' pauses are seconds long.
TEST_F(WebProcessEnd, APageWhoseProcessKeepsEndingGivesWayToAMessage) {
    // Nothing keeps the program in the tray: closing the window ends it.
    change_config([](nlohmann::json& settings) { settings["watch_enabled"] = false; });
    guitest::RealProgram velmora(env.root(), {}, exe_);
    ASSERT_TRUE(velmora.shows("История")) << velmora.output() << velmora.everything();
    end_in_a_row(velmora);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(guitest::logged(
            "WARN окно main: процесс страницы аварийно завершился 4-й раз подряд — страницу больше не загружаю, в окне "
            "сообщение"))
            << testsupport::log_text();
    EXPECT_EQ(logged_count(kReloadLogged), 1u) << testsupport::log_text();
    EXPECT_TRUE(guitest::logged(
            "WARN окно main: процесс страницы аварийно завершился — загружаю страницу снова через 3000 мс"))
            << testsupport::log_text();
    EXPECT_FALSE(velmora.shows("История", 2s)) << velmora.everything();

    // Tried again, the page is back and keeps its count afresh.
    ASSERT_TRUE(velmora.click("push button", "Попробовать снова", 10s)) << velmora.everything();
    ASSERT_TRUE(velmora.shows(kNotice, 15s)) << velmora.everything() << testsupport::log_text();
    ASSERT_TRUE(velmora.element("push button", "История", 10s)) << velmora.everything();
    end_in_a_row(velmora);
    if (HasFatalFailure()) return;

    // The message closes the window at once; nothing is left to ask.
    ASSERT_TRUE(velmora.click("push button", "Закрыть окно", 10s)) << velmora.everything();
    const auto clicked = Clock::now();
    ASSERT_TRUE(velmora.process().wait(10s)) << testsupport::log_text();
    const double closed_ms = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
    std::printf("program ended %.0f ms after the message's close\n", closed_ms);
    EXPECT_LT(closed_ms, 2000) << testsupport::log_text();
    EXPECT_FALSE(guitest::logged("интерфейс не ответил")) << testsupport::log_text();
}

// Real time: the reloads' pauses are seconds long. A file job runs
// throughout; nothing keeps the program in the tray. The message's own
// process ends too: the program's own message answers in its place, and a
// close while the job runs asks first, as the page's close does.
TEST_F(WebProcessEnd, WhateverEndsTheWindowStillRetriesAndClosesAndAskedToQuitKeepsTheJob) {
    const auto started = start_on_the_meeting();
    if (HasFatalFailure()) return;
    guitest::RealProgram& velmora = *started;

    end_in_a_row(velmora);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kill_web_processes(velmora));
    ASSERT_TRUE(velmora.click("push button", "Попробовать снова", 15s)) << velmora.everything();
    ASSERT_TRUE(velmora.shows(kNotice, 15s)) << velmora.everything() << testsupport::log_text();
    ASSERT_TRUE(velmora.element("push button", "История", 10s)) << velmora.everything();

    end_in_a_row(velmora);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kill_web_processes(velmora));
    // Closed from the message with the job at work: asked, and staying keeps it.
    const char* asked = "Выйти, не дожидаясь обработки?";
    const std::string told = std::string("Не обработаны: ") + kMeeting + " — после выхода их придётся добавить заново.";
    ASSERT_TRUE(velmora.click("push button", "Закрыть окно", 15s)) << velmora.everything();
    ASSERT_TRUE(velmora.shows(asked, 15s)) << velmora.everything() << testsupport::log_text();
    EXPECT_TRUE(velmora.shows(told, 0s)) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Остаться", 10s)) << velmora.everything();
    EXPECT_FALSE(velmora.process().wait(3s)) << testsupport::log_text();
    EXPECT_FALSE(guitest::logged("WARN выход: остались необработанными: [\"" + std::string(kMeeting) + "\"]"));
    EXPECT_TRUE(velmora.element("push button", "Попробовать снова", 10s)) << velmora.everything();

    // The window manager's close (Alt+F4 on the window, away from the
    // message over its middle) asks the same; quitting ends the program at
    // once and names the file.
    ASSERT_NO_FATAL_FAILURE(close_by_window_manager());
    ASSERT_TRUE(velmora.click("push button", "Выйти", 15s)) << velmora.everything() << testsupport::log_text();
    ASSERT_TRUE(velmora.process().wait(20s)) << testsupport::log_text();
    EXPECT_TRUE(guitest::logged("WARN выход: остались необработанными: [\"" + std::string(kMeeting) + "\"]"))
            << testsupport::log_text();
}

// Real time: a close waits five seconds for a page that cannot answer, and
// a stopped page is taken for ended some fifteen seconds on. A file job runs;
// nothing keeps the program in the tray. With the main window's page
// process stopped, the window manager's close asks in the program's own
// message: staying keeps the job (the page comes back by itself); quitting
// over a page stopped again names the file in the log.
TEST_F(WebProcessEnd, ACloseOverAStoppedPageAsksBeforeDroppingTheJob) {
    const auto started = start_on_the_meeting();
    if (HasFatalFailure()) return;
    guitest::RealProgram& velmora = *started;
    const char* asked = "Выйти, не дожидаясь обработки?";

    ASSERT_TRUE(stop_web_processes(velmora));
    const auto stopped = Clock::now();
    ASSERT_NO_FATAL_FAILURE(close_by_window_manager());
    ASSERT_TRUE(velmora.click("push button", "Остаться", 40s)) << velmora.everything() << testsupport::log_text();
    EXPECT_TRUE(guitest::logged("WARN закрытие: интерфейс не ответил за 5 с — спросил сам (0)"))
            << testsupport::log_text();
    EXPECT_TRUE(eventually([] { return guitest::logged("INFO закрытие: отменено — работа идёт дальше"); }, 10s))
            << testsupport::log_text();
    EXPECT_FALSE(velmora.process().wait(2s)) << testsupport::log_text();
    // The stopped page is taken for ended and comes back by itself.
    const char* ended = "WARN окно main: процесс страницы перестал отвечать и был остановлен — загружаю страницу снова";
    ASSERT_TRUE(eventually([&] { return guitest::logged(ended); }, 30s)) << testsupport::log_text();
    std::printf("a stopped page was taken for ended %.1f s on\n",
                std::chrono::duration<double>(Clock::now() - stopped).count());
    ASSERT_TRUE(velmora.element("push button", "История", 30s)) << velmora.everything();
    EXPECT_TRUE(meeting_progress(velmora, 30s)) << velmora.everything();

    ASSERT_TRUE(stop_web_processes(velmora));
    ASSERT_NO_FATAL_FAILURE(close_by_window_manager());
    ASSERT_TRUE(velmora.shows(asked, 40s)) << velmora.everything() << testsupport::log_text();
    ASSERT_TRUE(velmora.click("push button", "Выйти", 10s)) << velmora.everything();
    ASSERT_TRUE(velmora.process().wait(30s)) << testsupport::log_text();
    EXPECT_TRUE(guitest::logged("WARN выход: остались необработанными: [\"" + std::string(kMeeting) + "\"]"))
            << testsupport::log_text();
}

// Real time. The page is stopped as the window manager's close reaches it
// and its process then killed within the five seconds the close waits: the
// page loaded again finds the close still waiting and must ask about the
// running job, as the first page would have, not quit over it. On a loaded
// machine the reload can outlast those five seconds; the program's own
// message asks then, and either way staying keeps the program and the job.
TEST_F(WebProcessEnd, APageLoadedAgainMidCloseAsksBeforeDroppingTheJob) {
    const auto started = start_on_the_meeting();
    if (HasFatalFailure()) return;
    guitest::RealProgram& velmora = *started;

    ASSERT_TRUE(stop_web_processes(velmora));
    ASSERT_NO_FATAL_FAILURE(close_by_window_manager());
    ASSERT_TRUE(eventually([] { return guitest::logged("INFO закрытие: запрос 1 (0) отправлен интерфейсу"); }, 10s))
            << testsupport::log_text();
    ASSERT_TRUE(kill_web_processes(velmora));
    ASSERT_TRUE(velmora.shows("Выйти, не дожидаясь обработки?", 40s))
            << velmora.everything() << testsupport::log_text();
    EXPECT_TRUE(velmora.shows(std::string("Не обработаны: ") + kMeeting, 0s)) << velmora.everything();
    const bool page_asked = !guitest::logged("INFO закрытие: страница окна не отвечает — спрашиваю сам (0)");
    std::printf("asked by %s\n", page_asked ? "the page loaded again" : "the program's own message");
    ASSERT_TRUE(velmora.click("push button", "Остаться", 20s)) << velmora.everything() << testsupport::log_text();
    EXPECT_FALSE(velmora.process().wait(3s)) << testsupport::log_text();
    EXPECT_FALSE(guitest::logged("INFO выход")) << testsupport::log_text();
    EXPECT_TRUE(eventually(
            [&] {
                return guitest::logged(page_asked ? "INFO закрытие: интерфейс отменил запрос 1"
                                                  : "INFO закрытие: отменено — работа идёт дальше");
            },
            10s))
            << testsupport::log_text();
    EXPECT_TRUE(meeting_progress(velmora, 30s)) << velmora.everything();
}

}  // namespace
