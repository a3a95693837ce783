// The video editor's picture in the program's own window follows its clock
// after a pause and ▶, after its page's process was killed mid-play (the window loads the page
// anew and the editor plays on) and after its file went away and came back
// and ▶ was pressed. The clip's pictures carry their own frame number, read
// from the screen: the number shown advances with the editor's counter.
// The program, WebKitGTK, ffmpeg and the sound server are real.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/media.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "support/web_processes.h"
#include "test_paths.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/ready_user.h"
#include "gui/players.h"
#include "gui/screen_entry.h"
#include "gui/x_windows.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::eventually;
using guitest::RealProgram;

constexpr int kSeconds = 30;
constexpr int kFps = 30;
// The frame number's bits, one band each across the picture's upper half.
constexpr int kBits = 10;
// What a shown picture may trail or lead the counter by: the counter's own
// reading through the accessibility tree takes a moment.
constexpr double kOffBy = 1.0;

// A screen recording of two sound streams whose upper half shows its frame
// number in bands of white (one) and black (naught), lowest bit on the left,
// over a magenta lower half that tells where the picture is on the screen.
void make_numbered_clip(const fs::path& clip) {
    fs::create_directories(clip.parent_path());
    const std::string bit = "mod(floor(N/pow(2,floor(X*" + std::to_string(kBits) + "/W))),2)";
    const auto band = [&](const std::string& below) { return "'if(lt(Y,H/2),255*" + bit + "," + below + ")'"; };
    const std::string d = std::to_string(kSeconds);
    const std::string picture = "color=c=black:s=320x180:r=" + std::to_string(kFps) + ":d=" + d +
                                ",format=rgb24,geq=r=" + band("255") + ":g=" + band("0") + ":b=" + band("255");
    std::vector<std::string> args{"-f", "lavfi", "-i", picture};
    for (const char* tone : {"300", "500"})
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", std::string("sine=frequency=") + tone + ":sample_rate=48000:duration=" + d});
    args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "libx264", "-preset", "ultrafast",
                             "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mp4", "file:" + clip.string()});
    testsupport::make_media(args);
}

// The frame number the screen shows now, or none while no picture of the clip is there.
std::optional<int> frame_shown() {
    guitest::X x;
    Display* d = x.display();
    const int w = DisplayWidth(d, DefaultScreen(d));
    const int h = DisplayHeight(d, DefaultScreen(d));
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const auto rgb = [&](int px, int py) {
        const unsigned long p = XGetPixel(image, px, py);
        return std::array<int, 3>{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                                  static_cast<int>(p & 0xff)};
    };
    const auto magenta = [&](int px, int py) {
        const auto c = rgb(px, py);
        return c[0] > 200 && c[1] < 60 && c[2] > 200;
    };
    // The preview's lower half is the topmost run of magenta (the timeline's
    // pictures of the clip lie below it): its first row's widest run, and
    // its rows down from there.
    std::optional<int> number;
    const auto widest_run = [&](int py) {
        int left = -1, right = -1;
        for (int px = 0, run = 0; px < w; ++px) {
            run = magenta(px, py) ? run + 1 : 0;
            if (run > 0 && run > right - left) left = px - run + 1, right = px;
        }
        return std::pair{left, right};
    };
    // Its first rows blend with the bands above: the run is read a few rows down.
    constexpr int kEdge = 4;
    for (int py = 0; py + kEdge < h && !number; ++py) {
        if (const auto [l, r] = widest_run(py); r - l < 40) continue;
        const auto [left, right] = widest_run(py + kEdge);
        int bottom = py;
        while (bottom + 1 < h && magenta((left + right) / 2, bottom + 1)) ++bottom;
        const int half = bottom - py + 1;
        if (half < 20 || py - half < 0) break;
        int n = 0;
        const double band = static_cast<double>(right - left + 1) / kBits;
        for (int i = 0; i < kBits; ++i) {
            const auto c = rgb(left + static_cast<int>((i + 0.5) * band), py - half / 2);
            if (c[0] + c[1] + c[2] > 3 * 128) n |= 1 << i;
        }
        number = n;
    }
    XDestroyImage(image);
    return number;
}

