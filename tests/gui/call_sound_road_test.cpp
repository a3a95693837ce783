// A call recorded by the product itself, started as a user starts it, while
// its sound goes away under it: the sound server stopped for a few seconds
// and for longer, and the only microphone unplugged. The pill and the
// settings page tell what is gone and when it is back, the pill stays where
// it was, the call stays one recording, and it ends when the call program
// ends its own stream. On PulseAudio and on PipeWire's pulse server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "history/history.h"
#include "support/log_lines.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "test_paths.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/page_road.h"
#include "gui/x_windows.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Box;
using guitest::eventually;
using guitest::RealProgram;
using testsupport::SoundServer;

constexpr const char* kPill = "Созвон";
constexpr const char* kMainWindow = "Velmora";

std::vector<nlohmann::json> call_entries() {
    std::vector<nlohmann::json> calls;
    for (const auto& e : history::list_entries())
        if (e.value("kind", "") == "call") calls.push_back(e);
    return calls;
}

class CallSoundRoad : public testsupport::OnBothSoundServers<testsupport::TempEnvTest> {
protected:
    void SetUp() override {
        testsupport::write_text(config::config_path(),
                                nlohmann::json{{"onboarding", {{"completed", true}}},
                                               {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}},
                                               {"sounds", {{"enabled", false}}},
                                               {"calls", {{"enabled", true}, {"rules", {{"zoom.exe", "ask"}}}}}}
                                        .dump());
        server_.emplace(env, GetParam());
        velmora_.emplace(env.root());
        ASSERT_TRUE(velmora_->shows("История")) << velmora_->output() << velmora_->everything();
    }

    SoundServer& server() { return *server_; }
    RealProgram& velmora() { return *velmora_; }

    // The call program: it listens to the microphone and the far side talks
    // through it. Started again after a server restart, as a call program
    // reconnects; returns the pid of its microphone stream's process.
    pid_t call_program_talks() {
        const pid_t listening = call_program_listens();
        far_side_talks();
        return listening;
    }
    // The call program's microphone stream, and the user speaking into it.
    pid_t call_program_listens() {
        const pid_t listening = server().run_shell(
                std::string("exec $PLAYER --record --device=") + SoundServer::kMic + " >/dev/null", "zoom");
        (void)server().play(server().tone(300, 120, 0.4), SoundServer::kMicFeed, "speaker");
        return listening;
    }
    void far_side_talks() { (void)server().play(server().tone(700, 120, 0.3), SoundServer::kOutput, "zoom"); }

    // The detector's pill asks; its "Только звук" records the call, which the
    // settings page then shows.
    void record_the_call() {
        ASSERT_TRUE(velmora().click("push button", "Только звук", 60s, kPill))
                << velmora().everything() << testsupport::log_text();
        ASSERT_TRUE(eventually([] { return guitest::logged("INFO созвон: запись начата (Zoom)"); }))
                << testsupport::log_text();
        ASSERT_TRUE(velmora().click("push button", "Настройки", 60s, kMainWindow)) << velmora().everything();
        ASSERT_TRUE(velmora().click("push button", "Созвоны", 60s, kMainWindow)) << velmora().everything();
        ASSERT_TRUE(velmora().element("push button", "Остановить", 60s, kMainWindow)) << velmora().everything();
    }

    // Both the pill and the settings page tell `text`.
    testing::AssertionResult told(const std::string& text, std::chrono::seconds limit = 30s) {
        const auto asked = std::chrono::steady_clock::now();
        if (!velmora().shows(text, limit, kPill))
            return testing::AssertionFailure() << "the pill does not say «" << text << "»\n"
                                               << velmora().everything() << testsupport::log_text();
        if (!velmora().shows(text, limit, kMainWindow))
            return testing::AssertionFailure() << "the page does not say «" << text << "»\n" << velmora().everything();
        std::printf("«%s» on the pill and the page %.1f s after it was looked for\n", text.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        return testing::AssertionSuccess();
    }

    std::optional<Box> pill_box() const {
        const guitest::X x;
        const auto pills = guitest::shown(x, kPill);
        if (pills.empty()) return std::nullopt;
        return x.box(pills.back());
    }

private:
    std::optional<SoundServer> server_;
    std::optional<RealProgram> velmora_;
};

