// Presses and releases of the dictation combination on a run already in the
// slot, per mode, with the release timed on the application's clock: what
// stops the run, what latches it and what leaves it alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "config/config.h"
#include "dictation/dictation.h"
#include "hotkeys/hotkey_state.h"
#include "hotkeys/register.h"
#include "lib/state_store.h"
#include "platform/shortcut.h"
#include "support/app_states.h"
#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;

// One row: the mode, the run's latch before the event, the event with its delay, and then the
// expected stop flag, latch and whether the run is still in the slot.
struct KeyCase {
    const char* name;
    const char* mode;
    bool latched;  // the run before the event
    platform::KeyEvent event;
    std::chrono::milliseconds after;  // since the microphone opened
    bool stopped, latched_after, kept;
};

class DictateKeyIdle : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::reset_app_states();
        lib::set_app(&app);
        auto& s = lib::states().get<hotkeys::HotkeyState>();
        std::lock_guard lock(s.registered_lock);
        // Enters the combination as registered without grabbing any key. The handler acts on
        // registered combinations, and 0 is the number that the registration pass gives to
        // dictation.
        s.registered = {{shortcut.id(), 0}};
    }
    // The states are shared by the whole process, so a run left in the slot would leak into the
    // next test. The application pointer is cleared last.
    void TearDown() override {
        state().active.reset();
        state().running->store(false);
        lib::set_app(nullptr);
    }
    static dictation::Dictation& state() { return lib::states().get<dictation::Dictation>(); }

    testsupport::FakeApp& app = testsupport::make_fake_app();
    platform::Shortcut shortcut = *platform::parse_shortcut("ctrl+shift+space");
};

// Kept apart from the idle fixture because a plain TEST_F has no parameter to read.
class DictateKey : public DictateKeyIdle, public testing::WithParamInterface<KeyCase> {};

TEST_P(DictateKey, ActsOnTheRunInTheSlot) {
    const auto& c = GetParam();
    ASSERT_TRUE(config::update([&](config::Config& s) { config::set_path(s, "dictation.mode", c.mode); }));
    dictation::ActiveRun run;
    run.latched->store(c.latched);
    run.started = app.clock().now();
    // The slot receives a copy, but the stop and latch flags are held by pointer and shared with
    // it, so the checks below can read them through the local run even after the slot is emptied.
    // The start time is a plain value and has to be set before this copy.
    state().active = run;
    state().running->store(true);
    // Moves the fake clock instead of sleeping, which makes the one-millisecond difference at the
    // threshold exact.
    app.fake_clock().advance(c.after);

    hotkeys::on_shortcut(app, shortcut, c.event);
    EXPECT_EQ(run.stop->load(), c.stopped);
    EXPECT_EQ(run.latched->load(), c.latched_after);
    EXPECT_EQ(state().active.has_value(), c.kept);
}

constexpr auto kPress = platform::KeyEvent::Pressed;
constexpr auto kRelease = platform::KeyEvent::Released;

// In hybrid mode a release at 349 ms is a tap and latches the run, while one at 350 ms ends a hold
// and stops it. Toggle latches however long the key was down, here 10 s. A latched run stops on
// the press, so the release that follows the latching tap changes nothing. Stopping leaves the
// latch flag as it was.
INSTANTIATE_TEST_SUITE_P(
        Cases, DictateKey,
        testing::Values(KeyCase{"HybridTapLatches", "hybrid", false, kRelease, 349ms, false, true, true},
                        KeyCase{"HybridHoldStops", "hybrid", false, kRelease, 350ms, true, false, false},
                        KeyCase{"HoldReleaseStops", "hold", false, kRelease, 1ms, true, false, false},
                        KeyCase{"HoldRepeatDoesNothing", "hold", false, kPress, 2s, false, false, true},
                        KeyCase{"ToggleReleaseLatches", "toggle", false, kRelease, 10s, false, true, true},
                        KeyCase{"LatchedStopsOnThePress", "hybrid", true, kPress, 5s, true, true, false},
                        KeyCase{"LatchedIgnoresItsRelease", "toggle", true, kRelease, 5s, false, true, true},
                        KeyCase{"UnknownModeIsHybrid", "Hold", false, kRelease, 100ms, false, true, true}),
        [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// A combination that is no longer registered does nothing, and a release with
// an empty slot finds nothing to stop.
TEST_F(DictateKeyIdle, UnregisteredOrEmptySlotDoesNothing) {
    dictation::ActiveRun run;
    state().active = run;
    // This combination parses well but is not in the registered map, so neither its press nor its
    // release may touch the run.
    hotkeys::on_shortcut(app, *platform::parse_shortcut("ctrl+F9"), platform::KeyEvent::Pressed);
    hotkeys::on_shortcut(app, *platform::parse_shortcut("ctrl+F9"), platform::KeyEvent::Released);
    EXPECT_FALSE(run.stop->load());
    EXPECT_TRUE(state().active.has_value());
    state().active.reset();
    // The release must not put a run into the empty slot either.
    hotkeys::on_shortcut(app, shortcut, platform::KeyEvent::Released);
    EXPECT_FALSE(state().active.has_value());
}

}  // namespace