// Run on a plain desktop and under a compositing manager.
class EditorPicture : public testsupport::TempEnvTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        testsupport::TempEnvTest::SetUp();
        guitest::past_first_run();
        env.set_env("LIBGL_ALWAYS_SOFTWARE", "1");
    }

    // Over a few seconds of play, each picture read from the screen stands
    // where the counter stands, and each is later than the one before.
    static void expect_picture_follows(RealProgram& velmora, const std::string& after) {
        SCOPED_TRACE(after);
        std::vector<std::pair<int, double>> seen;
        for (int shot = 0; shot < 5; ++shot) {
            // The accessibility tree reads no counter for a moment now and then as the page draws.
            std::optional<int> number;
            std::optional<double> second;
            for (int read = 0; read < 3 && !(number && second); ++read) {
                number = frame_shown();
                second = guitest::editor_second(velmora);
            }
            std::printf("%s: frame %d at %.2f s\n", after.c_str(), number.value_or(-1), second.value_or(-1));
            EXPECT_TRUE(number && second) << velmora.everything();
            if (number && second) seen.emplace_back(*number, *second);
            std::this_thread::sleep_for(600ms);
        }
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_NEAR(seen[i].first / static_cast<double>(kFps), seen[i].second, kOffBy) << "shot " << i;
            if (i > 0) EXPECT_GT(seen[i].first, seen[i - 1].first) << "shot " << i;
        }
    }
};

// Real time: about half a minute of play over a pause and the two returns.
TEST_P(EditorPicture, FollowsItsClockAfterAPauseAfterThePageReloadsAndAfterItsFileComesBack) {
    guitest::X x;
    ASSERT_NE(x.display(), nullptr);
    std::optional<guitest::Background> compositor;
    if (GetParam()) guitest::start_compositor(x, env.root(), compositor);
    const fs::path clip = env.root() / "Видео" / "Экран.mp4";
    make_numbered_clip(clip);
    guitest::place_screen_entry(clip, kSeconds, "Демо экрана");
    testsupport::SoundServer sound{env};
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.shows("История")) << velmora.output() << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Демо экрана")) << velmora.everything();
    ASSERT_TRUE(velmora.click("page tab", "Видео")) << velmora.everything();
    ASSERT_TRUE(velmora.shows("Ширина кадра 320")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Играть", 10s)) << velmora.everything();
    ASSERT_TRUE(eventually([&] { return guitest::editor_second(velmora).value_or(0) > 2; }, 20s))
            << velmora.everything();
    expect_picture_follows(velmora, "the first play");
    // Paused, the page draws the picture itself; played again, the program does.
    ASSERT_TRUE(velmora.click("push button", "Пауза")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Играть", 10s)) << velmora.everything();
    std::this_thread::sleep_for(1s);
    expect_picture_follows(velmora, "a pause and ▶");

    // The page's process killed as the system kills it when memory runs out.
    const auto found = testsupport::web_processes(velmora.process().pid());
    ASSERT_FALSE(found.empty());
    for (const pid_t pid : found) ::kill(pid, SIGKILL);
    ASSERT_TRUE(velmora.element("push button", "Пауза", 30s)) << velmora.everything();
    ASSERT_TRUE(eventually([&] { return frame_shown().has_value(); }, 10s));
    // The new page finds its place a moment after its first picture.
    std::this_thread::sleep_for(1s);
    expect_picture_follows(velmora, "the page's reload");

    // The file taken away while it stands, ▶ (it is told gone), put back, and ▶.
    ASSERT_TRUE(velmora.click("push button", "Пауза")) << velmora.everything();
    const fs::path kept = env.root() / "kept.mp4";
    fs::copy_file(clip, kept);
    fs::remove(clip);
    ASSERT_TRUE(velmora.click("push button", "Играть", 10s)) << velmora.everything();
    ASSERT_TRUE(velmora.shows("видеофайл больше не найден", 10s)) << velmora.everything();
    ASSERT_TRUE(velmora.element("push button", "Играть", 10s)) << velmora.everything();
    fs::copy_file(kept, clip);
    ASSERT_TRUE(velmora.click("push button", "Играть", 10s)) << velmora.everything();
    ASSERT_TRUE(velmora.element("push button", "Пауза", 10s)) << velmora.everything();
    std::this_thread::sleep_for(1s);
    expect_picture_follows(velmora, "the file's return");
    ASSERT_TRUE(velmora.click("push button", "Пауза")) << velmora.everything();
}

INSTANTIATE_TEST_SUITE_P(Desktops, EditorPicture, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Composited" : "Plain"; });

}  // namespace
