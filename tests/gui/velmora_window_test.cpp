// The product itself on a display of its own: its main window, its tray
// start, its close without an answering page, a second launch, one read of
// its settings file per run, the turns its threads get, and the loss of its
// display.
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compress/work_owner.h"
#include "config/config.h"
#include "ffmpeg/probe.h"
#include "gui/gui_support.h"
#include "gui/status_watcher.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/temp_env.h"
#include "support/web_processes.h"
#include "support/x_display.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Background;
using guitest::eventually;
using guitest::find_windows;
using guitest::logged;

class VelmoraWindow : public testsupport::TempEnvTest {
protected:
    Background start(std::vector<std::string> args = {}, std::string name = "velmora") {
        args.insert(args.begin(), VELMORA_EXE);
        return Background(args, env.root(), env.root() / (name + ".out"));
    }
    static void completed_onboarding() {
        testsupport::write_text(config::config_path(), R"({"onboarding": {"completed": true}})");
    }
};

TEST_F(VelmoraWindow, OpensItsMainWindowAndClosesWhenItsPageAnswers) {
    auto velmora = start();
    std::vector<guitest::XWindow> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = find_windows("Velmora")).empty(); }))
            << testsupport::read_text(env.root() / "velmora.out");
    EXPECT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].width, 1360);
    EXPECT_EQ(windows[0].height, 900);
    ASSERT_TRUE(eventually([] { return logged("INFO первая настройка: слежка и детектор созвонов подождут"); }));
    EXPECT_TRUE(logged("INFO старт Velmora v3.8.0 (x86_64)"));
    EXPECT_TRUE(logged("INFO первый запуск: чистая установка, показываем мастер"));
    EXPECT_TRUE(logged("INFO первая настройка: слежка и детектор созвонов подождут"));
    EXPECT_EQ(*config::find(config::load(), "onboarding.completed"), false);

    // One picture of the window for the people who look at the build, once
    // the page is drawn (more than the background's colour).
    const fs::path shot = fs::path(VELMORA_BUILD_DIR) / "gui" / "main-window.png";
    fs::create_directories(shot.parent_path());
    EXPECT_TRUE(eventually([&] {
        const auto taken = testsupport::run_process({"/usr/bin/import", "-window", windows[0].id, shot.string()});
        if (taken.exit_code != 0) return false;
        const auto colours = testsupport::run_process({"/usr/bin/convert", shot.string(), "-format", "%k", "info:"});
        return std::atoi(colours.out.c_str()) > 2;
    })) << "the page is drawn, not a blank window";

    // The page saves what it holds and answers the close request itself.
    const auto closed = testsupport::run_process({"/usr/bin/wmctrl", "-i", "-c", windows[0].id});
    ASSERT_EQ(closed.exit_code, 0) << closed.err;
    EXPECT_EQ(velmora.wait(30s), 0);
    EXPECT_TRUE(logged("INFO закрытие: запрос 1 (0) отправлен интерфейсу"));
    EXPECT_TRUE(logged("INFO закрытие: интерфейс подтвердил запрос 1 (0)"));
    EXPECT_EQ(testsupport::log_entries().back(), "INFO выход");
}

// The threads of process `pid` that run in real time, by name.
std::vector<std::string> real_time_threads(pid_t pid) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        const int policy = ::sched_getscheduler(std::stoi(task.path().filename().string())) & ~SCHED_RESET_ON_FORK;
        if (policy != SCHED_FIFO && policy != SCHED_RR) continue;
        std::string name = testsupport::read_text(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        found.push_back(name);
    }
    return found;
}

// A real-time thread of the page engine in the program, spinning on a lock
// the window's thread held, kept the window still for a second at a start
// on two cores.
TEST_F(VelmoraWindow, ThePageEnginesThreadsInTheProgramTakeOrdinaryTurns) {
    completed_onboarding();
    auto velmora = start();
    ASSERT_TRUE(eventually([] { return !testsupport::log_entries_starting("INFO интерфейс готов за").empty(); }))
            << testsupport::read_text(env.root() / "velmora.out");
    // The page's own process, where the engine raises its threads too once
    // the page shows, witnesses that this machine grants real time.
    const bool granted = eventually(
            [&] {
                for (const pid_t page : testsupport::web_processes(velmora.pid()))
                    if (!real_time_threads(page).empty()) return true;
                return false;
            },
            10s);
    if (!granted) GTEST_SKIP() << "this machine grants the page engine no real-time threads";
    EXPECT_EQ(real_time_threads(velmora.pid()), std::vector<std::string>{});
}

