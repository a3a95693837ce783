// The four recording combinations as their thread runs them: what each does
// idle, while a recording runs and while a screen recording is being started.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "calls/calls.h"
#include "config/config.h"
#include "app/shortcuts.h"
#include "lib/app_hooks.h"
#include "lib/state_store.h"
#include "screenrec/starting.h"
#include "support/app_states.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

// Runs run_recording_action with the hooks for starting and pausing replaced by counters, so no
// real recording begins. Stopping isn't replaced: it acts on the shared Calls state, which
// start_recording fills by hand.
class RecordingKeys : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        testsupport::reset_app_states();
        // Managed once and then kept for later tests, so TearDown has to leave it without an
        // active recording.
        if (!lib::states().has<calls::Calls>()) lib::states().manage(std::make_shared<calls::Calls>());
        lib::set_app(&app);
        // Copied before the hooks are replaced. Two of the replacements hold this fixture's
        // address, so leaving them in place would let a later test write to a destroyed object.
        saved = lib::app_hooks();
        lib::app_hooks().show_recording_in_tray = [](lib::App&, const std::optional<std::string>&, bool) {};
        lib::app_hooks().record_call = [this](lib::App&) { ++record_calls; };
        lib::app_hooks().toggle_pause = [this](lib::App&) { ++pause_toggles; };
        // No cue: the stop sound has a test of its own.
        ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "sounds.enabled", false); }));
    }
    void TearDown() override {
        std::lock_guard lock(calls().active_lock);
        calls().active.reset();
        screenrec::is_starting.store(false);
        lib::app_hooks() = saved;
        lib::set_app(nullptr);
    }
    static calls::Calls& calls() { return lib::states().get<calls::Calls>(); }
    // The recording and the returned pointer share one flag, so the test can still read it after a
    // stop has cleared active.
    std::shared_ptr<std::atomic<bool>> start_recording() {
        calls::ActiveRecording rec;
        rec.app = "Zoom";
        rec.started = std::chrono::steady_clock::now();
        std::lock_guard lock(calls().active_lock);
        calls().active = rec;
        return rec.stop_flag;
    }

    testsupport::FakeApp& app = testsupport::make_fake_app();
    lib::AppHooks saved;
    int record_calls = 0;
    int pause_toggles = 0;
};

TEST_F(RecordingKeys, EachActionDoesItsPartAndNothingElse) {
    enum class Before { Idle, Recording, ScreenStarting };
    struct Case {
        const char* what;
        int action;
        Before before;
        bool panel, stopped;
        int record_calls, pause_toggles;
    };
    // Actions 1 to 4 are capture, sound only, pause and stop; 7 has no meaning. Sound only during
    // a recording gives 1 call with stopped false, because the stop would happen behind the
    // replaced hook.
    const Case cases[] = {
            {"capture idle opens the panel", 1, Before::Idle, true, false, 0, 0},
            {"capture while recording stops it", 1, Before::Recording, false, true, 0, 0},
            {"capture while a screen recording starts does nothing", 1, Before::ScreenStarting, false, false, 0, 0},
            {"sound only starts a recording", 2, Before::Idle, false, false, 1, 0},
            {"sound only while recording goes to the same start, which stops", 2, Before::Recording, false, false, 1,
             0},
            {"pause idle does nothing", 3, Before::Idle, false, false, 0, 0},
            {"pause while recording toggles", 3, Before::Recording, false, false, 0, 1},
            {"stop while recording stops", 4, Before::Recording, false, true, 0, 0},
            {"stop idle does nothing", 4, Before::Idle, false, false, 0, 0},
            {"an unknown action does nothing", 7, Before::Recording, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::EventRecorder events;
        record_calls = pause_toggles = 0;
        // A panel left by an earlier case would make the next one look as if it had opened it.
        if (app.has_window("capture")) {
            ASSERT_TRUE(app.destroy_window("capture"));
        }
        std::shared_ptr<std::atomic<bool>> flag;
        if (c.before == Before::Recording) flag = start_recording();
        // Written in both directions, so the flag of one case doesn't reach the next.
        screenrec::is_starting.store(c.before == Before::ScreenStarting);

        app::run_recording_action(app, c.action);

        EXPECT_EQ(app.has_window("capture"), c.panel);
        if (flag) {
            EXPECT_EQ(flag->load(), c.stopped);
            // A stop has to do both: raise the flag and clear the active recording.
            EXPECT_EQ(!calls().is_recording(), c.stopped);
        }
        EXPECT_EQ(events.payloads("call:stopping").size(), c.stopped ? 1u : 0u);
        EXPECT_EQ(record_calls, c.record_calls);
        EXPECT_EQ(pause_toggles, c.pause_toggles);
        // Pausing and the unknown action leave the recording active; a following idle case needs
        // it gone.
        std::lock_guard lock(calls().active_lock);
        calls().active.reset();
    }
}

}  // namespace
