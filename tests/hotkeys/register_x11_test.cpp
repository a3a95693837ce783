// Global combinations grabbed on a real X server: the registration pass's
// failures, a combination another client holds, and presses with NumLock on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "config/config.h"
#include "hotkeys/hotkey_state.h"
#include "hotkeys/register.h"
#include "lib/state_store.h"
#include "support/app_states.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "support/x_display.h"

// Last: Xlib defines macros such as "Status".
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Failures = std::map<std::string, std::string>;

class GlobalHotkeys : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::reset_app_states();
        lib::set_app(&app);
    }
    // Runs before the fixture's members are destroyed, so the grabs are given up while the test
    // display still exists.
    void TearDown() override {
        platform::unregister_all_shortcuts();
        lib::set_app(nullptr);
    }
    // Replaces the whole configuration, so nothing carries over from an earlier call. The
    // onboarding flag is set afterwards because the assignment would wipe it, and a pass with
    // onboarding pending registers nothing. A failed assertion here leaves this helper but does
    // not end the calling test.
    void settings(const nlohmann::json& values) {
        ASSERT_TRUE(config::update([&](config::Config& c) {
            c = values;
            config::set_path(c, "onboarding.completed", true);
        }));
    }
    // Returns a copy taken under the lock, so the caller can compare it without holding the lock.
    std::map<std::string, int> registered() {
        auto& s = lib::states().get<hotkeys::HotkeyState>();
        std::lock_guard lock(s.registered_lock);
        return s.registered;
    }

    testsupport::XDisplay display{env};
    testsupport::FakeApp app;
};

TEST_F(GlobalHotkeys, EachFailureHasItsMessageAndTheRestIsRegistered) {
    // Each action fails at a different check: a letter with just Shift, the dictation combination
    // spelled in another order and case, an unknown key name that still passes the bare-key check,
    // and Fn outside dictation.
    settings({{"dictation", {{"enabled", 1}}},
              {"hotkeys",
               {{"capture", "shift+KeyA"},
                {"record_sound", "Shift + Ctrl + Space"},
                {"rec_pause", "win+KeyD"},
                {"rec_stop", "fn"}}}});
    const auto failures = hotkeys::register_all(app);
    const Failures expected = {
            {"capture",
             "«shift+KeyA» не годится: нужен Ctrl, Alt или Super либо служебная клавиша (Pause, Insert, F-ряд)"},
            {"record_sound", "«Shift + Ctrl + Space» уже стоит на «Диктовка»"},
            {"rec_pause", "непонятная комбинация «win+KeyD» (неизвестная клавиша «win»)"},
            {"rec_stop", "Fn назначается только диктовке"},
    };
    EXPECT_EQ(failures, expected);
    EXPECT_EQ(lib::states().get<hotkeys::HotkeyState>().failures_copy(), expected);
    // The id is the modifier bits and the key: Shift is 1 and Ctrl is 2, so Ctrl+Shift+Space gives
    // "3+space". The value is the action's number, 0 for dictation.
    EXPECT_EQ(registered(), (std::map<std::string, int>{{"3+space", 0}}));
    EXPECT_EQ(testsupport::log_entries_starting("WARN горячие клавиши: {\"capture\": ").size(), 1u);
}

TEST_F(GlobalHotkeys, DictationOffOrTheWizardPendingRegisterNoDictationKey) {
    // Fn would be reported as a failure if dictation were on. An empty result shows that a
    // switched-off action is not even checked.
    settings({{"dictation", {{"enabled", 0}, {"hotkey", "fn"}}}, {"hotkeys", {{"capture", "shift+F5"}}}});
    EXPECT_TRUE(hotkeys::register_all(app).empty());
    EXPECT_EQ(registered(), (std::map<std::string, int>{{"1+F5", 1}}));

    ASSERT_TRUE(config::update([](config::Config& c) {
        config::set_path(c, "onboarding.completed", false);
        config::set_path(c, "dictation.enabled", 1);
        // A bare letter would normally fail, so the empty result shows that a pending wizard ends
        // the pass before any check. The F5 registered by the earlier pass must be gone as well.
        config::set_path(c, "hotkeys.capture", "KeyA");
    }));
    EXPECT_TRUE(hotkeys::register_all(app).empty());
    EXPECT_TRUE(registered().empty());

    settings({{"dictation", {{"enabled", 1}, {"hotkey", "FN"}}}});
    EXPECT_EQ(hotkeys::register_all(app), (Failures{{"dictate", "клавиша Fn доступна только на macOS"}}));
}

TEST_F(GlobalHotkeys, ACombinationAnotherClientHoldsIsTaken) {
    // A separate connection counts as another client to the X server; a client's own grabs would
    // not conflict with each other.
    Display* other = XOpenDisplay(display.name().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_F5), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // Xlib buffers requests, so without this the grab might reach the server after the
    // registration pass and nothing would be taken.
    XSync(other, False);
    settings({{"hotkeys", {{"rec_stop", "ctrl+alt+F5"}, {"rec_pause", "ctrl+alt+F6"}}}});
    const auto failures = hotkeys::register_all(app);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.at("rec_stop").rfind("«ctrl+alt+F5» занята другой программой (BadAccess", 0), 0u)
            << failures.at("rec_stop");
    EXPECT_EQ(registered().size(), 2u);  // capture's default and the free F6
    // Closing the connection makes the server release its grabs.
    XCloseDisplay(other);
    // Once the other program lets go, the next pass takes it.
    EXPECT_TRUE(hotkeys::register_all(app).empty());
}

TEST_F(GlobalHotkeys, PressesAndReleasesArriveWithNumLockOn) {
    settings({{"dictation", {{"enabled", 1}}}});
    ASSERT_TRUE(hotkeys::register_all(app).empty());
    std::mutex lock;
    std::condition_variable seen;
    std::vector<std::pair<std::string, platform::KeyEvent>> got;
    // Events may arrive on another thread, so the list is filled under the mutex and the waiting
    // test is notified.
    platform::set_shortcut_handler([&](const platform::Shortcut& s, platform::KeyEvent e) {
        std::lock_guard guard(lock);
        got.emplace_back(s.id(), e);
        seen.notify_all();
    });
    // NumLock adds a modifier bit to every key event, and X matches a grab against the exact
    // modifiers. The combination must still arrive, with the lock bit absent from its id.
    display.tap("Num_Lock");
    display.keys({"Control_L", "Shift_L", "space"}, true);
    // The modifiers go first, as people let go of them.
    display.keys({"Control_L", "Shift_L"}, false);
    // By now no modifier is down, yet the release has to be reported under the id of the press,
    // "3+space".
    display.keys({"space"}, false);
    std::unique_lock guard(lock);
    // The predicate covers events that came before the wait began, and the limit turns a lost
    // event into a failure instead of a hang.
    EXPECT_TRUE(seen.wait_for(guard, 5s, [&] { return got.size() >= 2; }));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, platform::KeyEvent>>{
                           {"3+space", platform::KeyEvent::Pressed}, {"3+space", platform::KeyEvent::Released}}));
    // The handler takes this same mutex, so it is released before more keys are sent and the
    // handler is replaced.
    guard.unlock();
    // The lock state lives in the X server, so a second tap switches it back off.
    display.tap("Num_Lock");
    // The test's handler refers to local variables and must be replaced before they go out of
    // scope.
    platform::set_shortcut_handler(
            [](const platform::Shortcut& s, platform::KeyEvent e) { hotkeys::on_shortcut(lib::app(), s, e); });
}

}  // namespace
