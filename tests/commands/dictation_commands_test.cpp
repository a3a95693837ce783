// The dictation commands through the dispatcher on a real X display: the status
// object from the settings and the live engine, hot keys stored and registered
// again, dictation switched off during a run, and the in-program start refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "config/config.h"
#include "dictation/dictation.h"
#include "hotkeys/hotkey_state.h"
#include "lib/state_store.h"
#include "platform/global_keys.h"
#include "support/app_states.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

using json = nlohmann::json;
using testsupport::call_command;

// The display is declared before the app, so it is built first and destroyed last, and the key
// registrations made on it are gone by then, as TearDown removes them.
class DictationCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        // The states are shared by the whole process, so a run, an engine value or a hot key from
        // an earlier test has to be cleared.
        testsupport::reset_app_states();
        lib::set_app(&app);
    }
    void TearDown() override {
        // Registered keys would otherwise outlive the test and take part in the next one's
        // conflicts.
        platform::unregister_all_shortcuts();
        lib::set_app(nullptr);
    }
    static dictation::Dictation& state() { return lib::states().get<dictation::Dictation>(); }
    // Replaces all settings instead of adding to them, then sets each dotted key as a path. The
    // wizard is marked as finished in every case. A failed ASSERT leaves only this helper, not the
    // test that called it.
    static void settings(const json& values) {
        ASSERT_TRUE(config::update([&](config::Config& c) {
            c = json::object();
            config::set_path(c, "onboarding.completed", true);
            for (const auto& [k, v] : values.items()) config::set_path(c, k, v);
        }));
    }
    json stored() const { return json::parse(testsupport::read_text(env.data_dir() / "config.json")); }
    // Returns a copy made under the lock, so a test can compare it without holding the lock.
    static std::map<std::string, int> registered() {
        auto& s = lib::states().get<hotkeys::HotkeyState>();
        std::lock_guard lock(s.registered_lock);
        return s.registered;
    }
    // Uses EXPECT because ASSERT needs a void function; after a failure the caller gets a null
    // value to compare with.
    static json status() {
        const auto out = call_command("dictation_status");
        EXPECT_TRUE(out.resolved()) << out.error();
        return out.resolved() ? out.value() : json();
    }

    testsupport::XDisplay display{env};
    testsupport::FakeApp app;
};

TEST_F(DictationCommands, StatusOfEmptySettings) {
    const auto s = status();
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(s["live_insert"], false);
    EXPECT_EQ(s["clipboard"], true);
    EXPECT_EQ(s["commands"], true);
    EXPECT_EQ(s["keep_history"], true);
    EXPECT_EQ(s["mode"], "hybrid");
    EXPECT_EQ(s["hotkey"], "ctrl+shift+space");
    EXPECT_EQ(s["hotkeys"], (json{{"dictate", "ctrl+shift+space"},
                                  {"capture", "shift+PrintScreen"},
                                  {"record_sound", ""},
                                  {"rec_pause", ""},
                                  {"rec_stop", ""}}));
    // With nothing stored, the keys in force are exactly the defaults.
    EXPECT_EQ(s["hotkey_defaults"], s["hotkeys"]);
    EXPECT_EQ(s["failures"], json::object());
    EXPECT_EQ(s["active"], false);
    EXPECT_EQ(s["device"], "CPU");
    // The temporary home holds no model files, yet the status still names a model, as the last
    // check shows.
    EXPECT_EQ(s["model_ready"], false);
    EXPECT_EQ(s["loaded"], nullptr);
    EXPECT_EQ(s["live_text_ok"], true);
    EXPECT_EQ(s["rtf"], 0.0);
    EXPECT_TRUE(s["model"].is_string() && !s["model"].get<std::string>().empty()) << s["model"];
}

