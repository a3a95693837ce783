// A record's file taken away while it plays, in each player of the main
// window (the record screen, the compress-only box, the mini player, the
// video editor): deleted, written over with something that is no media, or
// rewritten in place with its size and time kept. The player stops where it
// was within moments, says why in words of its own, and the log names the
// file once; once the file is back, ▶ plays it again from there. And what
// sounds when its screen is left either stops or keeps a control in sight.
// The program, its window, ffmpeg and the sound server are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "gui/ready_user.h"
#include "gui/players.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::eventually;
using guitest::Player;
using guitest::RealProgram;

constexpr const char* kUnreadable = "Плеер: файл не читается как запись: ";
// From the loss to the player's stop and its words, the accessibility tree's own delay within.
constexpr auto kStopsWithin = 3s;
// WARN lines a loss may write while the player stops and is pressed again.
constexpr std::size_t kWarnsPerLoss = 4;

enum class Loss { Deleted, Garbage, InPlace };

const char* loss_name(Loss loss) {
    switch (loss) {
        case Loss::Deleted:
            return "deleted";
        case Loss::Garbage:
            return "garbage";
        case Loss::InPlace:
            return "rewritten in place";
    }
    return "";
}

// The warnings that name `file`: the program's others (a model's download
// retried without a network) come at their own times.
std::size_t warn_count(const fs::path& file) {
    const auto entries = testsupport::log_entries();
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const std::string& e) {
        return e.starts_with("WARN ") && e.find(file.string()) != std::string::npos;
    }));
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class PlayerFile : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::TempEnvTest::SetUp();
        guitest::past_first_run();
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
        if (loss == Loss::InPlace) {
            testsupport::rewrite_in_place_keeping_size_and_time(file);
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
        // A sound file is told as one.
        const std::string gone =
                player.file.extension() == ".wav" ? "звуковой файл больше не найден" : "видеофайл больше не найден";
        for (const Loss loss : {Loss::Deleted, Loss::Garbage, Loss::InPlace}) {
            SCOPED_TRACE(loss_name(loss));
            const std::string told = loss == Loss::Deleted ? "Плеер: " + gone : kUnreadable;
            const std::string logged = loss == Loss::Deleted ? "WARN плеер: " + gone + " — " + player.file.string()
                                                             : "WARN плеер: файл не читается как запись";
            // The last row's message has gone, so the next one is this row's.
            ASSERT_TRUE(eventually([&] { return !velmora.shows(told, 0s); }, 20s)) << velmora.everything();
            play_on(velmora, player, std::max(0.0, guitest::shown_place(velmora, player)));
            if (HasFatalFailure()) return;
            const auto warned = warn_count(player.file);
            const auto lost = std::chrono::steady_clock::now();
            take_away(player.file, loss);
            EXPECT_TRUE(velmora.shows(told, kStopsWithin)) << velmora.everything() << testsupport::log_text();
            std::printf("%s, %s: told after %.0f ms\n", player.name.c_str(), loss_name(loss),
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lost).count());
            EXPECT_TRUE(velmora.element("push button", "Играть", 10s)) << velmora.everything();
            // Its words once, whole: no tool's name, no words said twice.
            const auto page = velmora.everything();
            EXPECT_EQ(page.find("ffprobe"), std::string::npos) << page;
            EXPECT_EQ(page.find("не читается — файл не читается"), std::string::npos) << page;
            const auto stopped = guitest::shown_place(velmora, player);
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
            EXPECT_NEAR(guitest::shown_place(velmora, player), stopped, 0.5) << velmora.everything();
            EXPECT_LE(warn_count(player.file) - warned, kWarnsPerLoss) << testsupport::log_text();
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

// Whether a stream of the program plays at the server now (a corked one is still).
bool sounding(testsupport::SoundServer& sound) {
    return sound.pactl({"list", "sink-inputs"}).find("Corked: no") != std::string::npos;
}

bool overlap(const guitest::Box& a, const guitest::Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Real time: each record plays for a moment before its screen is left.
TEST_F(PlayerFile, WhatSoundsWhenItsScreenIsLeftStopsOrKeepsAControlInSightThatCoversNoRow) {
    const auto players = guitest::place_player_records(env.root());
    testsupport::SoundServer sound{env};
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.shows("История")) << velmora.output() << velmora.everything();
    const auto& record = players[0];
    const auto& film = players[2];
    ASSERT_EQ(record.file.extension(), ".wav");
    // A record of sound alone, left for History and for Home: no control of it shows there, so it stops.
    for (const char* away : {"История", "Главная"}) {
        SCOPED_TRACE(away);
        ASSERT_TRUE(velmora.click("push button", "История")) << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", record.title)) << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", "Играть", 10s)) << velmora.everything();
        ASSERT_TRUE(eventually([&] { return sounding(sound); }, 10s)) << sound.pactl({"list", "sink-inputs"});
        ASSERT_TRUE(velmora.click("push button", away)) << velmora.everything();
        EXPECT_TRUE(eventually([&] { return !sounding(sound); }, 3s)) << sound.pactl({"list", "sink-inputs"});
        EXPECT_FALSE(velmora.element("push button", "Пауза", 0s)) << velmora.everything();
    }
    // A film in the mini player goes on over History, its control in sight beside the rows, over none of them.
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", film.title)) << velmora.everything();
    film.open(velmora);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(velmora.click("push button", "Играть", 10s)) << velmora.everything();
    ASSERT_TRUE(velmora.element("push button", "Пауза", 10s)) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.everything();
    const auto pause = velmora.element("push button", "Пауза", 10s);
    const auto close = velmora.element("push button", "Закрыть", 10s);
    ASSERT_TRUE(pause && close) << velmora.everything();
    EXPECT_TRUE(eventually([&] { return sounding(sound); }, 5s)) << sound.pactl({"list", "sink-inputs"});
    // The mini player: from its bar's left to its close button's right, from that button's top to the bar's bottom.
    const guitest::Box mini{pause->x - 16, close->y - 8, close->x + close->w - pause->x + 24,
                            pause->y + pause->h - close->y + 16};
    // Each row whole, its time and «…» at its right end.
    for (const auto& player : players) {
        const auto rows = velmora.all("push button", player.title);
        EXPECT_EQ(rows.size(), 1u) << player.title << "\n" << velmora.everything();
        for (const auto& row : rows) {
            std::printf("%s: row at %d..%d, the mini player at %d..%d\n", player.title.c_str(), row.x, row.x + row.w,
                        mini.x, mini.x + mini.w);
            EXPECT_FALSE(overlap(row, mini)) << player.title << " " << row << " " << mini;
        }
    }
    ASSERT_TRUE(velmora.click("push button", "Пауза")) << velmora.everything();
}

}  // namespace
