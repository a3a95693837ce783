// A record's file taken away while it plays, in each player of the main
// window (the record screen, the compress-only box, the mini player, the
// video editor): deleted, or written over with something that is no media. The player stops where it
// was, says why, and the log names the file; once the file is back, ▶ plays
// it again from there. The program, its window, ffmpeg and the sound server
// are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/log_lines.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "test_paths.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/players.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::eventually;
using guitest::Player;
using guitest::RealProgram;

constexpr const char* kGone = "Плеер: видеофайл больше не найден";
constexpr const char* kUnreadable = "Плеер: файл не читается — ";

enum class Loss { Deleted, Garbage };

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class PlayerFile : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::TempEnvTest::SetUp();
        testsupport::write_text(config::config_path(), nlohmann::json{{"onboarding", {{"completed", true}}},
                                                                      {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}}}
                                                               .dump());
        env.set_env("LIBGL_ALWAYS_SOFTWARE", "1");
    }

    // Plays `player` from its own ▶ at `from` seconds until it has played on a second.
    static void play_on(RealProgram& velmora, const Player& player, double from) {
        ASSERT_TRUE(velmora.click("push button", "Играть", 10s)) << velmora.everything();
        ASSERT_TRUE(velmora.element("push button", "Пауза", 10s)) << velmora.everything();
        EXPECT_GE(guitest::first_place(velmora, player), from - 1) << velmora.everything();
        EXPECT_TRUE(eventually([&] { return player.place(velmora).value_or(-1) > from + 1; }, 20s))
                << from << "\n"
                << velmora.everything() << testsupport::log_text();
    }

    static void take_away(const fs::path& file, Loss loss) {
        if (loss == Loss::Deleted) {
            fs::remove(file);
            return;
        }
        // Written over where it lies, as another program may.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 2000; ++i) out << "это уже не запись, а текст другой программы\n";
    }
};

// Real time: each player plays for a few seconds before and after its loss.
TEST_F(PlayerFile, APlayerWhoseFileGoesAwayStopsSaysWhyAndPlaysItAgainOnceItIsBack) {
    const auto players = guitest::place_player_records(env.root());
    testsupport::SoundServer sound{env};
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.shows("История")) << velmora.output() << velmora.everything();
    for (const auto& player : players) {
        SCOPED_TRACE(player.name);
        const fs::path kept = env.root() / ("kept-" + player.file.filename().string());
        fs::copy_file(player.file, kept);
        ASSERT_TRUE(velmora.click("push button", "История")) << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", player.title)) << velmora.everything();
        player.open(velmora);
        if (HasFatalFailure()) return;
        for (const Loss loss : {Loss::Deleted, Loss::Garbage}) {
            SCOPED_TRACE(loss == Loss::Deleted ? "deleted" : "garbage");
            const std::string told = loss == Loss::Deleted ? kGone : kUnreadable;
            const std::string logged = loss == Loss::Deleted
                                               ? "WARN плеер: видеофайл больше не найден — " + player.file.string()
                                               : "WARN плеер: файл не читается — ";
            // The last row's message has gone, so the next one is this row's.
            ASSERT_TRUE(eventually([&] { return !velmora.shows(told, 0s); }, 20s)) << velmora.everything();
            play_on(velmora, player, player.place(velmora).value_or(0));
            if (HasFatalFailure()) return;
            take_away(player.file, loss);
            EXPECT_TRUE(velmora.shows(told, 15s)) << velmora.everything() << testsupport::log_text();
            EXPECT_TRUE(velmora.element("push button", "Играть", 10s)) << velmora.everything();
            const auto stopped = player.place(velmora).value_or(-1);
            // Stopped, its clock stands.
            EXPECT_FALSE(eventually([&] { return player.place(velmora).value_or(-1) > stopped + 0.5; }, 2s))
                    << stopped << "\n"
                    << velmora.everything();
            const auto entries = testsupport::log_entries();
            EXPECT_TRUE(std::any_of(
                    entries.begin(), entries.end(),
                    [&](const std::string& e) { return e.starts_with(logged) && e.ends_with(player.file.string()); }))
                    << logged << "\n"
                    << testsupport::log_text();
            // Still away, ▶ tries the file again and says so again; the player stays where it stopped.
            const auto said = count_of(velmora.everything(), told);
            ASSERT_TRUE(velmora.click("push button", "Играть", 10s)) << velmora.everything();
            EXPECT_TRUE(eventually([&] { return count_of(velmora.everything(), told) > said; }, 10s))
                    << velmora.everything();
            EXPECT_TRUE(velmora.element("push button", "Играть", 10s)) << velmora.everything();
            EXPECT_NEAR(player.place(velmora).value_or(-1), stopped, 0.5) << velmora.everything();
            // Back in place, ▶ tries the file again and it plays on from where it stopped.
            fs::copy_file(kept, player.file, fs::copy_options::overwrite_existing);
            play_on(velmora, player, stopped);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(velmora.element("push button", "Пауза", 0s)) << velmora.everything();
            ASSERT_TRUE(velmora.click("push button", "Пауза")) << velmora.everything();
        }
        ASSERT_TRUE(velmora.click("push button", "Назад к истории")) << velmora.everything();
    }
}

}  // namespace