TEST_F(DictationCommands, StatusFollowsTheStoredTextsAndTheEngine) {
    struct Case {
        json settings;
        const char* member;
        json expected;
    };
    // "hotkey" shows the stored text, "hotkeys" the key in force: an empty dictation key stays ""
    // in the first and becomes the default in the second, while "none" unbinds it. Numbers used as
    // switches are on from 0.5, so 0.49 is off, and a text is off too. The mode must match
    // exactly, so "Toggle" falls back to hybrid.
    const Case cases[] = {
            {{{"dictation.hotkey", ""}}, "hotkey", ""},
            {{{"dictation.hotkey", ""}}, "hotkeys", json({{"dictate", "ctrl+shift+space"}})},
            {{{"dictation.hotkey", "none"}}, "hotkey", "none"},
            {{{"dictation.hotkey", "none"}}, "hotkeys", json({{"dictate", ""}})},
            {{{"dictation.hotkey", 5}}, "hotkey", "ctrl+shift+space"},
            {{{"hotkeys.capture", " NONE "}}, "hotkeys", json({{"capture", ""}})},
            {{{"hotkeys.rec_stop", " ctrl+F9 "}}, "hotkeys", json({{"rec_stop", "ctrl+F9"}})},
            {{{"dictation.mode", "Toggle"}}, "mode", "hybrid"},
            {{{"dictation.mode", "toggle"}}, "mode", "toggle"},
            {{{"dictation.enabled", 0.5}}, "enabled", true},
            {{{"dictation.enabled", "да"}}, "enabled", false},
            {{{"dictation.clipboard", 0.49}}, "clipboard", false},
            {{{"dictation.live_insert", true}}, "live_insert", true},
            {{{"model.device", "gpu"}}, "device", "CPU"},
    };
    for (const auto& c : cases) {
        settings(c.settings);
        const auto got = status()[c.member];
        // For an object only the members named in the case are compared, so a case need not repeat
        // the other hot keys.
        if (c.expected.is_object())
            for (const auto& [k, v] : c.expected.items()) EXPECT_EQ(got[k], v) << c.settings.dump();
        else
            EXPECT_EQ(got, c.expected) << c.settings.dump();
    }

    auto& live = *state().live;
    // 0.25 is still fast enough for live text and 0.3 is not. JSON has no NaN or infinity, so
    // these are shown as null and count as not fast enough. The cast matters: 0.3f widened to
    // double is not equal to the literal 0.3.
    const struct {
        float rtf;
        json shown;
        bool ok;
    } rtfs[] = {{0.3f, static_cast<double>(0.3f), false},
                {0.25f, 0.25, true},
                {std::numeric_limits<float>::quiet_NaN(), nullptr, false},
                {std::numeric_limits<float>::infinity(), nullptr, false}};
    for (const auto& r : rtfs) {
        live.rtf->write(r.rtf);
        const auto s = status();
        EXPECT_EQ(s["rtf"], r.shown) << r.rtf;
        EXPECT_EQ(s["live_text_ok"], r.ok) << r.rtf;
    }
    // The engine reports its loaded model through this shared value; until something is written,
    // the status gives null.
    live.loaded->write("gigaam-v3|ru|cpu");
    EXPECT_EQ(status()["loaded"], "gigaam-v3|ru|cpu");
}

