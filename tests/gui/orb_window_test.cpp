// The dictation orb of the product itself, shown by its dictation key on a
// desktop without a compositing manager over a light window, its speech
// model ready and a tone on the microphone: nothing of it shows before it
// has painted, and only the circle the orb reaches is drawn (at rest about
// 104 of the 160 it may grow to, more as it hears the tone), so the
// window's corners and the ring the orb does not reach show what lies
// beneath, not black; from its first frame on, the orb and its glow are
// drawn over the window beneath, neither a dark ring nor a dark disc. A
// picture is kept in the build folder (screens/orb_plain.png).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "gui/recording_road.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using guitest::Box;
using guitest::eventually;
using guitest::shown;
using namespace std::chrono_literals;

// The root window's picture over `area` (the left monitor unless said) at one moment.
class ScreenPicture {
public:
    explicit ScreenPicture(guitest::X& x, const Box& area = {0, 0, 1920, 1080})
        : origin_(area),
          image_(XGetImage(x.display(), DefaultRootWindow(x.display()), area.x, area.y, area.w, area.h, AllPlanes,
                           ZPixmap)) {}
    ~ScreenPicture() {
        if (image_) XDestroyImage(image_);
    }
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    // The mean luma (0-255) over `area`, or -1 without a picture.
    double luma(const Box& area) const {
        if (!image_) return -1;
        double sum = 0;
        for (int py = area.y; py < area.y + area.h; ++py)
            for (int px = area.x; px < area.x + area.w; ++px) {
                const unsigned long pixel = XGetPixel(image_, px - origin_.x, py - origin_.y);
                sum += 0.299 * ((pixel >> 16) & 0xff) + 0.587 * ((pixel >> 8) & 0xff) + 0.114 * (pixel & 0xff);
            }
        return sum / (area.w * area.h);
    }

private:
    Box origin_;
    XImage* image_;
};

class OrbWindow : public guitest::ProductOnTwoMonitors {};

TEST_F(OrbWindow, WithoutACompositorItsCornersShowTheDesktopBeneath) {
    with_ready_models();
    ASSERT_NO_FATAL_FAILURE(start(guitest::RoadSetting{}, {{"dictation", {{"enabled", true}}},
                                                           {"model", {{"asr_model", testsupport::kSpeechModel}}}}));
    if (IsSkipped()) return;
    // The main window out of the way, so the desktop's window lies beneath the orb.
    const auto main_window = shown(x(), "Velmora");
    ASSERT_FALSE(main_window.empty());
    ASSERT_EQ(testsupport::run_process({"/usr/bin/wmctrl", "-r", "Velmora", "-b", "add,hidden"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return !guitest::viewable(x(), main_window.back()); }, 10s));
    std::this_thread::sleep_for(500ms);
    const ScreenPicture before(x());

    // A tap of the dictation key latches a run; the orb shows with it. A
    // second tap would end the run, so the key goes again only once the first
    // has plainly been lost (pressed before the start registered it).
    Window orb = 0;
    ASSERT_TRUE(eventually(
            [&] {
                press_keys({XK_Control_L, XK_Shift_L}, XK_space);
                return eventually(
                        [&] {
                            const auto orbs = shown(x(), "Диктовка");
                            orb = orbs.empty() ? 0 : orbs.back();
                            return orb != 0;
                        },
                        30s);
            },
            90s))
            << log_text();
    const Box where = x().box(orb);
    ASSERT_EQ(where.w, 188);
    // Nothing of it shows before its page has painted: from the first moment
    // its round shape shows, its middle is the orb, not black.
    // The circle: its page said how far the orb reaches, about 80 × 0.6 CSS
    // pixels at rest, before the shape showed; the tone makes it grow.
    const Box resting{42, 42, 104, 104};
    const auto round = [&](int least) {
        const Box b = guitest::bounding(x().bounding_shape(orb));
        return b.w == b.h && b.x == b.y && b.x + b.w / 2 == where.w / 2 && b.w >= least && b.w <= 160;
    };
    const auto shaped = [&] { return round(resting.w); };
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!shaped() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(shaped()) << "its shape " << guitest::bounding(x().bounding_shape(orb)) << log_text();
    // Its first frames, a second of them: the edge of its circle, beyond the
    // glow, is the window beneath; its middle is the orb over that window,
    // neither black nor the dark rgb(12, 17, 21) of a disc of its own.
    const Box centre{where.x + 74, where.y + 74, 40, 40};
    std::vector<Box> edge;
    for (const int dx : {-36, 34})
        for (const int dy : {-36, 34}) edge.push_back({where.x + 94 + dx, where.y + 94 + dy, 2, 2});
    int frames = 0;
    for (const auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until; ++frames) {
        const ScreenPicture frame(x(), where);
        EXPECT_GT(frame.luma(centre), 100) << "a dark disc in frame " << frames;
        for (const auto& at : edge)
            EXPECT_NEAR(frame.luma(at), before.luma(at), 25) << "a dark ring at " << at << " in frame " << frames;
        std::this_thread::sleep_for(20ms);
    }
    std::printf("%d first frames grabbed\n", frames);
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
    fs::create_directories(shots);
    std::this_thread::sleep_for(1s);
    const std::string crop = "188x188+" + std::to_string(where.x) + "+" + std::to_string(where.y);
    EXPECT_EQ(testsupport::run_process(
                      {"/usr/bin/import", "-window", "root", "-crop", crop, (shots / "orb_plain.png").string()})
                      .exit_code,
              0);
    const ScreenPicture after(x());
    // The window's corners, and the ring inside the 160 the orb does not
    // reach at rest (at 45°, 66 pixels out, where the dark disc was).
    const int ring = where.w / 2 - 47 - 4;
    for (const auto& corner :
         {Box{where.x, where.y, 12, 12}, Box{where.x + where.w - 12, where.y, 12, 12},
          Box{where.x, where.y + where.h - 12, 12, 12}, Box{where.x + where.w - 12, where.y + where.h - 12, 12, 12},
          Box{where.x + ring, where.y + ring, 8, 8}, Box{where.x + where.w - ring - 8, where.y + ring, 8, 8},
          Box{where.x + ring, where.y + where.h - ring - 8, 8, 8},
          Box{where.x + where.w - ring - 8, where.y + where.h - ring - 8, 8, 8}})
        EXPECT_NEAR(after.luma(corner), before.luma(corner), 12) << "the orb's corner at " << corner;
    std::printf("the desktop beneath %.1f, the orb's ring %.1f, its middle %.1f (luma)\n",
                before.luma({where.x + ring, where.y + ring, 8, 8}), after.luma({where.x + ring, where.y + ring, 8, 8}),
                after.luma({where.x + 74, where.y + 74, 40, 40}));
    // Hearing the tone, the orb grows past its rest, within its bound: on a
    // busy machine its page may draw the growth a few seconds late.
    EXPECT_TRUE(eventually([&] { return round(resting.w + 2); }, 10s))
            << "its shape " << guitest::bounding(x().bounding_shape(orb));
}

}  // namespace
