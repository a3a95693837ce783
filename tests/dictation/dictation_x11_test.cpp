// Dictation end to end on a real X display and sound server: the hot key held,
// tapped or toggled, espeak-ng speech into the microphone, the generated
// recogniser, and the text in a GTK text field (a clipboard manager running
// beside it or not) or a stock xterm, with the clipboard's earlier text back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <sstream>
#include <thread>

#include "asr/engine.h"
#include "asr/runtime_support.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "dictation/run.h"
#include "history/history.h"
#include "hotkeys/register.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "live_asr/recognize.h"
#include "support/app_states.h"
#include "support/asr_models.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/sound_server.h"
#include "support/speech.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Ties together one application double, an X display, a sound server and an event recorder. A test
// calls settings(), opens and activates a window, works the hot key around speak(), and then reads
// final_state(), the window's report file and the history.
class Dictation : public testsupport::TempEnvTest {
protected:
    // Application state is reset before the new recogniser is put into it. Hot keys are not
    // registered here but in settings(), so a test that presses keys has to call that first.
    void SetUp() override {
        asrtest::use_build_runtime();
        testsupport::reset_app_states();
        lib::set_app(&app);
        testsupport::install_speech_model(env.root() / "app");
        state().live = live_asr::start();
        speech = speech_wav("Добрый день, коллеги.");
    }
    // Stops a run that a failed test may have left going and gives it up to 10 s, so that it is
    // over before its recogniser queue is closed and the shortcuts are removed.
    void TearDown() override {
        state().request_stop();
        for (int i = 0; i < 200 && state().running->load(); ++i) std::this_thread::sleep_for(50ms);
        state().live->requests->close();
        platform::unregister_all_shortcuts();
        // Another owner takes the clipboard, so ours lets its connection go
        // before the display ends.
        set_clipboard("");
        std::this_thread::sleep_for(200ms);
        testsupport::reset_speech_model();
        // The app is a member of the fixture, so the global pointer must not outlive it.
        lib::set_app(nullptr);
    }

    static dictation::Dictation& state() { return lib::states().get<dictation::Dictation>(); }

    // Writes the test's own values first and the common ones after them, so the three common keys
    // cannot be overridden from a test. The hot keys are registered last, with the new
    // configuration in force. Both steps must succeed, or later key presses would reach nothing.
    void settings(json values) {
        ASSERT_TRUE(config::update([&](config::Config& c) {
            for (auto& [k, v] : values.items()) config::set_path(c, k, v);
            config::set_path(c, "onboarding.completed", true);
            config::set_path(c, "dictation.enabled", 1);
            config::set_path(c, "sounds.enabled", 0);
        }));
        ASSERT_TRUE(hotkeys::register_all(app).empty());
    }

    // Speech as the test sound server plays it: 48 kHz stereo.
    fs::path speech_wav(const std::string& text) {
        const auto mono = env.root() / "speech16k.wav";
        const auto wav = env.root() / "speech.wav";
        const auto samples = testsupport::espeak(text, "ru");
        // Counted on the 16 kHz mono samples, before the conversion: 32000 samples are 2 s.
        // speak() uses this length for its wait.
        speech_sec = static_cast<double>(samples.size()) / 16000.0;
        testsupport::write_wav(mono, samples);
        const auto sox =
                testsupport::run_process({"/usr/bin/sox", "-D", mono.string(), "-r", "48000", "-c", "2", wav.string()});
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(sox.exit_code, 0) << sox.err;
        return wav;
    }