TEST_F(DictationCommands, SetHotkeyStoresTrimmedAndRegistersAgain) {
    settings({{"dictation.enabled", 1}, {"hotkeys.rec_pause", "ctrl+F7"}});
    const auto before = stored();
    // The names are matched exactly, so another case, a near miss and the empty text are refused
    // before anything is stored.
    for (const char* which : {"Dictate", "dictation", ""}) {
        const auto out = call_command("set_hotkey", {{"which", which}, {"combo", "ctrl+F8"}});
        EXPECT_EQ(out.error(), std::string("неизвестная горячая клавиша: ") + which);
    }
    EXPECT_EQ(stored(), before);

    auto out = call_command("set_hotkey", {{"which", "capture"}, {"combo", "  shift+F5\t"}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(stored()["hotkeys"]["capture"], "shift+F5");
    EXPECT_EQ(out.value()["hotkeys"]["capture"], "shift+F5");
    EXPECT_EQ(out.value()["failures"], json::object());
    // The number before the plus sums the modifiers: shift is 1, ctrl is 2, so ctrl+shift+space
    // becomes "3+space". The mapped value is the action's place in the order dictate, capture,
    // record_sound, rec_pause, so rec_pause gets 3.
    EXPECT_EQ(registered(), (std::map<std::string, int>{{"3+space", 0}, {"1+F5", 1}, {"2+F7", 3}}));

    // Taken by dictation: stored all the same, and the answer tells why it is not registered.
    out = call_command("set_hotkey", {{"which", "record_sound"}, {"combo", "ctrl+shift+space"}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(stored()["hotkeys"]["record_sound"], "ctrl+shift+space");
    EXPECT_EQ(out.value()["failures"], (json{{"record_sound", "«ctrl+shift+space» уже стоит на «Диктовка»"}}));

    // "none" in any case unbinds without a failure; an empty dictation key falls back to its default.
    out = call_command("set_hotkey", {{"which", "rec_pause"}, {"combo", "NoNe"}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(stored()["hotkeys"]["rec_pause"], "NoNe");
    // The space is trimmed to an empty text, which is stored as it is.
    out = call_command("set_hotkey", {{"which", "dictate"}, {"combo", " "}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(stored()["dictation"]["hotkey"], "");
    EXPECT_EQ(out.value()["hotkey"], "");
    // The clash remains, because the empty dictation key falls back to ctrl+shift+space, the very
    // combination record_sound asks for.
    EXPECT_EQ(out.value()["failures"], (json{{"record_sound", "«ctrl+shift+space» уже стоит на «Диктовка»"}}));
    // F7 is gone after "NoNe", and record_sound has no entry because of its clash.
    EXPECT_EQ(registered(), (std::map<std::string, int>{{"3+space", 0}, {"1+F5", 1}}));

    out = call_command("set_hotkey", {{"which", "record_sound"}, {"combo", "ctrl+Blorp"}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(stored()["hotkeys"]["record_sound"], "ctrl+Blorp");
    // Only the start is compared, since the message goes on after the combination. The unreadable
    // text is stored all the same, like the clashing one before.
    EXPECT_EQ(out.value()["failures"]["record_sound"].get<std::string>().rfind("непонятная комбинация «ctrl+Blorp»", 0),
              0u)
            << out.value()["failures"];
    EXPECT_TRUE(call_command("set_hotkey", {{"which", "capture"}, {"combo", 5}})
                        .error()
                        .starts_with("invalid args `combo` for command `set_hotkey`"));
    // A combo that is not a text is refused before the store, so the earlier value stays.
    EXPECT_EQ(stored()["hotkeys"]["capture"], "shift+F5");
}

TEST_F(DictationCommands, SwitchedOffDuringARunStopsItAndUnloadsTheEngine) {
    settings({{"dictation.enabled", 1}});
    auto& d = state();
    dictation::ActiveRun run;
    // The copy shares its stop flag with run, which is why the test can read the request through
    // its own object below.
    d.active = run;
    // Plays the part of a worker that has not finished yet. The "active" in the answer follows
    // this flag, not d.active, which the command clears at once.
    d.running->store(true);
    const auto out = call_command("set_dictation_enabled", {{"enabled", false}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(out.value()["enabled"], false);
    EXPECT_EQ(out.value()["active"], true) << "the run is only asked to stop";
    EXPECT_TRUE(run.stop->load());
    EXPECT_FALSE(d.active.has_value());
    // Switching off also sends the engine a request; the first one waiting must be the unload.
    const auto sent = d.live->requests->try_recv();
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(std::holds_alternative<live_asr::Unload>(*sent));
    EXPECT_EQ(stored()["dictation"]["enabled"], false);
    // Only the dictation key is taken away. The default capture key stays, and its PrintScreen is
    // registered under the name Print.
    EXPECT_EQ(registered(), (std::map<std::string, int>{{"1+Print", 1}}));
    // Lowered by hand, since no worker exists to do it.
    d.running->store(false);

    // Switched on without the model's files: the command still succeeds.
    const auto on = call_command("set_dictation_enabled", {{"enabled", true}});
    ASSERT_TRUE(on.resolved()) << on.error();
    EXPECT_EQ(on.value()["enabled"], true);
    EXPECT_EQ(on.value()["model_ready"], false);
    EXPECT_EQ(registered().count("3+space"), 1u);
    // The argument has to be a real boolean, although a 1 stored in the settings counts as on.
    EXPECT_TRUE(call_command("set_dictation_enabled", {{"enabled", 1}})
                        .error()
                        .starts_with("invalid args `enabled` for command `set_dictation_enabled`"));
}

TEST_F(DictationCommands, InProgramStartAndStop) {
    // Dictation is off by default, so empty settings are enough for the refusal.
    settings({});
    EXPECT_EQ(call_command("dictation_start_in_app").error(), "Диктовка выключена — включите её в настройках");
    EXPECT_FALSE(state().active.has_value());
    EXPECT_FALSE(state().running->load());

    // A run still working: null, nothing new, even with dictation off.
    state().running->store(true);
    const auto busy = call_command("dictation_start_in_app");
    ASSERT_TRUE(busy.resolved()) << busy.error();
    EXPECT_EQ(busy.value(), nullptr);
    EXPECT_FALSE(state().active.has_value());
    state().running->store(false);

    // With no active run there is nothing to stop, and the command still succeeds with null.
    const auto stop = call_command("dictation_stop");
    ASSERT_TRUE(stop.resolved());
    EXPECT_EQ(stop.value(), nullptr);
}

TEST_F(DictationCommands, OverlayPositionsAtTheBoundAndTheRestKept) {
    // Two neighbours of the position, one in the same section and one outside it, to show that
    // saving leaves them alone.
    settings({{"overlay.call_pos", json::array({1, 2})}, {"dictation.enabled", 1}});
    struct Case {
        int x, y;
        json stored;
    };
    // The order of the cases matters: -10000 is the lowest value accepted for either coordinate,
    // and the two cases after it lie below on x or y, so they must leave the first one's position
    // in place. There is no such limit upwards: the largest int is stored unchanged.
    const Case cases[] = {
            {-10000, 5, json::array({-10000, 5})},
            {-10001, 5, json::array({-10000, 5})},
            {7, -32000, json::array({-10000, 5})},
            {2147483647, -10000, json::array({2147483647, -10000})},
    };
    for (const auto& c : cases) {
        const auto out = call_command("overlay_save_pos", {{"label", "dictation"}, {"x", c.x}, {"y", c.y}},
                                      std::make_shared<testsupport::FakeWebview>("dictation"));
        // A position out of range is passed over without an error, so the reply alone does not
        // tell whether it was saved.
        ASSERT_TRUE(out.resolved()) << out.error();
        EXPECT_EQ(stored()["overlay"]["dictation_pos"], c.stored) << c.x << "," << c.y;
        EXPECT_EQ(stored()["overlay"]["call_pos"], json::array({1, 2}));
        // Still the number 1, not true: the other settings are written back as they were read.
        EXPECT_EQ(stored()["dictation"]["enabled"], 1);
    }
}

}  // namespace
