// The call pill as a real window under openbox, walked through its states as
// the program brings them about: the detector's prompt in the top-right corner
// of the work area, kept above, out of the taskbar, never made the active
// window, its "Не писать" button answering by hiding it; then the other
// states. What each shows is checked, and a picture of each is kept in the
// build folder (screens/call_pill_<state>.png).
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "gui/x_windows.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using guitest::Background;
using guitest::Box;
using guitest::eventually;
using guitest::X;

// The mean luma (0-255) of the screen over `area`, read from the root window.
double screen_luma(const X& x, const Box& area) {
    XImage* image =
            XGetImage(x.display(), DefaultRootWindow(x.display()), area.x, area.y, area.w, area.h, AllPlanes, ZPixmap);
    if (!image) return -1;
    double sum = 0;
    for (int py = 0; py < area.h; ++py)
        for (int px = 0; px < area.w; ++px) {
            const unsigned long pixel = XGetPixel(image, px, py);
            sum += 0.299 * ((pixel >> 16) & 0xff) + 0.587 * ((pixel >> 8) & 0xff) + 0.114 * (pixel & 0xff);
        }
    XDestroyImage(image);
    return sum / (area.w * area.h);
}

// Each state with the texts its card shows; a running clock is matched to its
// tens of seconds, as it ticks on while a loaded machine draws.
const std::vector<std::pair<std::string, std::vector<std::string>>> kStates = {
        {"ask", {"Похоже, идёт созвон в Zoom", "Записать?", "Только звук", "Не писать"}},
        {"idle", {"Похоже, идёт созвон в Telegram", "Запись не ведётся.", "Записать", "Скрыть"}},
        {"recording", {"Zoom", "12:3", "· 3 голоса"}},
        {"expanded", {"Собеседник: Давайте начнём с плана на неделю.", "Вы: Да, я подготовил список."}},
        {"paused", {"Zoom", "13:20"}},
        {"warning", {"Zoom", "13:2", "Собеседника не слышно уже минуту — проверьте звук."}},
        {"region", {"1:0"}},
        {"saving", {"Собираю видео и расшифровку…", "Складываю звук и картинку в ролик."}},
        {"text_saved", {"Собираю ролик…", "Расшифровка уже в Истории, ролик появится там же.", "Открыть"}},
        {"saved", {"Созвон закончен · Zoom", "Расшифровка сохранена · 14 мин · 86 реплик.", "Открыть", "Скрыть"}},
        {"countdown", {"Запись экрана", "Отмена"}},
};

class CallPillWindow : public testsupport::TempEnvTest {
protected:
    void check_prompt_place(const X& x, Window pill) {
        // 380 × 110, 24 pixels from the right and top edges of 1920 × 1080.
        EXPECT_EQ(x.box(pill), (Box{1516, 24, 380, 110}));
        const auto states = x.states(pill);
        for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
        const auto order = x.stacking();
        const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
        EXPECT_GT(at(pill), at(x.find("Под плашкой")));
        EXPECT_NE(x.active(), pill);
    }

    // The pill's window once it is shown; 0 when it is not, in time.
    static Window shown_pill(const X& x) {
        Window pill = 0;
        const bool shown = eventually([&] {
            pill = x.find("Созвон");
            return pill != 0 && guitest::viewable(x, pill);
        });
        return shown ? pill : 0;
    }

    // Runs the probe through every state: `each` gets the state's name, what
    // the probe saw of it and the shown pill, then the probe goes on.
    void walk_states(X& x, const fs::path& handover,
                     const std::function<void(const std::string&, const nlohmann::json&, Window)>& each) {
        const fs::path out = env.root() / "probe.log";
        Background probe(std::vector<std::string>{VELMORA_CALL_PILL_PROBE, handover.string()}, env.root(), out);
        for (const auto& [name, parts] : kStates) {
            nlohmann::json shown;
            ASSERT_TRUE(eventually(
                    [&] {
                        auto steps = guitest::probe_steps(testsupport::read_text(out));
                        return steps.count(name) && (shown = steps[name], true);
                    },
                    std::chrono::seconds(60)))
                    << name << "\n"
                    << testsupport::read_text(out);
            EXPECT_TRUE(guitest::shows(shown["text"], parts)) << name;
            const Window pill = shown_pill(x);
            ASSERT_NE(pill, 0u) << name;
            each(name, shown, pill);
            std::ofstream(handover / (name + ".taken")) << "";
        }
        EXPECT_EQ(probe.wait(std::chrono::seconds(60)), 0) << testsupport::read_text(out);
    }