    // Returns after the speech has been played and a further 900 ms have passed, so its end has
    // reached the microphone before the test stops the run. For 2 s of speech the wait is 2900 ms.
    void speak() {
        sound.play(speech, testsupport::SoundServer::kMicFeed, "speaker");
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(speech_sec * 1000) + 900));
    }

    // xclip stays behind as the clipboard's owner until another one comes.
    static void own_clipboard(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/xclip", "-selection", "clipboard"};
        argv.insert(argv.end(), args.begin(), args.end());
        // posix_spawn wants a null-terminated array of char pointers. They point into the strings
        // of argv, which must not change until the call is done.
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The xclip that stays behind inherits the standard streams. With /dev/null in their place
        // it cannot hold the test's own output open for as long as it owns the clipboard.
        for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        (void)waitpid(pid, nullptr, 0);  // xclip forks its owner and returns
    }

    // Waits up to 2 s until the text can be read back, since the new owner may need a moment to
    // take the selection. Running out of time is not reported here.
    void set_clipboard(const std::string& text) {
        const auto file = env.root() / "clip.txt";
        testsupport::write_text(file, text);
        own_clipboard({"-i", file.string()});
        for (int i = 0; i < 40 && clipboard() != text; ++i) std::this_thread::sleep_for(50ms);
    }
    // Asks the current owner for one format. With "TARGETS" the answer is the list of formats on
    // offer, which is how an image is recognised.
    static std::string clipboard(const std::string& target = "UTF8_STRING") {
        return testsupport::run_process({"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", target}).out;
    }

    // The last state event, once it is "done" or "failed".
    json final_state(std::chrono::seconds limit = 30s) {
        // Goes through the recorded events from the oldest, so with two runs in a test the earlier
        // end is returned. The result is null when the limit passes without one.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& p : events.payloads("dictation:state"))
                if (p["phase"] == "done" || p["phase"] == "failed") return p;
            std::this_thread::sleep_for(50ms);
        }
        return nullptr;
    }

    // Polls for up to 10 s and returns what was last read even when it differs, so a failed
    // comparison in the test shows the text that did arrive.
    static std::string wait_report(const fs::path& report, const std::string& want) {
        std::string got;
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(report)) got = testsupport::read_text(report);
            if (got == want) break;
            std::this_thread::sleep_for(50ms);
        }
        return got;
    }

    // Presses or releases the three keys of the shortcut as a whole; a tap is one call with true
    // and one with false.
    void hotkey(bool down) {
        if (down)
            display.keys({"Control_L", "Shift_L", "space"}, true);
        else
            display.keys({"Control_L", "Shift_L", "space"}, false);
    }

    testsupport::FakeApp app;
    // The display and the sound server are built from env, which belongs to the base class and so
    // exists before them and is destroyed after them.
    testsupport::XDisplay display{env};
    testsupport::SoundServer sound{env};
    testsupport::EventRecorder events;
    fs::path speech;
    double speech_sec = 0;
};

// Run on PulseAudio and on PipeWire's pulse server alike.
using DictationOnServers = testsupport::OnBothSoundServers<Dictation>;

TEST_P(DictationOnServers, HeldKeyPastesIntoAGtkFieldAndTheClipboardComesBack) {
    settings({{"dictation.mode", "hold"}, {"dictation.clipboard", 0}});
    const auto report = env.root() / "gtk.txt";
    const auto window = display.open_text_window("dictation-field", report.string());
    // The window has to be active before the key goes down, as the run aims at the window that has
    // the focus.
    display.activate(window);
    set_clipboard("раньше");
    hotkey(true);
    speak();
    hotkey(false);
    const auto done = final_state();
    ASSERT_EQ(done["phase"], "done") << done;
    const std::string text = done["text"];
    // Compares only the beginning: the generated recogniser does not return the spoken phrase, but
    // its text starts with this word. The rest of the test uses the text from the event.
    EXPECT_EQ(text.rfind("Речь", 0), 0u) << text;
    EXPECT_EQ(wait_report(report, text), text);
    EXPECT_EQ(done["app"], "velmora_test_text_window");
    // The earlier text may come back a little after "done", so it is polled for up to 5 s.
    std::string back;
    for (int i = 0; i < 100 && back != "раньше"; ++i, std::this_thread::sleep_for(50ms)) back = clipboard();
    EXPECT_EQ(back, "раньше");
    const auto phases = events.payloads("dictation:state");
    EXPECT_EQ(phases.front()["phase"], "listening");
    EXPECT_FALSE(events.payloads("dictation:level").empty());
    // Each level event carries one value per band for the level display; the last event must have
    // the full 24.
    EXPECT_EQ(events.payloads("dictation:level").back()["bands"].size(), 24u);
    const auto stored = history::list_entries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["text"], text);
    EXPECT_EQ(stored[0]["inserted"], true);
}

