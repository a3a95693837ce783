// The product itself when the session ends under it: logout's SIGTERM, a
// closed terminal's SIGHUP, Ctrl+C's SIGINT. It names the signal in its log,
// finishes what it was recording and ends by itself within the bound of the
// work it had; a second signal ends it at once.
#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/exit_tasks.h"
#include "app/setup.h"
#include "calls/recording_names.h"
#include "config/config.h"
#include "gui/gui_support.h"
#include "gui/status_watcher.h"
#include "history/history.h"
#include "screenrec/wav_reader.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Background;
using guitest::eventually;
using guitest::logged;
using testsupport::SoundServer;

std::optional<nlohmann::json> in_progress_entry() {
    for (const auto& e : history::list_entries())
        if (e.value("in_progress", false) == true) return e;
    return std::nullopt;
}

class SessionEnd : public testsupport::TempEnvTest {
protected:
    Background start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), VELMORA_EXE);
        return Background(args, env.root(), env.root() / "velmora.out");
    }
    std::string output() { return testsupport::read_text(env.root() / "velmora.out"); }

    // The tray's "Записать только звук" on a program started into the tray;
    // returns the recording's file once its entry is in the history.
    std::optional<fs::path> record_from_the_tray(guitest::StatusWatcher& watcher) {
        EXPECT_TRUE(eventually([&] { return !watcher.items().empty(); })) << output();
        if (watcher.items().empty()) return std::nullopt;
        const auto [owner, path] = watcher.items().front();
        guitest::TrayItem item(owner, path);
        EXPECT_TRUE(item.click("Записать только звук"));
        std::optional<nlohmann::json> entry;
        EXPECT_TRUE(eventually([&] { return (entry = in_progress_entry()).has_value(); })) << testsupport::log_text();
        if (!entry) return std::nullopt;
        return fs::path((*entry)["file"].get<std::string>());
    }

    void settings_for_a_call() {
        testsupport::write_text(config::config_path(),
                                R"({"onboarding": {"completed": true}, "sounds": {"enabled": false}})");
    }
};

// Real time: the call records a few seconds of the sound server's tones.
TEST_F(SessionEnd, SigtermWhileACallRecordsSavesItWholeAndEnds) {
    guitest::StatusWatcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    SoundServer server{env};
    server.play(server.tone(300, 120, 0.4), SoundServer::kMicFeed, "speaker");
    server.play(server.tone(700, 120, 0.3), SoundServer::kOutput, "zoom");
    settings_for_a_call();
    auto velmora = start({"--autostart"});
    const auto file = record_from_the_tray(watcher);
    ASSERT_TRUE(file);
    ASSERT_TRUE(eventually([&] {
        const auto counted =
                screenrec::wav_sample_count(calls::track_wav_path(*file, "mic"), screenrec::WavLength::OnDisk);
        return counted && *counted >= 3u * 16000u;
    })) << testsupport::log_text();

    ASSERT_EQ(::kill(velmora.pid(), SIGTERM), 0);
    // The call's files get the wait they are given; the rest is quick.
    EXPECT_EQ(velmora.wait(app::kCallFilesTime + app::kSessionEndQuietTime), 0) << output();
    EXPECT_EQ(testsupport::log_entries_starting("INFO выход: SIGTERM — сохраняю начатое и завершаюсь").size(), 1u)
            << testsupport::log_text();
    EXPECT_EQ(testsupport::log_entries_starting("INFO выход: останавливаю запись созвона").size(), 1u);
    EXPECT_TRUE(testsupport::log_entries_starting("WARN выход: завершение не уложилось").empty());
    EXPECT_EQ(testsupport::log_entries().back(), "INFO выход");
    EXPECT_FALSE(logged("INFO закрытие: запрос 1 (1) отправлен интерфейсу")) << "nobody is asked";

    // The next start has nothing to recover, and the call's file is whole.
    const auto left = app::interrupted_entries(history::list_entries());
    EXPECT_TRUE(left.in_progress.empty() && left.video_pending.empty())
            << testing::PrintToString(history::list_entries());
    const auto counted = screenrec::wav_sample_count(*file);
    ASSERT_TRUE(counted) << *file;
    EXPECT_EQ(counted, screenrec::wav_sample_count(*file, screenrec::WavLength::OnDisk));
    EXPECT_GE(*counted, 3u * 16000u);
    EXPECT_FALSE(fs::exists(calls::track_wav_path(*file, "mic")));
    EXPECT_FALSE(fs::exists(calls::track_wav_path(*file, "sys")));
}

// With nothing recorded the end is quick, whichever signal brings it, even
// with the main window and its page open: the page is not asked.
TEST_F(SessionEnd, EachSignalEndsAnIdleProgramQuickly) {
    settings_for_a_call();
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        fs::remove_all(env.data_dir() / "logs");
        auto velmora = start();
        ASSERT_TRUE(eventually([] { return !guitest::find_windows("Velmora").empty(); })) << output();
        ASSERT_TRUE(eventually([] { return logged("INFO старт Velmora v3.8.0 (x86_64)"); })) << output();
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(velmora.pid(), signal), 0);
        EXPECT_EQ(velmora.wait(app::kSessionEndQuietTime), 0) << output();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, app::kSessionEndQuietTime);
        EXPECT_TRUE(logged(std::string("INFO выход: ") + name + " — сохраняю начатое и завершаюсь"))
                << testsupport::log_text();
        EXPECT_EQ(testsupport::log_entries().back(), "INFO выход");
        EXPECT_FALSE(logged("INFO закрытие: запрос 1 (1) отправлен интерфейсу"));
        EXPECT_TRUE(eventually([] { return guitest::find_windows("Velmora").empty(); }));
    }
}

// Real time: a call records while the signals come.
TEST_F(SessionEnd, ASecondSignalEndsAtOnceLeavingTheCallToRecovery) {
    guitest::StatusWatcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    SoundServer server{env};
    server.play(server.tone(300, 120, 0.4), SoundServer::kMicFeed, "speaker");
    settings_for_a_call();
    auto velmora = start({"--autostart"});
    const auto file = record_from_the_tray(watcher);
    ASSERT_TRUE(file);
    // Back to back: the first to arrive starts the road, the other ends the
    // process long before a call could be stopped and written.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(velmora.pid(), SIGTERM), 0);
    ASSERT_EQ(::kill(velmora.pid(), SIGINT), 0);
    const auto code = velmora.wait(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    ASSERT_TRUE(code) << output();
    EXPECT_TRUE(*code == 128 + SIGINT || *code == 128 + SIGTERM) << *code;
    EXPECT_FALSE(logged("INFO выход"));
    // Whatever was saved is whole: the settings parse, every history entry
    // reads, and the call is left for the next start's recovery.
    EXPECT_TRUE(nlohmann::json::accept(testsupport::read_text(config::config_path())));
    const auto left = app::interrupted_entries(history::list_entries());
    EXPECT_EQ(left.in_progress.size(), 1u) << testing::PrintToString(history::list_entries());
}

}  // namespace
