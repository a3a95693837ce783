#pragma once
// The product itself recording the screen on two monitors (the dummy X
// driver), with or without a compositing manager, with the test sound server
// playing to its speakers and its microphone: a desktop window under each
// monitor, the product started with its hot keys, and the steps a user takes
// from the hot key to the stop. While it records, the pill's and the frame's
// rectangles are sampled from X.
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "history/history.h"
#include "gui/ready_user.h"
#include "support/log_lines.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "test_paths.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/gui_support.h"
#include "gui/page_road.h"
#include "gui/road_setting.h"
#include "gui/two_monitors.h"
#include "gui/x_windows.h"

#include <X11/keysym.h>

namespace guitest {

// The pill and the region frame as X had them at one moment, and whether
// the test was holding the pill then.
struct Overlays {
    std::optional<Box> pill, frame;
    bool holding = false;
};

// Samples the shown pill ("Созвон") and region frame every 20 ms on a
// connection of its own until it is ended.
class OverlaySampler {
public:
    explicit OverlaySampler(const std::atomic<bool>& holding) {
        thread_ = std::thread([this, &holding] {
            X x;
            while (!done_ && x.display()) {
                Overlays now;
                now.holding = holding;
                if (const auto pills = shown(x, "Созвон"); !pills.empty()) now.pill = x.box(pills.back());
                if (const auto frames = shown(x, "Область записи"); !frames.empty()) now.frame = x.box(frames.back());
                {
                    std::lock_guard lock(lock_);
                    samples_.push_back(now);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~OverlaySampler() {
        done_ = true;
        thread_.join();
    }
    std::vector<Overlays> samples() {
        std::lock_guard lock(lock_);
        return samples_;
    }

private:
    std::atomic<bool> done_{false};
    std::mutex lock_;
    std::vector<Overlays> samples_;
    std::thread thread_;
};

inline bool overlap(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The region a frame window outlines: 3 pixels inside it.
inline Box framed_region(const Box& frame) { return {frame.x + 3, frame.y + 3, frame.w - 6, frame.h - 6}; }

class ProductOnTwoMonitors : public testsupport::TempEnvTest {
protected:
    static constexpr Box kLeft{0, 0, 1920, 1080};
    static constexpr Box kRight{1920, 0, 1280, 1024};

    // The desktop, with a compositing manager when the setting has one, its
    // sound server and load, and the product on it with `settings` over the
    // test's own; a test without the dummy driver is skipped.
    // With `readable` the product's pages are read through the accessibility
    // bus as a screen reader reads them (pages()).
    void start(const RoadSetting& setting, const nlohmann::json& settings = nlohmann::json::object(),
               bool readable = false) {
        if (!std::filesystem::exists(kDummyDriver)) GTEST_SKIP() << "no dummy X driver for two monitors";
        ASSERT_EQ(desktop_.start(env), "");
        x_.emplace();
        ASSERT_NE(x_->display(), nullptr);
        const Atom wm = XInternAtom(x_->display(), "WM_S0", False);
        ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x_->display(), wm) != None; }, 10s));
        if (setting.composited) start_compositor(*x_, env.root(), compositor_);
        sound_.emplace(env, setting.server);
        sound_->play(sound_->tone(440, 120, 0.3), testsupport::SoundServer::kOutput, "player");
        sound_->play(sound_->tone(660, 120, 0.3), testsupport::SoundServer::kMicFeed, "speaker");
        nlohmann::json all{{"onboarding", {{"completed", true}}},
                           {"sounds", {{"enabled", false}}},
                           {"recording", {{"open_editor", false}, {"dir", videos().string()}}}};
        all.merge_patch(settings);
        std::filesystem::create_directories(videos());
        testsupport::write_text(config::config_path(), all.dump());
        // Something to film on each monitor: not a black desktop.
        const std::array<std::pair<const char*, Box>, 2> desks{{{"Стол слева", kLeft}, {"Стол справа", kRight}}};
        for (std::size_t i = 0; i < desks.size(); ++i) {
            const auto& [title, area] = desks[i];
            desk_[i].emplace(
                    std::vector<std::string>{VELMORA_TEST_WINDOW, title, std::to_string(area.w), std::to_string(area.h),
                                             "at", std::to_string(area.x), std::to_string(area.y)},
                    env.root(), env.root() / (std::string(title) + ".log"));
            ASSERT_TRUE(eventually([&] { return x_->find(title) != 0; }, 20s)) << title;
        }
        if (readable)
            read_.emplace(env.root());
        else
            start_product();
        ASSERT_TRUE(eventually([&] { return !shown(*x_, "Velmora").empty(); }))
                << testsupport::read_text(env.root() / "velmora.out");
        // The product names the sound server it found, once.
        const auto server = wait_logged("INFO звук: сервер ", 1, 30s);
        ASSERT_EQ(server.size(), 1u) << log_text();
        EXPECT_EQ(server[0].find("PipeWire") != std::string::npos,
                  sound_->kind() == testsupport::SoundServerKind::PipeWire)
                << server[0];
        // A machine busy from here to the end: the road's recordings, stops
        // and later starts run beside the load; the first start, which the
        // road does not check, does not wait on it.
        load_.emplace(setting.loaded);
    }

    // The load ends: what follows reads the finished files, the test's own
    // work rather than the product's.
    void end_load() { load_.reset(); }

    // The product (again, once the one before has ended) on this desktop.
    void start_product() {
        product_.emplace(std::vector<std::string>{exe_.string()}, env.root(), env.root() / "velmora.out");
    }
    // From here on the product starts with the speech models of a first
    // transcription ready, as if downloaded; start()'s settings replace the
    // ready user's, so they name the recogniser (testsupport::kSpeechModel).
    void with_ready_models() {
        exe_ = ready_user(env.root() / "program");
        env.set_env("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY);
    }
    Background& product() { return *product_; }

    // The compositing manager ends as one that crashes does; the desktop goes on without it.
    void end_compositor() { compositor_.reset(); }

    std::filesystem::path videos() const { return env.root() / "Видео"; }
    // The product started readable.
    RealProgram& pages() { return *read_; }
    X& x() { return *x_; }

    // The modifiers held, `key` pressed and let go, as the user presses a combination.
    void press_keys(const std::vector<KeySym>& modifiers, KeySym key) { x_->press(modifiers, key); }
    // The capture key, Shift+PrintScreen.
    void press_hot_key() { press_keys({XK_Shift_L}, XK_Print); }

    // The hot key opens the capture panel (pressed again until the product's
    // keys are registered); then `target` ("screen", "window", "region") on
    // its bar is clicked until the panel goes.
    testing::AssertionResult pick_on_panel(const std::string& target) {
        Window panel = 0;
        const bool opened = eventually(
                [&] {
                    press_hot_key();
                    return eventually(
                            [&] {
                                const auto panels = shown(*x_, "Захват видео");
                                panel = panels.empty() ? 0 : panels.back();
                                return panel != 0;
                            },
                            3s);
                },
                60s);
        if (!opened) return testing::AssertionFailure() << "no capture panel\n" << windows_seen(*x_) << log_text();
        const int from_left = target == "screen" ? kScreenX : target == "window" ? kWindowX : kRegionX;
        const bool picked = eventually(
                [&] {
                    const Box b = x_->box(panel);
                    x_->click(b.x + from_left, b.y + b.h - kBarMiddleFromBottom);
                    return eventually([&] { return !viewable(*x_, panel); }, 3s);
                },
                30s);
        if (!picked) return testing::AssertionFailure() << "the panel did not take «" << target << "»\n" << log_text();
        return testing::AssertionSuccess();
    }

    // Log entries beginning with `prefix`, once there are `count` of them.
    std::vector<std::string> wait_logged(const std::string& prefix, std::size_t count,
                                         std::chrono::seconds limit = 60s) {
        std::vector<std::string> found;
        eventually([&] { return (found = testsupport::log_entries_starting(prefix)).size() >= count; }, limit);
        return found;
    }

    static std::string log_text() { return testsupport::log_text(); }

    // The newest history row once its video is joined (`count` videos so far).
    nlohmann::json finished(std::size_t count) {
        if (wait_logged("INFO запись экрана: ролик собран (", count, 120s).size() < count) return nullptr;
        // The row takes its video just after that line.
        nlohmann::json latest;
        guitest::eventually(
                [&] {
                    const auto entries = history::list_entries();
                    latest = entries.empty() ? nlohmann::json() : entries.front();
                    return latest.is_object() && !latest.value("video_pending", false);
                },
                30s);
        return latest;
    }

private:
    // The panel's bar: 60 pixels at its bottom, the middles of its target
    // buttons from its left (screens/capture_panel.png).
    static constexpr int kBarMiddleFromBottom = 30;
    static constexpr int kScreenX = 75, kWindowX = 158, kRegionX = 250;

    TwoMonitors desktop_;
    std::optional<X> x_;
    std::optional<Background> compositor_;
    std::optional<testsupport::SoundServer> sound_;
    std::array<std::optional<Background>, 2> desk_;
    std::optional<Background> product_;
    std::filesystem::path exe_ = VELMORA_EXE;
    std::optional<RealProgram> read_;
    std::optional<LoadBeside> load_;
};

class RecordingRoad : public ProductOnTwoMonitors, public testing::WithParamInterface<RoadSetting> {
protected:
    void SetUp() override { start(GetParam()); }
    bool composited() const { return GetParam().composited; }
};

}  // namespace guitest