TEST_F(VelmoraWindow, AutostartWaitsInTheTrayUntilLaunchedAgain) {
    completed_onboarding();
    auto velmora = start({"--autostart"});
    ASSERT_TRUE(eventually([] { return logged("INFO автозапуск: окно не открываю, жду в трее"); }))
            << testsupport::read_text(env.root() / "velmora.out");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(find_windows("Velmora").empty());
    EXPECT_TRUE(velmora.running());

    auto again = start({}, "again");
    EXPECT_EQ(again.wait(60s), 0) << "the later launch hands over and ends";
    ASSERT_TRUE(eventually([] { return find_windows("Velmora").size() == 1; }));
    EXPECT_TRUE(logged("INFO окно поднято: второй запуск приложения"));
    EXPECT_TRUE(velmora.running());
}

TEST_F(VelmoraWindow, SecondLaunchQueuesItsFileResolvedInItsOwnFolder) {
    completed_onboarding();
    auto velmora = start();
    ASSERT_TRUE(eventually([] { return find_windows("Velmora").size() == 1; }));

    const fs::path folder = env.root() / "clips";
    testsupport::write_text(folder / "talk.mp4", "x");
    Background second({VELMORA_EXE, "--ctx", "transcribe", "talk.mp4"}, folder, env.root() / "second.out");
    EXPECT_EQ(second.wait(60s), 0) << testsupport::read_text(env.root() / "second.out");
    ASSERT_TRUE(eventually([&] {
        return logged("INFO в очередь (ctx, transcribe): " + (folder / "talk.mp4").string());
    })) << testsupport::read_text(env.root() / "velmora.out")
        << testsupport::read_text(env.data_dir() / "logs" / "app.log");
    EXPECT_TRUE(logged("INFO окно поднято: файл из контекст-меню или перетаскиванием"));
    EXPECT_EQ(find_windows("Velmora").size(), 1u) << "still one window";
    EXPECT_TRUE(velmora.running());
}

// Opens of config.json in the data folder, counted by the kernel while the
// program runs.
class SettingsOpens {
public:
    explicit SettingsOpens(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
        fs::create_directories(folder);
        inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    }
    ~SettingsOpens() { ::close(fd_); }
    int count() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && std::string(event->name) == "config.json") ++count_;
                at += sizeof(inotify_event) + event->len;
            }
        return count_;
    }

private:
    int fd_;
    int count_ = 0;
};

// The settings are read from disk once for the whole run: every later read is
// served from the parsed copy, and the program's own saves write through it.
TEST_F(VelmoraWindow, AStartReadsItsSettingsFileOnce) {
    completed_onboarding();
    // Written before this run, as settings usually are.
    fs::last_write_time(config::config_path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    SettingsOpens opens(config::config_path().parent_path());
    auto velmora = start();
    std::vector<guitest::XWindow> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = find_windows("Velmora")).empty(); }))
            << testsupport::read_text(env.root() / "velmora.out");
    ASSERT_EQ(testsupport::run_process({"/usr/bin/wmctrl", "-i", "-c", windows[0].id}).exit_code, 0);
    EXPECT_EQ(velmora.wait(30s), 0);
    EXPECT_EQ(opens.count(), 1);
}

// The display server dies under the running program: it says so in its log,
// runs its exit tasks and ends by itself.
TEST_F(VelmoraWindow, EndsThroughItsExitTasksWhenTheDisplayDies) {
    completed_onboarding();
    testsupport::XDisplay display{env};
    auto velmora = start();
    ASSERT_TRUE(eventually([] { return logged("INFO старт Velmora v3.8.0 (x86_64)"); }))
            << testsupport::read_text(env.root() / "velmora.out");
    ASSERT_TRUE(eventually([] { return !find_windows("Velmora").empty(); }));
    // Running: its page is up. A display gone while the web engine still
    // starts its page's process ends in the engine's own fatal error.
    ASSERT_TRUE(eventually([] { return !testsupport::log_entries_starting("INFO интерфейс готов за").empty(); }))
            << testsupport::read_text(env.root() / "velmora.out");
    display.kill_server();
    EXPECT_EQ(velmora.wait(60s), 0) << testsupport::read_text(env.root() / "velmora.out");
    // Other threads may note the loss too; the exit comes after it.
    const auto lines = testsupport::log_entries();
    const auto lost = std::find(lines.begin(), lines.end(),
                                "WARN выход: связь с дисплеем потеряна — сохраняю начатое и завершаюсь");
    ASSERT_NE(lost, lines.end()) << testsupport::read_text(env.data_dir() / "logs" / "app.log");
    EXPECT_NE(std::find(lost, lines.end(), "INFO выход"), lines.end());
}