TEST_F(Dictation, ToggledKeyPastesIntoAnXterm) {
    settings({{"dictation.mode", "toggle"}, {"dictation.clipboard", 0}});
    const auto report = env.root() / "xterm.txt";
    const auto window = display.open_xterm("dictation-term", report.string());
    display.activate(window);
    set_clipboard("раньше");
    // Press and release together start the run. It goes on with the keys up until the second tap
    // ends it.
    hotkey(true);
    hotkey(false);
    speak();
    hotkey(true);
    hotkey(false);
    const auto done = final_state();
    ASSERT_EQ(done["phase"], "done") << done;
    const std::string text = done["text"];
    EXPECT_EQ(wait_report(report, text), text);
    std::string back;
    for (int i = 0; i < 100 && back != "раньше"; ++i, std::this_thread::sleep_for(50ms)) back = clipboard();
    EXPECT_EQ(back, "раньше");
    const auto stored = history::list_entries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["inserted"], true);
}

// The manager fetches the dictated text the moment it is on the clipboard;
// the field still gets it, not the earlier text, which comes back after.
TEST_F(Dictation, AClipboardManagerBesideAGtkFieldNeitherGetsTheOldTextPastedNorKeepsItAway) {
    settings({{"dictation.mode", "toggle"}, {"dictation.clipboard", 0}});
    const auto fetched = env.root() / "manager.txt";
    display.run_clipboard_manager(fetched.string());
    const auto report = env.root() / "gtk.txt";
    // Kept in a variable because its process id is needed below for stopping and resuming the
    // window.
    const auto field = display.open_text_window("managed-field", report.string());
    display.activate(field);
    set_clipboard("раньше");
    hotkey(true);
    hotkey(false);
    speak();
    // The field is held until the manager's fetch is in, else a busy machine
    // may let the field fetch first and the race is never run.
    ASSERT_EQ(kill(field.pid, SIGSTOP), 0);
    hotkey(true);
    hotkey(false);
    // The manager writes one line per fetch. A line other than the earlier text means it has seen
    // the dictated one.
    const auto fetched_new = [&] {
        std::istringstream lines(testsupport::read_text(fetched));
        for (std::string line; std::getline(lines, line);)
            if (line != "раньше") return true;
        return false;
    };
    // Allows up to 30 s for the manager. The field is resumed afterwards even when that time runs
    // out, or it could not take the paste at all.
    for (int i = 0; i < 600 && !fetched_new(); ++i) std::this_thread::sleep_for(50ms);
    kill(field.pid, SIGCONT);
    const auto done = final_state();
    ASSERT_EQ(done["phase"], "done") << done;
    const std::string text = done["text"];
    EXPECT_EQ(wait_report(report, text), text);
    std::string back;
    for (int i = 0; i < 100 && back != "раньше"; ++i, std::this_thread::sleep_for(50ms)) back = clipboard();
    EXPECT_EQ(back, "раньше");
    // The manager must have read the whole dictated text, not a part of it. Without this the test
    // would pass with the race never run.
    EXPECT_NE(testsupport::read_text(fetched).find(text + "\n"), std::string::npos) << "the manager was eager";
    const auto stored = history::list_entries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["inserted"], true);
}