    void answer_skip(X& x, Window pill, const nlohmann::json& button) {
        ASSERT_TRUE(button.is_array()) << button;
        const Box box = x.box(pill);
        x.click(box.x + static_cast<int>(button[0].get<double>() + button[2].get<double>() / 2),
                box.y + static_cast<int>(button[1].get<double>() + button[3].get<double>() / 2));
        EXPECT_TRUE(eventually([&] { return !guitest::viewable(x, pill); }, std::chrono::seconds(20)))
                << "the pill stayed after «Не писать»";
        EXPECT_NE(x.active(), pill);
        EXPECT_EQ(testsupport::read_text(env.root() / "below.log").find("press"), std::string::npos)
                << "the click on the pill went through it";
    }
};

TEST_F(CallPillWindow, ShowsEachStateAndTheAskingOneAnswersFromTheTopRightCorner) {
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
    fs::create_directories(shots);
    const fs::path handover = env.root() / "shots";
    fs::create_directories(handover);
    X x;
    ASSERT_NE(x.display(), nullptr);
    std::optional<Background> compositor;
    guitest::start_compositor(x, env.root(), compositor);
    Background below({VELMORA_TEST_WINDOW, "Под плашкой", "1900", "1000"}, env.root(), env.root() / "below.log");
    ASSERT_TRUE(eventually([&] { return x.find("Под плашкой") != 0; }, std::chrono::seconds(20)));

    std::optional<Box> recording;
    walk_states(x, handover, [&](const std::string& name, const nlohmann::json& shown, Window pill) {
        if (name == "ask") check_prompt_place(x, pill);
        // The pill once its window has settled, with a margin of what lies under it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const Box box = x.box(pill);
        // Expanded, folded and warning, the recording's pill grows and shrinks
        // upwards from where it stood, on the screen.
        if (name == "recording") recording = box;
        if (recording && (name == "expanded" || name == "paused" || name == "warning")) {
            EXPECT_EQ(box.y + box.h, recording->y + recording->h) << name << " " << testing::PrintToString(box);
            EXPECT_LE(box.x + box.w, 1920) << name;
        }
        const int left = std::max(0, box.x - 16), top = std::max(0, box.y - 16);
        guitest::take_picture(
                shots / ("call_pill_" + name + ".png"), std::chrono::milliseconds(0),
                Box{left, top, std::min(1920, box.x + box.w + 16) - left, std::min(1080, box.y + box.h + 16) - top});
        if (name == "ask") answer_skip(x, pill, shown["skip"]);
    });
}

