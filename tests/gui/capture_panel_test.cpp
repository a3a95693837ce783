// The capture panel as a real window under openbox: a dock takes 40 pixels off
// the bottom, the panel sits centred above it, kept above, out of the taskbar,
// and takes the mouse only on its bar (and on a device list while one is
// shown): a click above the bar reaches the window below. A picture is kept in
// the build folder (screens/capture_panel.png) for a look by eye.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using guitest::Background;
using guitest::eventually;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.x << ", " << b.y << ", " << b.w << " × " << b.h << ")";
}

class X {
public:
    X() : display_(XOpenDisplay(nullptr)) {}
    ~X() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    std::vector<Window> stacking() const {
        std::vector<Window> list;
        for (const auto v : cardinals(DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
            list.push_back(static_cast<Window>(v));
        return list;
    }
    std::string name(Window w) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count, &after, &data);
        std::string text = data ? std::string(reinterpret_cast<char*>(data), count) : "";
        if (data) XFree(data);
        return text;
    }
    Window find(const std::string& title) const {
        for (const auto w : stacking())
            if (name(w) == title) return w;
        return 0;
    }
    Box box(Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }
    std::vector<std::string> states(Window w) const {
        std::vector<std::string> names;
        for (const auto atom : cardinals(w, "_NET_WM_STATE", XA_ATOM)) {
            char* n = XGetAtomName(display_, static_cast<Atom>(atom));
            names.emplace_back(n ? n : "");
            if (n) XFree(n);
        }
        return names;
    }
    std::vector<Box> input_shape(Window w) const {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display_, w, ShapeInput, &count, &ordering);
        std::vector<Box> boxes;
        for (int i = 0; i < count; ++i) boxes.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
        if (rects) XFree(rects);
        return boxes;
    }
    void move(int x, int y) const {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void click(int x, int y) const {
        move(x, y);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

private:
    std::vector<unsigned long> cardinals(Window w, const char* property, Atom type) const {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, property, False), 0, 4096, False, type, &actual,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* values = reinterpret_cast<unsigned long*>(data);
            out.assign(values, values + count);
        }
        if (data) XFree(data);
        return out;
    }
    Display* display_;
};

Box bounding(const std::vector<Box>& boxes) {
    if (boxes.empty()) return {};
    int left = boxes[0].x, top = boxes[0].y, right = left + boxes[0].w, bottom = top + boxes[0].h;
    for (const auto& b : boxes) {
        left = std::min(left, b.x);
        top = std::min(top, b.y);
        right = std::max(right, b.x + b.w);
        bottom = std::max(bottom, b.y + b.h);
    }
    return {left, top, right - left, bottom - top};
}

std::string read_file(const fs::path& path) { return testsupport::read_text(path); }

bool viewable(const X& x, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(x.display(), w, &a) && a.map_state == IsViewable;
}

void take_picture(const fs::path& file, std::chrono::milliseconds settle = std::chrono::milliseconds(1500)) {
    // The page's paint reaches the compositor a moment after its content is there.
    std::this_thread::sleep_for(settle);
    const auto shot =
            testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size",
                                      "1920x1080", "-i", std::getenv("DISPLAY"), "-frames:v", "1", file.string()});
    EXPECT_EQ(shot.exit_code, 0) << shot.err;
}

class CapturePanelWindow : public testsupport::TempEnvTest {};