// A file manager's "compress" as the program's first start: the compression
// it begins is its own, kept in its journal while it runs, so a kill in the
// middle costs nothing. The next start compresses the video again and
// leaves no work file and no lock beside it.
TEST_F(VelmoraWindow, ACompressionTheFirstStartBeganIsTakenUpAfterAKill) {
    testsupport::write_text(config::config_path(), nlohmann::json{{"onboarding", {{"completed", true}}},
                                                                  {"compression", {{"hardware", 0}}},
                                                                  {"sounds", {{"enabled", 0}}}}
                                                           .dump());
    // The start takes this file up once it has read the journal, and from
    // then on the file keeps the running compression.
    const fs::path kept = env.data_dir() / "pending_jobs.json";
    testsupport::write_text(kept, "[]");
    const fs::path folder = env.root() / "videos";
    fs::create_directories(folder);
    const fs::path source = folder / "встреча.mkv";
    const fs::path part = folder / "встреча_compressed.part.mp4";
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=20", "-c:v", "mpeg4", "-q:v",
                             "5", "file:" + source.string()});

    {
        auto first = start({"--ctx", "compress_720", source.string()}, "first");
        std::vector<std::uint32_t> encoder;
        ASSERT_TRUE(eventually([&] {
            encoder = testsupport::children_named("ffmpeg", static_cast<std::uint32_t>(first.pid()));
            std::error_code ec;
            return encoder.size() == 1 && fs::file_size(part, ec) > 0 && !ec && fs::exists(kept) &&
                   testsupport::read_text(kept).find(source.filename().string()) != std::string::npos;
        })) << testsupport::log_text();
        ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
        ASSERT_TRUE(first.wait(30s).has_value());
        ASSERT_TRUE(eventually([&] { return !testsupport::process_state(encoder[0]); }, 30s))
                << "ffmpeg outlived the program";
    }
    ASSERT_TRUE(fs::exists(part));

    auto next = start({}, "next");
    const fs::path finished = folder / "встреча_compressed.mp4";
    ASSERT_TRUE(eventually([&] { return fs::exists(finished) && !fs::exists(part); }, 180s)) << testsupport::log_text();
    const auto seconds = ffmpeg::probe_duration(finished);
    ASSERT_TRUE(seconds.has_value());
    EXPECT_NEAR(*seconds, 20.0, 0.5);
    EXPECT_FALSE(fs::exists(compress::work_lock_path(part)));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2)
            << "the source and its one result";
    EXPECT_EQ(testsupport::log_entries_starting("INFO сжатие прервалось — начинаю заново: " + source.string()).size(),
              1u)
            << testsupport::log_text();
    EXPECT_TRUE(testsupport::log_entries_starting("INFO сжатие оборвалось на выходе").empty());
}

}  // namespace

namespace {

class VelmoraTray : public VelmoraWindow {
protected:
    // A watched folder keeps the program running when its window is closed.
    void watching_a_folder() {
        fs::create_directories(env.root() / "in");
        testsupport::write_text(config::config_path(), nlohmann::json{{"onboarding", {{"completed", true}}},
                                                                      {"watch_folder", (env.root() / "in").string()}}
                                                               .dump());
    }
    static std::string window_state(const std::string& id) {
        return testsupport::run_process({"/usr/bin/xwininfo", "-id", id}).out;
    }
};

// Without a tray host nothing could bring a hidden window back: closing minimises it, and the program runs on.
TEST_F(VelmoraTray, WithoutATrayHostClosingMinimisesTheWindow) {
    watching_a_folder();
    auto velmora = start();
    std::vector<guitest::XWindow> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = find_windows("Velmora")).empty(); }))
            << testsupport::read_text(env.root() / "velmora.out");
    ASSERT_EQ(testsupport::run_process({"/usr/bin/wmctrl", "-i", "-c", windows[0].id}).exit_code, 0);
    ASSERT_TRUE(eventually([] {
        return logged("INFO окно свёрнуто, а не спрятано: на рабочем столе нет трея для значка");
    })) << testsupport::read_text(env.data_dir() / "logs" / "app.log");
    EXPECT_TRUE(eventually([&] { return find_windows("Velmora").empty(); })) << "minimised";
    EXPECT_NE(window_state(windows[0].id).find("IsUnMapped"), std::string::npos) << "the window itself stays";
    EXPECT_FALSE(logged("INFO окно закрыто — слежка за папкой продолжает работать в трее"));
    EXPECT_TRUE(velmora.running());
}