TEST_F(Dictation, ATappedKeyLatchesUntilTheNextPress) {
    settings({{"dictation.mode", "hybrid"}});
    const auto report = env.root() / "gtk.txt";
    display.activate(display.open_text_window("dictation-field", report.string()));
    hotkey(true);
    hotkey(false);
    speak();
    // The key has been up during the whole speech, so a run that is still going shows that the tap
    // latched it. Holding the key would have ended the run on release.
    EXPECT_TRUE(state().running->load());
    hotkey(true);
    hotkey(false);
    const auto done = final_state();
    ASSERT_EQ(done["phase"], "done") << done;
    EXPECT_EQ(wait_report(report, done["text"]), done["text"].get<std::string>());
    // The clipboard setting on: the dictated text stays there.
    EXPECT_EQ(clipboard(), done["text"].get<std::string>());
}

TEST_F(Dictation, AnImageOnTheClipboardMakesItTypeAndStay) {
    settings({{"dictation.mode", "hold"}, {"dictation.clipboard", 0}});
    const auto report = env.root() / "gtk.txt";
    display.activate(display.open_text_window("dictation-field", report.string()));
    const auto png = env.root() / "pic.png";
    // Makes one 8 by 8 red frame, so the clipboard can hold something that has no text form.
    ASSERT_EQ(testsupport::run_process({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "color=red:size=8x8", "-frames:v", "1", png.string()})
                      .exit_code,
              0);
    own_clipboard({"-t", "image/png", "-i", png.string()});
    // Waits until the owner really offers the image; a run started earlier could still find the
    // old contents.
    for (int i = 0; i < 40 && clipboard("TARGETS").find("image/png") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    hotkey(true);
    speak();
    hotkey(false);
    const auto done = final_state();
    ASSERT_EQ(done["phase"], "done") << done;
    EXPECT_EQ(wait_report(report, done["text"]), done["text"].get<std::string>());
    // The text reached the field and the image is still on offer, so the text did not go through
    // the clipboard.
    EXPECT_NE(clipboard("TARGETS").find("image/png"), std::string::npos);
}

TEST_F(Dictation, LiveInsertPastesEachPhraseAsItComes) {
    settings({{"dictation.mode", "toggle"}, {"dictation.live_insert", 1}});
    const auto report = env.root() / "gtk.txt";
    display.activate(display.open_text_window("dictation-field", report.string()));
    hotkey(true);
    hotkey(false);
    speak();
    // A further second of silence before the stop gives the phrase time to be finished and pasted
    // while the run is still listening.
    std::this_thread::sleep_for(1s);
    hotkey(true);
    hotkey(false);
    const auto done = final_state();
    ASSERT_EQ(done["phase"], "done") << done;
    // The field must hold exactly the final text: phrases pasted one by one may be neither
    // repeated nor lost, and the end of the run may not paste the whole text again.
    EXPECT_EQ(wait_report(report, done["text"]), done["text"].get<std::string>());
    bool some_committed = false;
    // Text in a "listening" event shows that a phrase was ready before the run ended. Without it
    // the test could pass on a single paste at the end.
    for (const auto& p : events.payloads("dictation:state"))
        if (p["phase"] == "listening") some_committed = some_committed || !p["text"].get<std::string>().empty();
    EXPECT_TRUE(some_committed);
    // The entry is stored just after "done" is announced.
    auto stored = history::list_entries();
    for (int i = 0; i < 100 && stored.empty(); ++i, std::this_thread::sleep_for(50ms)) stored = history::list_entries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["inserted"], true);
}

TEST_F(Dictation, AnInAppRunDeliversItsTextOnlyInItsEvents) {
    settings({});
    // A text window has the focus although the run should not use it; text pasted by mistake would
    // show up in its report.
    const auto report = env.root() / "gtk.txt";
    display.activate(display.open_text_window("dictation-field", report.string()));
    ASSERT_TRUE(dictation::start_in_app(state()));
    EXPECT_TRUE(state().running->load());
    EXPECT_TRUE(dictation::start_in_app(state()));  // a second start while running: null, nothing new
    speak();
    state().request_stop();
    const auto done = final_state();
    ASSERT_EQ(done["phase"], "done") << done;
    EXPECT_FALSE(done["text"].get<std::string>().empty());
    EXPECT_EQ(done["app"], "");
    // Leaves time for a stray paste to arrive before its absence is checked.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(fs::exists(report));
    EXPECT_TRUE(history::list_entries().empty());
}