// A recording's pill whose text a user opens and folds, click after click
// on its chevron: each time the window takes the size the page asks, grown
// upwards from where it stood and back to the bar it was.
TEST_F(CallPillWindow, OpeningAndFoldingTheTextGrowsAndShrinksTheWindowEachTime) {
    const fs::path handover = env.root() / "folds";
    fs::create_directories(handover);
    X x;
    ASSERT_NE(x.display(), nullptr);
    const fs::path out = env.root() / "probe.log";
    constexpr int kClicks = 8;
    Background probe(
            std::vector<std::string>{VELMORA_CALL_PILL_PROBE, handover.string(), "fold", std::to_string(kClicks)},
            env.root(), out);
    // The probe has printed step `name`, within a minute.
    const auto step_shown = [&](const std::string& name) {
        return eventually([&] { return guitest::probe_steps(testsupport::read_text(out)).count(name) > 0; },
                          std::chrono::seconds(60));
    };
    ASSERT_TRUE(step_shown("ask")) << testsupport::read_text(out);
    std::ofstream(handover / "ask.taken") << "";
    ASSERT_TRUE(step_shown("recording")) << testsupport::read_text(out);
    const Window pill = shown_pill(x);
    ASSERT_NE(pill, 0u);
    std::optional<Box> bar;
    ASSERT_TRUE(eventually(
            [&] {
                const Box first = x.box(pill);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (first == x.box(pill)) bar = first;
                return bar.has_value();
            },
            std::chrono::seconds(10)));
    // The prompt's card (380 × 110) shrank to the recording's bar, which the
    // user still may not resize.
    ASSERT_EQ(std::pair(bar->w, bar->h), std::pair(332, 56)) << testing::PrintToString(*bar);
    const auto actions = x.allowed_actions(pill);
    const auto allowed = [&](const char* action) {
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    };
    EXPECT_TRUE(allowed("_NET_WM_ACTION_MOVE") && !allowed("_NET_WM_ACTION_RESIZE")) << testing::PrintToString(actions);
    std::ofstream(handover / "recording.taken") << "";
    for (int n = 0; n < kClicks; ++n) {
        const std::string name = "fold_" + std::to_string(n);
        ASSERT_TRUE(step_shown(name)) << testsupport::read_text(out);
        const bool open = guitest::probe_steps(testsupport::read_text(out))[name]["open"].get<bool>();
        const auto as_asked = [&](const Box& box) {
            if (!open) return box == *bar;
            return box.w == 380 && box.h == 320 && box.y + box.h == bar->y + bar->h && box.x + box.w <= 1920;
        };
        Box box;
        EXPECT_TRUE(eventually([&] { return as_asked(box = x.box(pill)); }, std::chrono::seconds(5)))
                << name << (open ? " (opened)" : " (folded)") << ": the pill stands at " << testing::PrintToString(box)
                << ", the bar was " << testing::PrintToString(*bar);
        std::ofstream(handover / (name + ".taken")) << "";
    }
    EXPECT_EQ(probe.wait(std::chrono::seconds(60)), 0) << testsupport::read_text(out);
}

// Without a compositing manager the pill draws only its card: the corners
// of its window show the desktop (the root window in a known grey, a window
// under most of it), not black.
TEST_F(CallPillWindow, WithoutACompositorItsCornersShowTheDesktop) {
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
    fs::create_directories(shots);
    const fs::path handover = env.root() / "shots";
    fs::create_directories(handover);
    X x;
    ASSERT_NE(x.display(), nullptr);
    const Window root = DefaultRootWindow(x.display());
    XSetWindowBackground(x.display(), root, 0x808080);
    XClearWindow(x.display(), root);
    XSync(x.display(), False);
    Background below({VELMORA_TEST_WINDOW, "Под плашкой", "1900", "1000"}, env.root(), env.root() / "below.log");
    ASSERT_TRUE(eventually([&] { return x.find("Под плашкой") != 0; }, std::chrono::seconds(20)));

    walk_states(x, handover, [&](const std::string& name, const nlohmann::json&, Window pill) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const Box box = x.box(pill);
        // A pill standing partly below the screen's edge shows only the corners on it.
        const auto on_screen = [](int left, int top, int w, int h) {
            return left >= 0 && top >= 0 && left + w <= 1920 && top + h <= 1080;
        };
        if (on_screen(box.x, box.y, box.w, box.h))
            guitest::take_picture(shots / ("call_pill_plain_" + name + ".png"), std::chrono::milliseconds(0), box);
        constexpr int kCorner = 4;
        for (const auto& [cx, cy] :
             {std::pair{box.x, box.y}, std::pair{box.x + box.w - kCorner, box.y},
              std::pair{box.x, box.y + box.h - kCorner}, std::pair{box.x + box.w - kCorner, box.y + box.h - kCorner}}) {
            if (!on_screen(cx, cy, kCorner, kCorner)) continue;
            EXPECT_GT(screen_luma(x, Box{cx, cy, kCorner, kCorner}), 90) << name << " at " << cx << ", " << cy;
        }
    });
}

}  // namespace