// One call through all of it, as a long call meets it. The server stopped
// for 3 s and then for 11 s: each time both say that it went and that it is
// back, and the pill is where it was. Then the only microphone unplugged:
// the server moves the call program's own stream onto what is left, and the
// call goes on as one recording, told of on both; it ends once the program
// ends its stream.
TEST_P(CallSoundRoad, ServerStopsAndAnUnpluggedMicrophoneLeaveOneCallThatEndsWithItsProgramsStream) {
    pid_t listening = call_program_talks();
    record_the_call();
    std::this_thread::sleep_for(3s);
    // The bar as it stands, shown and folded once: a loaded machine can still
    // be sizing the asking pill, or show a passing note, 3 s in.
    ASSERT_TRUE(velmora().click("push button", "Показать текст разговора", 30s, kPill)) << velmora().everything();
    ASSERT_TRUE(velmora().click("push button", "Свернуть текст", 30s, kPill)) << velmora().everything();
    std::optional<Box> before;
    ASSERT_TRUE(eventually(
            [&] {
                const auto first = pill_box();
                std::this_thread::sleep_for(500ms);
                if (first && first == pill_box()) before = first;
                return before.has_value();
            },
            10s));
    // Where the bar's stop button stands on the screen: a warning that grows
    // the bar leaves it there, so a click meant for it still stops.
    const auto stop_on_bar = velmora().element("push button", "Остановить", 30s, kPill);
    ASSERT_TRUE(stop_on_bar) << velmora().everything();
    std::optional<Box> after_first;
    for (const auto away : {3s, 11s}) {
        SCOPED_TRACE(testing::Message() << "away " << away.count() << " s");
        // The call program takes the microphone again as soon as the server
        // is back; the other side is heard only once the return has been
        // looked for, since its speech takes a "back" note off the pill, as
        // it does any passing note.
        std::thread stop([&] {
            server().restart(away);
            listening = call_program_listens();
        });
        EXPECT_TRUE(told("Звуковой сервер пропал — микрофон и звук компьютера пишутся тишиной, пока он не вернётся."));
        std::optional<Box> grown, stop_warned;
        EXPECT_TRUE(eventually(
                [&] {
                    grown = pill_box();
                    stop_warned = velmora().element("push button", "Остановить", 0s, kPill);
                    return grown && grown->h > before->h && stop_warned == stop_on_bar;
                },
                20s))
                << "the stop button stood at " << *stop_on_bar << " on the bar " << *before << ", with the warning at "
                << (stop_warned ? testing::PrintToString(*stop_warned) : "none") << " on the pill "
                << (grown ? testing::PrintToString(*grown) : "none");
        stop.join();
        EXPECT_TRUE(told("Звуковой сервер вернулся — звук снова пишется."));
        far_side_talks();
        const auto warned = pill_box();
        ASSERT_TRUE(warned);
        // The warning grows the bar upwards and leftwards from its bottom and
        // right edges, on the screen.
        EXPECT_EQ(warned->y + warned->h, before->y + before->h);
        EXPECT_EQ(warned->x + warned->w, before->x + before->w);
        EXPECT_LE(warned->x + warned->w, 1920);
        if (after_first)
            EXPECT_EQ(*warned, *after_first);
        else
            after_first = warned;
        // The text shown and folded again: the bar is back where it was.
        ASSERT_TRUE(velmora().click("push button", "Показать текст разговора", 30s, kPill)) << velmora().everything();
        ASSERT_TRUE(velmora().click("push button", "Свернуть текст", 30s, kPill)) << velmora().everything();
        std::optional<Box> bar;
        EXPECT_TRUE(eventually([&] { return (bar = pill_box()) && *bar == *before; }, 10s));
        std::printf("pill before %d,%d %d×%d, with the warning %d,%d %d×%d, the bar again %d,%d %d×%d\n", before->x,
                    before->y, before->w, before->h, warned->x, warned->y, warned->w, warned->h, bar ? bar->x : -1,
                    bar ? bar->y : -1, bar ? bar->w : -1, bar ? bar->h : -1);
    }

    server().remove_mic();
    EXPECT_TRUE(told("Микрофон пропал — пишется тишина, пока он не появится."));
    // Longer than the detector takes to end a call whose program let go of the microphone.
    std::this_thread::sleep_for(25s);
    ASSERT_EQ(call_entries().size(), 1u) << testsupport::log_text();
    EXPECT_TRUE(call_entries()[0].value("in_progress", false))
            << testing::PrintToString(call_entries()) << testsupport::log_text();
    EXPECT_TRUE(testsupport::log_entries_starting("INFO созвон: zoom.exe отпустил микрофон").empty())
            << testsupport::log_text();

    (void)server().add_mic("plugged_mic");
    server().pactl({"set-default-source", "plugged_mic"});
    EXPECT_TRUE(told("Микрофон вернулся — снова пишется."));
    ASSERT_EQ(call_entries().size(), 1u);
    EXPECT_TRUE(call_entries()[0].value("in_progress", false));

    // The far side still plays: only the stream's end ends the call.
    const auto ended = std::chrono::steady_clock::now();
    server().stop_program(listening);
    const std::string stopped = "INFO созвон: запись остановлена (Zoom, ";
    ASSERT_TRUE(eventually([&] { return !testsupport::log_entries_starting(stopped).empty(); }, 60s))
            << testsupport::log_text();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
    std::printf("the call ended %.1f s after the program ended its stream\n", took);
    // The detector's end: the program let go of the microphone for its delay.
    EXPECT_GE(took, 12.0);
    EXPECT_EQ(testsupport::log_entries_starting(stopped).size(), 1u);
    ASSERT_TRUE(eventually(
            [] {
                const auto calls = call_entries();
                return calls.size() == 1 && !calls[0].value("in_progress", false);
            },
            120s))
            << testing::PrintToString(call_entries());
    EXPECT_TRUE(testsupport::log_entries_starting("INFO созвон zoom.exe кончился").empty()) << testsupport::log_text();
}

INSTANTIATE_TEST_SUITE_P(Servers, CallSoundRoad, testsupport::kBothSoundServers, testsupport::sound_server_name);

}  // namespace