TEST_F(Dictation, StoppedBeforeAnyoneSpeaksHearsNothing) {
    settings({{"dictation.mode", "hold"}});
    display.activate(display.open_text_window("dictation-field", (env.root() / "gtk.txt").string()));
    hotkey(true);
    // Holds the key for 600 ms without playing speech. The run ends as "done" with a note rather
    // than as a failure, and nothing is stored.
    std::this_thread::sleep_for(600ms);
    hotkey(false);
    const auto done = final_state();
    EXPECT_EQ(done["phase"], "done");
    EXPECT_EQ(done["note"], "Ничего не услышал");
    EXPECT_TRUE(history::list_entries().empty());
}

TEST_F(Dictation, AHotKeyStartRacingAStopFromTheMainThreadEndsInTime) {
    settings({{"dictation.mode", "toggle"}});
    for (int round = 0; round < 5; ++round) {
        const auto began = std::chrono::steady_clock::now();
        // Calls the shortcut handler directly from a second thread, so its start runs at the same
        // time as the stop below.
        std::thread press([&] {
            hotkeys::on_shortcut(app, *platform::parse_shortcut("ctrl+shift+space"), platform::KeyEvent::Pressed);
        });
        // The five rounds wait 0, 20, 40, 60 and 80 ms, so the stop meets the start at different
        // points.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        state().request_stop();
        press.join();
        // The first stop may have come before the run existed. This second one, after the join,
        // ends a run that started in between.
        state().request_stop();
        for (int i = 0; i < 100 && state().running->load(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(state().running->load());
        // Measured from before the press, so a start or stop that blocks also counts against the 5
        // s.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    }
}

// A recogniser that takes its time, so a run is still finishing when the next starts.
class SlowEngine final : public asr::Engine {
public:
    // Ignores the samples and the progress callback. The 1.5 s delay is what keeps a run busy
    // after its stop, and the single word gives it a text to end with.
    lib::Result<std::vector<asr::Word>> transcribe_with_progress(std::span<const float>,
                                                                 const asr::ProgressFn&) override {
        std::this_thread::sleep_for(1500ms);
        return std::vector<asr::Word>{{"речь", 0, 1}};
    }
};

TEST_F(Dictation, AFailedStartWhileTheLastRunFinishesLeavesNothingRunning) {
    settings({});
    // Closes the queue of the recogniser that SetUp started before another one takes its place in
    // the state.
    state().live->requests->close();
    auto backend = live_asr::default_backend();
    backend.load = [](const std::string&, const std::string&, bool) {
        return lib::Result<asr::EnginePtr>(std::make_unique<SlowEngine>());
    };
    state().live = live_asr::start(backend);
    // An in-app run needs no target window, so the test can look at the overlap of two runs alone.
    ASSERT_TRUE(dictation::start_in_app(state()));
    speak();
    state().request_stop();
    // 300 ms is well below the 1.5 s the slow engine takes, so the first run is still finishing
    // when the second is asked for.
    std::this_thread::sleep_for(300ms);
    // Run 1 is recognising its last speech.
    ASSERT_TRUE(state().running->load());
    // Run 2's microphone cannot open: no sound server.
    env.set_env("PULSE_SERVER", "unix:" + (env.root() / "nothing").string());
    hotkeys::on_shortcut(app, *platform::parse_shortcut("ctrl+shift+space"), platform::KeyEvent::Pressed);
    for (int i = 0; i < 300 && state().running->load(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(state().running->load());
    std::vector<std::string> ends;
    for (const auto& p : events.payloads("dictation:state"))
        if (p["phase"] == "done" || p["phase"] == "failed") ends.push_back(p["phase"]);
    // The second run fails at once, while the first is still recognising and ends later with its
    // text. The order shows that the failed start did not end or replace the first run.
    EXPECT_EQ(ends, (std::vector<std::string>{"failed", "done"}));
    EXPECT_EQ(testsupport::log_entries_starting("ERROR диктовка не стартовала: ").size(), 1u);
}

// A run whose text cannot reach its window: no window had the focus, the
// focus moved to another one before the paste or the live phrases, or the
// target closed.
enum class Target { None, LosesTheFocus, Closes };

// One case of the parameterised test. The name becomes part of the test's name, and the note is
// the exact text expected in the final event.
struct Miss {
    const char* name;
    Target target;
    int live_insert;
    const char* note;
};

class DictationMiss : public Dictation, public testing::WithParamInterface<Miss> {};

TEST_P(DictationMiss, FailsStoresItUninsertedAndLeavesTheTextOnTheClipboard) {
    const auto& c = GetParam();
    settings({{"dictation.mode", "toggle"}, {"dictation.clipboard", 0}, {"dictation.live_insert", c.live_insert}});
    const auto report = env.root() / "target.txt";
    const auto other_report = env.root() / "other.txt";
    // Stays empty in the cases without a window, and then nothing is activated before the key is
    // pressed.
    std::optional<testsupport::XDisplay::Window> target;
    if (c.target != Target::None) target = display.open_text_window("dictation-target", report.string());
    if (target) display.activate(*target);
    set_clipboard("раньше");
    hotkey(true);
    hotkey(false);
    // The focus moves, or the window closes, after the run has started and before speech is
    // played, so the run already has its target when it loses it.
    if (c.target == Target::LosesTheFocus)
        display.activate(display.open_text_window("dictation-other", other_report.string()));
    if (c.target == Target::Closes) testsupport::XDisplay::close_window(*target);
    speak();
    hotkey(true);
    hotkey(false);
    const auto done = final_state();
    ASSERT_EQ(done["phase"], "failed") << done;
    EXPECT_EQ(done["note"], c.note);
    const std::string text = done["text"];
    EXPECT_FALSE(text.empty());
    std::string held;
    // Since the text could not be delivered, it must stay on the clipboard in place of the earlier
    // text. This is the reverse of a successful run with the same setting.
    for (int i = 0; i < 100 && held != text; ++i, std::this_thread::sleep_for(50ms)) held = clipboard();
    EXPECT_EQ(held, text) << "the clipboard setting is off, yet the text stays there";
    auto stored = history::list_entries();
    for (int i = 0; i < 100 && stored.empty(); ++i, std::this_thread::sleep_for(50ms)) stored = history::list_entries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["text"], text);
    EXPECT_EQ(stored[0]["inserted"], false);
    // Neither the lost target nor the window that took the focus may have received text. A report
    // file that was not written counts as empty.
    for (const auto& file : {report, other_report})
        EXPECT_TRUE(!fs::exists(file) || testsupport::read_text(file).empty()) << file;
}

// Losing the focus gives a different note with live insertion, because there phrases are delivered
// one at a time and a part of them is missing. Without any window both modes end with the same
// note.
INSTANTIATE_TEST_SUITE_P(
        Cases, DictationMiss,
        testing::Values(Miss{"NoWindow", Target::None, 0, "Не нашёл активное окно"},
                        Miss{"NoWindowLive", Target::None, 1, "Не нашёл активное окно"},
                        Miss{"FocusMoved", Target::LosesTheFocus, 0, "Не вставилось: фокус ушёл в другое окно"},
                        Miss{"FocusMovedLive", Target::LosesTheFocus, 1, "Не вставилось: часть фраз не дошла до окна"},
                        Miss{"TargetClosed", Target::Closes, 0, "Не вставилось: фокус ушёл в другое окно"}),
        [](const testing::TestParamInfo<Miss>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Servers, DictationOnServers, testsupport::kBothSoundServers, testsupport::sound_server_name);

}  // namespace
