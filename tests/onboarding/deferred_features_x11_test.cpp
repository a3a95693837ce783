// What closing the first-run wizard starts, on a real X server and a real
// folder: its global combinations are grabbed and the folder watch queues new
// files; going back to the wizard lets go of both.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "jobs/job_fixture.h"
#include "platform/global_keys.h"
#include "support/command_call.h"
#include "support/log_lines.h"
#include "support/x_display.h"

// Last: Xlib defines macros such as "Status".
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;

int g_grab_errors = 0;
int count_error(Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) ++g_grab_errors;
    return 0;
}

class WizardClose : public jobtest::JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        stubs->hold_components = true;
        fs::create_directories(folder);
        ASSERT_TRUE(config::update([&](config::Config& c) {
            c = json{{"onboarding", {{"completed", false}}},
                     {"watch_folder", folder.string()},
                     {"watch", {{"action", "transcribe"}}},
                     {"hotkeys", {{"rec_stop", "ctrl+alt+F7"}}}};
        }));
    }
    void TearDown() override {
        state().watch_generation.fetch_add(1);
        platform::unregister_all_shortcuts();
        JobQueueTest::TearDown();
    }

    // Whether another X client may take Ctrl+Alt+F7 for itself right now.
    bool others_can_grab() const {
        Display* other = XOpenDisplay(display.name().c_str());
        EXPECT_NE(other, nullptr);
        if (!other) return false;
        g_grab_errors = 0;
        const auto previous = XSetErrorHandler(count_error);
        XGrabKey(other, XKeysymToKeycode(other, XK_F7), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        XSetErrorHandler(previous);
        XCloseDisplay(other);
        return g_grab_errors == 0;
    }
    std::size_t queued() {
        std::lock_guard lock(state().queue_lock);
        return state().queue.size();
    }
    bool watching_after(std::size_t lines_before) {
        return wait_until(
                [&] { return testsupport::log_entries_starting("INFO слежу за папкой").size() > lines_before; });
    }

    testsupport::XDisplay display{env};
    fs::path folder = env.root() / "Входящие";
};

TEST_F(WizardClose, SkippingGrabsTheCombinationsAndStartsTheWatchRestartDropsBoth) {
    // While the wizard is due nothing is held, and a refused finish starts nothing.
    EXPECT_TRUE(others_can_grab());
    EXPECT_EQ(call_command("onboarding_finish").error(), "Компоненты ещё не готовы");
    EXPECT_TRUE(others_can_grab());
    EXPECT_TRUE(testsupport::log_entries_starting("INFO слежу за папкой").empty());

    const auto out = call_command("onboarding_skip");
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_FALSE(others_can_grab()) << "the program holds Ctrl+Alt+F7";
    ASSERT_TRUE(watching_after(0));
    testsupport::write_text(folder / "talk.mp4", "x");
    ASSERT_TRUE(wait_until([&] { return queued() == 1; }));

    ASSERT_TRUE(call_command("onboarding_restart").resolved());
    EXPECT_TRUE(others_can_grab()) << "the combination was let go";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the watcher's tick
    testsupport::write_text(folder / "later.mp4", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(queued(), 1u) << "the stopped watch queued nothing more";
}

}  // namespace
