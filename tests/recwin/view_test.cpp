/*
 * Checks the recording window: the sentence shown for a failed start, the choice of preset, and
 * when the window appears, where, and whether it takes the keyboard. The window tests drive a fake
 * app that keeps the bounds and a list of actions, so they can tell a second show or focus from
 * the first. Setting a `pick` view shows the window at once; other views stay hidden until a
 * fitted height arrives or a delay runs out. Hiding keeps the window but resets the stored view.
 */
#include "recwin/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "recwin/quality.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"

namespace {

TEST(RecwinStartError, UserTextsShownTechnicalOnesAsOneSentence) {
    const std::string general = "Не удалось начать запись. Подробности — в журнале приложения.";
    // One known text is swapped for a fuller sentence, and sentences written for the user pass
    // unchanged. A proper beginning is not enough: the folder message carries an `os error` and
    // turns into the general one. An empty text stays empty.
    const std::pair<std::string, std::string> cases[] = {
            {"запись уже идёт", "Уже идёт другая запись. Остановите её в трее и начните снова."},
            {"Этого окна уже нет. Выберите окно заново.", "Этого окна уже нет. Выберите окно заново."},
            {"Папка для записей задана неверно. Выберите её заново в настройках «Запись экрана».",
             "Папка для записей задана неверно. Выберите её заново в настройках «Запись экрана»."},
            {"не найден подключённый экран", general},
            {"видео не запустилось (libx264: exit code: 1)", general},
            {"Не удалось создать папку для записей: Not a directory (os error 20)", general},
            {"Mixed os error text", general},
            {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(recwin::shown_start_error(text), shown) << text;
}

TEST(RecwinQuality, OnlyExactKeysChooseAPreset) {
    // Wrong case, a stray space, a number and null all fall back to `medium`, so a damaged setting
    // neither throws nor picks a neighbouring preset.
    const std::pair<nlohmann::json, std::string> cases[] = {
            {"high", "high"},   {"low", "low"},      {"economy", "economy"}, {"medium", "medium"},
            {"High", "medium"}, {" high", "medium"}, {3, "medium"},          {nullptr, "medium"},
    };
    for (const auto& [value, key] : cases) {
        nlohmann::json settings = {{"recording", {{"quality", value}}}};
        EXPECT_EQ(recwin::quality_preset(settings).key, key) << value;
    }
    EXPECT_EQ(recwin::quality_preset(nlohmann::json::object()).height, 1080u);
}

// The recording window on a 1920×1080 monitor whose work area ends 40 px
// above its bottom: sizes, centring, when it shows and when it takes the keyboard.
class RecWindow : public ::testing::Test {
protected:
    void SetUp() override { lib::set_app(&app); }
    void TearDown() override {
        // The stored view lives outside the fixture; hiding resets it, so the next test does not
        // inherit it.
        recwin::hide_rec_window(app);
        lib::set_app(nullptr);
    }
    // A window that was never built has no visibility to report and counts as not shown.
    bool shown() { return app.window_visible("rec").value_or(false); }
    // Counts over all actions so far, so a single step is judged by the difference before and
    // after it.
    int count(const std::string& action) {
        const auto all = app.actions();
        return static_cast<int>(std::count(all.begin(), all.end(), action));
    }
    testsupport::FakeApp& app = testsupport::make_fake_app();
    testsupport::EventRecorder events;
};

TEST_F(RecWindow, TheListShowsAtOnceOtherViewsWaitForTheirHeight) {
    recwin::set_view(app, {{"view", "pick"}});
    ASSERT_EQ(app.built.size(), 1u);
    EXPECT_FALSE(app.built[0].visible);
    EXPECT_TRUE(app.built[0].always_on_top);
    EXPECT_FALSE(app.built[0].skip_taskbar);
    // Centred in the 1920×1040 work area: (1920 − 420) / 2 = 750 and (1040 − 560) / 2 = 240.
    EXPECT_EQ(app.bounds["rec"], (lib::ScreenRect{750, 240, 420, 560}));
    EXPECT_TRUE(shown());
    EXPECT_EQ(count("focus rec"), 1);
    EXPECT_EQ(events.payloads("rec:view").back(), (nlohmann::json{{"view", "pick"}}));

    // Hidden, not destroyed: the next view reuses the window.
    recwin::hide_rec_window(app);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(app.has_window("rec"));
    recwin::set_view(app, {{"view", "low_disk"}, {"phase", "start"}});
    EXPECT_EQ(app.built.size(), 1u);
    // The reused window takes the new view's size and is centred again: (1920 − 400) / 2 = 760,
    // (1040 − 210) / 2 = 415.
    EXPECT_EQ(app.bounds["rec"], (lib::ScreenRect{760, 415, 400, 210}));
    EXPECT_FALSE(shown());
    // The page never fitted it: shown 1.5 s later all the same, without the keyboard.
    EXPECT_TRUE(testsupport::FakeApp::wait_until([&] { return shown(); }));
    EXPECT_EQ(count("focus rec"), 1);
}

TEST_F(RecWindow, AViewWithoutAKindIsStillStoredAndShownLater) {
    recwin::set_view(app, {{"text", "что-то"}});
    EXPECT_EQ(recwin::view_or_pick(), (nlohmann::json{{"text", "что-то"}}));
    EXPECT_EQ(app.bounds["rec"].w, 400);
    EXPECT_TRUE(testsupport::FakeApp::wait_until([&] { return shown(); }));
    recwin::hide_rec_window(app);
    // Nothing is stored after hiding, so the list is the view a page gets when it asks.
    EXPECT_EQ(recwin::view_or_pick(), (nlohmann::json{{"view", "pick"}}));
}

TEST_F(RecWindow, ARunningRecordingsListDoesNotTakeTheKeyboard) {
    recwin::set_view(app, {{"view", "pick"}, {"phase", "running"}});
    EXPECT_EQ(app.bounds["rec"].h, 560);
    EXPECT_TRUE(shown());
    EXPECT_EQ(count("focus rec"), 0);
}

TEST_F(RecWindow, FittingClampsTheHeightAndShowsAHiddenWindowOnce) {
    recwin::fit_rec_window(app, 300);  // no window: nothing
    EXPECT_TRUE(app.actions().empty());
    recwin::set_view(app, {{"view", "pick"}});
    // Heights are held between 140 and 480, and 140.4 is rounded to 140. The width becomes 400
    // even for the list, which opened at 420.
    const struct {
        double height;
        int want;
    } cases[] = {{100, 140}, {1000, 480}, {300, 300}, {140.4, 140}};
    for (const auto& c : cases) {
        recwin::fit_rec_window(app, c.height);
        EXPECT_EQ(app.bounds["rec"].w, 400) << c.height;
        EXPECT_EQ(app.bounds["rec"].h, c.want) << c.height;
        // The window is centred anew for each height: 300 gives y = 370, 480 gives 280.
        EXPECT_EQ(app.bounds["rec"].y, (1040 - c.want) / 2) << c.height;
    }
    const auto before = app.bounds["rec"];
    // NaN compares false with both limits, so clamping alone would not stop it; heights that are
    // not finite must leave the bounds alone.
    recwin::fit_rec_window(app, std::nan(""));
    recwin::fit_rec_window(app, INFINITY);
    EXPECT_EQ(app.bounds["rec"], before);
    // Visible: resized only, neither shown nor focused again.
    EXPECT_EQ(count("show rec"), 1);
    EXPECT_EQ(count("focus rec"), 1);

    recwin::hide_rec_window(app);
    // The keyboard is taken for an error and for low disk space at the start, but not in the
    // `running` and `call` phases.
    const struct {
        nlohmann::json view;
        bool focus;
    } hidden[] = {{{{"view", "error"}, {"text", "x"}}, true},
                  {{{"view", "low_disk"}, {"phase", "running"}}, false},
                  {{{"view", "notice"}, {"phase", "call"}}, false},
                  {{{"view", "low_disk"}, {"phase", "start"}}, true}};
    for (const auto& h : hidden) {
        recwin::set_view(app, h.view);
        // Taken after the view is set, so the one extra show and any focus belong to the fitting
        // alone.
        const int shows = count("show rec"), focuses = count("focus rec");
        recwin::fit_rec_window(app, 200);
        EXPECT_TRUE(shown()) << h.view;
        EXPECT_EQ(count("show rec"), shows + 1) << h.view;
        EXPECT_EQ(count("focus rec"), focuses + (h.focus ? 1 : 0)) << h.view;
        // Hidden again, since a window still visible would only be resized in the next round.
        recwin::hide_rec_window(app);
    }
}

TEST(RecWindowBounds, CentredOnTheWorkAreaAtTheMonitorsScale) {
    const lib::MonitorArea hidpi{{-1920, 0, 2880, 1620}, {-1920, 60, 2880, 1560}, 1.5};
    // At scale 1.5 the size 420×560 becomes 630×840. The offsets are (2880 − 630) / 2 = 1125 and
    // (1560 − 840) / 2 = 360, added to the work area's own corner, which is left of zero here.
    EXPECT_EQ(recwin::centred_bounds(hidpi, 420, 560), (lib::ScreenRect{-1920 + 1125, 60 + 360, 630, 840}));
    // 400×210 becomes 600×315, and (1560 − 315) / 2 = 622.5 loses its half pixel.
    EXPECT_EQ(recwin::centred_bounds(hidpi, 400, 210), (lib::ScreenRect{-1920 + 1140, 60 + 622, 600, 315}));
}

}  // namespace