TEST_F(CapturePanelWindow, SitsAboveTheDockKeptOnTopAndPassesClicksAboveItsBar) {
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
    fs::create_directories(shots);
    X x;
    ASSERT_NE(x.display(), nullptr);
    std::optional<Background> compositor;
    // A compositor draws the see-through windows as they are meant to look.
    if (fs::exists("/usr/bin/xcompmgr")) {
        compositor.emplace(std::vector<std::string>{"/usr/bin/xcompmgr"}, env.root(), env.root() / "xcompmgr.log");
        const Atom manager = XInternAtom(x.display(), "_NET_WM_CM_S0", False);
        EXPECT_TRUE(
                eventually([&] { return XGetSelectionOwner(x.display(), manager) != None; }, std::chrono::seconds(10)))
                << read_file(env.root() / "xcompmgr.log");
    }
    Background dock({VELMORA_TEST_WINDOW, "Док", "1920", "40", "dock"}, env.root(), env.root() / "dock.log");
    Background below({VELMORA_TEST_WINDOW, "Под панелью", "1200", "700"}, env.root(), env.root() / "below.log");
    ASSERT_TRUE(eventually([&] { return x.find("Док") && x.find("Под панелью"); }, std::chrono::seconds(20)));
    x.move(960, 540);

    Background probe(std::vector<std::string>{VELMORA_CAPTURE_PROBE}, env.root(), env.root() / "probe.log");
    ASSERT_TRUE(eventually([&] { return guitest::probe_steps(read_file(env.root() / "probe.log")).count("panel"); }))
            << read_file(env.root() / "probe.log");
    const Window panel = x.find("Захват видео");
    ASSERT_NE(panel, 0u);
    // Only the bar takes the mouse.
    EXPECT_EQ(bounding(x.input_shape(panel)), (Box{0, 256, 588, 60}));

    // 1920 × 1080 with 40 pixels of dock: 588 × 316 at (666, 696).
    EXPECT_EQ(x.box(panel), (Box{666, 696, 588, 316}));
    const auto states = x.states(panel);
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
    const auto order = x.stacking();
    const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    EXPECT_GT(at(panel), at(x.find("Под панелью")));

    take_picture(shots / "capture_panel.png");
    x.click(700, 720);
    EXPECT_TRUE(
            eventually([&] { return read_file(env.root() / "below.log").find("press 700 720") != std::string::npos; },
                       std::chrono::seconds(5)))
            << "a click above the bar did not reach the window below";
    x.click(960, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(env.root() / "below.log").find("press 960 1000"), std::string::npos)
            << "a click on the bar went through it";

    // With a list shown, the list takes the mouse too.
    ASSERT_TRUE(eventually([&] { return guitest::probe_steps(read_file(env.root() / "probe.log")).count("list"); }));
    const auto with_list = x.input_shape(panel);
    EXPECT_EQ(bounding(with_list), (Box{0, 40, 588, 276}));

    // A window pick: the picker covers the monitor and frames the window under
    // the mouse, at a point of it that the probe's main window leaves free.
    const Box below_box = x.box(x.find("Под панелью"));
    std::vector<Box> others;
    for (const auto w : x.stacking())
        if (viewable(x, w) && x.name(w) != "Под панелью" && x.name(w) != "Захват видео" &&
            x.name(w) != "Выбор для записи")
            others.push_back(x.box(w));
    const auto free_point = [&]() -> std::optional<std::pair<int, int>> {
        for (int py = below_box.y + 10; py < below_box.y + below_box.h; py += 10)
            for (int px = below_box.x + 10; px < below_box.x + below_box.w; px += 10)
                if (std::none_of(others.begin(), others.end(), [&](const Box& b) {
                        return px >= b.x && px < b.x + b.w && py >= b.y && py < b.y + b.h;
                    }))
                    return std::pair{px, py};
        return std::nullopt;
    }();
    ASSERT_TRUE(free_point);
    x.move(free_point->first, free_point->second);
    ASSERT_TRUE(eventually([&] { return guitest::probe_steps(read_file(env.root() / "probe.log")).count("framed"); }))
            << read_file(env.root() / "probe.log");
    const auto steps = guitest::probe_steps(read_file(env.root() / "probe.log"));
    EXPECT_EQ(steps.at("pick"), "");
    const Window picker = x.find("Выбор для записи");
    ASSERT_NE(picker, 0u);
    EXPECT_EQ(x.box(picker), (Box{0, 0, 1920, 1080}));
    const auto& framed = steps.at("framed");
    EXPECT_EQ((Box{framed[0].get<int>(), framed[1].get<int>(), framed[2].get<int>(), framed[3].get<int>()}), below_box);
    EXPECT_EQ(framed[4], "Velmora_test_window");
    take_picture(shots / "capture_pick.png", std::chrono::milliseconds(3000));

    // Esc: the picker goes, the panel comes back.
    XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), XK_Escape), True, CurrentTime);
    XSync(x.display(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), XK_Escape), False, CurrentTime);
    XSync(x.display(), False);
    EXPECT_TRUE(eventually([&] { return !viewable(x, picker) && viewable(x, panel); }, std::chrono::seconds(10)))
            << read_file(env.root() / "probe.log");
}

}  // namespace