// The minimised window comes back to the same page, which must not stay in its
// closing state: brought back by a second launch, its next close is answered
// by the page itself, not by the watchdog.
TEST_F(VelmoraTray, AWindowBroughtBackAfterACloseStillAnswers) {
    watching_a_folder();
    auto velmora = start();
    std::vector<guitest::XWindow> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = find_windows("Velmora")).empty(); }))
            << testsupport::read_text(env.root() / "velmora.out");
    ASSERT_EQ(testsupport::run_process({"/usr/bin/wmctrl", "-i", "-c", windows[0].id}).exit_code, 0);
    ASSERT_TRUE(eventually([] { return logged("INFO закрытие: интерфейс подтвердил запрос 1 (0)"); }))
            << testsupport::read_text(env.data_dir() / "logs" / "app.log");
    ASSERT_TRUE(eventually([&] { return find_windows("Velmora").empty(); })) << "minimised";

    auto again = start({}, "again");
    EXPECT_EQ(again.wait(60s), 0);
    ASSERT_TRUE(eventually([&] { return !(windows = find_windows("Velmora")).empty(); })) << "raised again";
    ASSERT_EQ(testsupport::run_process({"/usr/bin/wmctrl", "-i", "-c", windows[0].id}).exit_code, 0);
    EXPECT_TRUE(eventually([] { return logged("INFO закрытие: интерфейс подтвердил запрос 2 (0)"); }))
            << testsupport::read_text(env.data_dir() / "logs" / "app.log");
    EXPECT_FALSE(logged("WARN закрытие: интерфейс не ответил за 5 с — закрываю без него (0)"));
    EXPECT_TRUE(velmora.running());
}

// With a tray host the window is closed to the tray, and the log names the watched folder.
TEST_F(VelmoraTray, WithATrayHostClosingHidesTheWindow) {
    guitest::StatusWatcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    watching_a_folder();
    auto velmora = start();
    std::vector<guitest::XWindow> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = find_windows("Velmora")).empty() && !watcher.items().empty(); }))
            << testsupport::read_text(env.root() / "velmora.out");
    ASSERT_EQ(testsupport::run_process({"/usr/bin/wmctrl", "-i", "-c", windows[0].id}).exit_code, 0);
    ASSERT_TRUE(eventually([] { return logged("INFO окно закрыто — слежка за папкой продолжает работать в трее"); }))
            << testsupport::read_text(env.data_dir() / "logs" / "app.log");
    EXPECT_TRUE(eventually([&] { return window_state(windows[0].id).find("IsUnMapped") == std::string::npos; }))
            << "the window is gone";
    EXPECT_TRUE(velmora.running());
}

TEST_F(VelmoraTray, TrayMenuOpensTheWindowAndQuits) {
    guitest::StatusWatcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    completed_onboarding();
    auto velmora = start({"--autostart"});
    ASSERT_TRUE(eventually([&] { return !watcher.items().empty(); }))
            << testsupport::read_text(env.root() / "velmora.out");
    const auto [owner, path] = watcher.items().front();
    guitest::TrayItem item(owner, path);
    EXPECT_EQ(item.text_property("Title"), "Velmora");
    EXPECT_EQ(item.text_property("Status"), "Active");
    EXPECT_EQ(item.text_property("IconName"), "velmora-icon") << "the default window icon";
    EXPECT_EQ(item.text_property("IconThemePath"), (env.root() / "runtime").string());
    std::vector<std::string> labels;
    for (const auto& entry : item.menu()) labels.push_back(entry.second);
    EXPECT_EQ(labels, (std::vector<std::string>{"Открыть", "Папка расшифровок", "Захват видео", "Записать только звук",
                                                "Проверить обновление", "Выход"}));

    ASSERT_TRUE(item.click("Открыть"));
    ASSERT_TRUE(eventually([] { return find_windows("Velmora").size() == 1; }));
    EXPECT_TRUE(logged("INFO окно поднято: пункт «Открыть» в трее"));

    // Quit asks the page; the placeholder page stays silent, so the watchdog quits after 5 s.
    ASSERT_TRUE(item.click("Выход"));
    EXPECT_EQ(velmora.wait(30s), 0);
    EXPECT_TRUE(logged("INFO закрытие: запрос 1 (1) отправлен интерфейсу"));
    EXPECT_EQ(testsupport::log_entries().back(), "INFO выход");
}

}  // namespace
