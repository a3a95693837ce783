// The call pill as a real window under openbox: the detector's prompt puts it
// in the top-right corner of the work area, kept above, out of the taskbar,
// never made the active window; its "Не писать" button answers by hiding it.
// A picture is kept in the build folder (screens/call_pill.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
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

std::string read_file(const fs::path& path) { return testsupport::read_text(path); }

Window active_window(const X& x) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(x.display(), DefaultRootWindow(x.display()),
                           XInternAtom(x.display(), "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 1)
        active = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return active;
}

class CallPillWindow : public testsupport::TempEnvTest {};

TEST_F(CallPillWindow, AsksInTheTopRightCornerKeptAboveAndItsButtonAnswers) {
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
    fs::create_directories(shots);
    X x;
    ASSERT_NE(x.display(), nullptr);
    std::optional<Background> compositor;
    guitest::start_compositor(x, env.root(), compositor);
    Background below({VELMORA_TEST_WINDOW, "Под плашкой", "1900", "1000"}, env.root(), env.root() / "below.log");
    ASSERT_TRUE(eventually([&] { return x.find("Под плашкой") != 0; }, std::chrono::seconds(20)));

    Background probe(std::vector<std::string>{VELMORA_CALL_PILL_PROBE}, env.root(), env.root() / "probe.log");
    ASSERT_TRUE(eventually([&] { return guitest::probe_steps(read_file(env.root() / "probe.log")).count("asked"); }))
            << read_file(env.root() / "probe.log");
    const Window pill = x.find("Созвон");
    ASSERT_NE(pill, 0u);
    ASSERT_TRUE(guitest::viewable(x, pill));

    // 380 × 110, 24 pixels from the right and top edges of 1920 × 1080.
    EXPECT_EQ(x.box(pill), (Box{1516, 24, 380, 110}));
    const auto states = x.states(pill);
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
    const auto order = x.stacking();
    const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    EXPECT_GT(at(pill), at(x.find("Под плашкой")));
    EXPECT_NE(active_window(x), pill);

    guitest::take_picture(shots / "call_pill.png");
    const auto button = guitest::probe_steps(read_file(env.root() / "probe.log")).at("asked");
    const Box box = x.box(pill);
    x.click(box.x + static_cast<int>(button[0].get<double>() + button[2].get<double>() / 2),
            box.y + static_cast<int>(button[1].get<double>() + button[3].get<double>() / 2));
    EXPECT_TRUE(eventually([&] { return !guitest::viewable(x, pill); }, std::chrono::seconds(20)))
            << "the pill stayed after «Не писать»\n"
            << read_file(env.root() / "probe.log");
    EXPECT_NE(active_window(x), pill);
    EXPECT_EQ(read_file(env.root() / "below.log").find("press"), std::string::npos)
            << "the click on the pill went through it";
}

}  // namespace
