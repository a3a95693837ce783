// A call recorded end to end on a private PulseAudio server: espeak-ng speech
// into the microphone, a renamed player as the call program, a pause, the
// stop, and what the finish leaves: the mixed WAV, the voice record, the
// history entry, the Markdown copy and the events in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include <thread>

#include "audio_in/capture_loop.h"
#include "audio_in/heard.h"
#include "calls/recording_control.h"
#include "calls/recording_lock.h"
#include "calls/recording_names.h"
#include "calls/recording_thread.h"
#include "calls/recording_fixture.h"
#include "config/config.h"
#include "history/history.h"
#include "history/recordings.h"
#include "screenrec/wav_reader.h"
#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::SoundServer;

class CallRecording : public testsupport::TempEnvTest {
protected:
    SoundServer server{env};
    testsupport::FakeApp app;
    calls::Calls calls;
    std::optional<calltest::LiveEngine> live;

    void SetUp() override {
        testsupport::reset_app_states();
        live.emplace(env.root() / "app");
        ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "sounds.enabled", false); }));
    }

    fs::path active_path() { return calltest::active_path(calls); }
    bool wait_finished() { return calltest::wait_finished(calls); }
};

// Run on PulseAudio and on PipeWire's pulse server alike.
using CallRecordingOnServers = testsupport::OnBothSoundServers<CallRecording>;

// The events in their order, without the ones that come all along and the
// camera bubble's, which every stop tells.
std::vector<std::string> names_of(const std::vector<testsupport::RecordedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.name != "call:mic_level" && e.name != "call:state" && e.name != "call:line" &&
            e.name != "campreview:mode")
            out.push_back(e.name);
    return out;
}

TEST_P(CallRecordingOnServers, SpeechOnBothSidesWithAPauseEndsInASavedCall) {
    const auto speech = calltest::speech_wav(env.root());
    testsupport::EventRecorder events;
    server.play(server.tone(440, 30, 0.3), SoundServer::kOutput, "callprog");
    // The call's sound lies within the start and stop calls.
    const auto starting = std::chrono::steady_clock::now();
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Zoom / Meeting 🎧", "callprog", calls::CaptureTarget::audio(),
                                            true, std::nullopt));
    // The microphone opened before the start returned.
    const auto started_at = std::chrono::steady_clock::now();
    const auto path = active_path();
    ASSERT_EQ(path.parent_path(), env.data_dir() / "Созвоны");
    EXPECT_TRUE(path.filename().string().ends_with(" · Zoom  Meeting.wav")) << path;
    EXPECT_FALSE(
            calls::start_call_recording(calls, app, "Другой", "", calls::CaptureTarget::audio(), true, std::nullopt));
    server.play(speech, SoundServer::kMicFeed, "speaker");
    std::this_thread::sleep_for(2500ms);
    // The pause began and ended somewhere within the calls that made them: a
    // busy machine may take a while over each.
    const auto pausing = std::chrono::steady_clock::now();
    ASSERT_TRUE(calls::set_paused(calls, app, true));
    const auto paused = std::chrono::steady_clock::now();
    EXPECT_TRUE(calls::recording_paused(calls));
    std::this_thread::sleep_for(1500ms);
    const auto resuming = std::chrono::steady_clock::now();
    ASSERT_TRUE(calls::set_paused(calls, app, false));
    const auto resumed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2000ms);
    const auto seconds = [](auto span) { return std::chrono::duration<double>(span).count(); };
    const double recorded_sec = seconds(std::chrono::steady_clock::now() - started_at);
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    const double at_most_sec = seconds(std::chrono::steady_clock::now() - starting);
    EXPECT_FALSE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished());

    const std::vector<std::string> expected = {"history:added",   "call:started",  "call:paused",
                                               "call:paused",     "call:stopping", "history:added",
                                               "call:text_saved", "call:saved",    "call:finished"};
    EXPECT_EQ(names_of(events.all()), expected);
    EXPECT_FALSE(events.payloads("call:mic_level").empty());

    const auto duration = history::wav_duration(path);
    ASSERT_TRUE(duration) << duration.error();
    EXPECT_GE(*duration, recorded_sec - seconds(resumed - pausing) - 0.1);
    EXPECT_LE(*duration, at_most_sec - seconds(resuming - paused) + 0.1);
    auto mix = screenrec::WavSampleReader::open(path);
    ASSERT_TRUE(mix);
    std::int32_t peak = 0;
    while (!mix->at_end()) peak = std::max(peak, std::abs(mix->next().value_or(0)));
    EXPECT_GT(peak, 3000);  // the call program's tone at 0.3 reaches the mix at 0.8 × gain

    // The speech was recognised live as it came, and the call's text is that.
    const auto lines = events.payloads("call:line");
    const auto mine = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l["side"] == "me"; });
    ASSERT_NE(mine, lines.end());
    EXPECT_EQ((*mine)["text"].get<std::string>().rfind("Речь", 0), 0u) << *mine;
    const auto states = events.payloads("call:state");
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.back()["lines"], lines.size());
    EXPECT_EQ(states.back()["voices"], 0);  // no voice models here
    EXPECT_EQ(testsupport::log_entries_starting(
                      "WARN созвон: модели голосов не скачаны — запись останется «Вы / Собеседник»")
                      .size(),
              1u);

    const auto voices = nlohmann::json::parse(testsupport::read_text(calls::replace_extension(path, "voices.json")));
    EXPECT_EQ(voices["version"], 1);
    ASSERT_EQ(voices["phrases"].size(), lines.size());
    EXPECT_EQ(voices["phrases"][0]["text"], lines[0]["text"]);
    const auto entry = history::list_entries().at(0);
    ASSERT_EQ(entry["utterances"].size(), lines.size());
    EXPECT_NE(std::find(entry["names"].begin(), entry["names"].end(), "Вы"), entry["names"].end()) << entry["names"];
    EXPECT_EQ(entry["key"], path.string());
    EXPECT_EQ(entry["in_progress"], false);
    EXPECT_EQ(entry["call_app"], "Zoom / Meeting 🎧");
    ASSERT_TRUE(entry["app_md"].is_string());
    EXPECT_TRUE(fs::exists(entry["app_md"].get<std::string>()));
    // The recording file holds both sides, so the work tracks are gone, and
    // nothing holds them any longer.
    EXPECT_FALSE(fs::exists(calls::recording_lock_path(path)));
    EXPECT_FALSE(fs::exists(calls::track_wav_path(path, "mic")));
    EXPECT_FALSE(fs::exists(calls::track_wav_path(path, "sys")));
    EXPECT_FALSE(fs::exists(calls::track_wav_path(path, "mic.clean")));
    const auto saved = events.payloads("call:saved").at(0);
    EXPECT_EQ(saved["minutes"], 0);
    EXPECT_TRUE(saved["video"].is_null());
    EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: шум микрофона убран (").size(), 1u);
}

TEST_F(CallRecording, TooShortCallIsThrownAwayWithItsEntry) {
    testsupport::EventRecorder events;
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Zoom", "", calls::CaptureTarget::audio(), true, std::nullopt));
    const auto path = active_path();
    // The recording holds its files against another start's recovery.
    EXPECT_EQ(calls::claim_for_recovery(path, path.parent_path()).kind, calls::RecoveryClaim::Kind::Live);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(calls::recording_lock_path(path)));
    EXPECT_FALSE(fs::exists(calls::track_wav_path(path, "mic")));
    EXPECT_FALSE(fs::exists(calls::replace_extension(path, "voices.json")));
    EXPECT_TRUE(history::list_entries().empty());
    const auto names = names_of(events.all());
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "history:removed");
    EXPECT_EQ(names.back(), "call:finished");
}

// The call pill of a call without a picture: collapsed where the user left it,
// or not at all when the settings keep the recording in the tray.
TEST_F(CallRecording, PillShowsUnlessTheIndicatorIsTheTray) {
    const struct {
        nlohmann::json indicator;
        bool pill;
    } cases[] = {{nullptr, true}, {"pill", true}, {"tray", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.indicator.dump());
        ASSERT_TRUE(config::update(
                [&](config::Config& settings) { config::set_path(settings, "calls.indicator", c.indicator); }));
        ASSERT_TRUE(
                calls::start_call_recording(calls, app, "Zoom", "", calls::CaptureTarget::audio(), true, std::nullopt));
        EXPECT_EQ(app.window_visible("call").value_or(false), c.pill);
        if (c.pill) {
            const auto pill = app.window_bounds("call");
            ASSERT_TRUE(pill) << pill.error();
            EXPECT_EQ(pill->w, 332);
            EXPECT_EQ(pill->h, 56);
        }
        ASSERT_TRUE(calls::stop_call_recording(calls, app));
        ASSERT_TRUE(wait_finished());
    }
}

// Whether a recording is long enough to keep: a call needs 3 s, a screen
// recording 1 s, and with a picture the longer of sound and video counts.
TEST(RecordingLength, TooShortTable) {
    const struct {
        bool is_call;
        float sound_sec;
        std::optional<std::int64_t> video_ms;
        bool kept;
    } cases[] = {{true, 2.9f, std::nullopt, false},
                 {true, 3.0f, std::nullopt, true},
                 {false, 1.5f, 1500, true},
                 {false, 0.5f, 900, false},
                 {true, 2.0f, 60000, true},
                 {true, 2.0f, 2500, false},
                 {true, std::nanf(""), std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.is_call << " " << c.sound_sec << " " << c.video_ms.value_or(-1));
        calls::CaptureOutcome outcome;
        outcome.duration = c.sound_sec;
        if (c.video_ms) {
            outcome.video.emplace();
            outcome.video->audio_end_ms = *c.video_ms;
        }
        const float length = calls::kept_length(outcome);
        EXPECT_EQ(length >= calls::minimum_length(c.is_call, c.video_ms.has_value()), c.kept) << length;
    }
}

TEST(RecordingLength, MinimumAndMinutes) {
    EXPECT_EQ(calls::minimum_length(true, false), 3.0f);
    EXPECT_EQ(calls::minimum_length(true, true), 3.0f);
    EXPECT_EQ(calls::minimum_length(false, true), 1.0f);
    const struct {
        float seconds;
        std::uint64_t minutes;
    } cases[] = {{89, 1}, {90, 2}, {29, 0}, {-5, 0}, {std::nanf(""), 0}, {1e30f, UINT64_MAX}};
    for (const auto& c : cases) EXPECT_EQ(calls::whole_minutes(c.seconds), c.minutes) << c.seconds;
    EXPECT_EQ(calls::whole_seconds(37.4f), 37u);
    EXPECT_EQ(calls::whole_seconds(-1.0f), 0u);
}

TEST_F(CallRecording, MicrophoneSwitchedOffRecordsSilenceAndNoLevels) {
    testsupport::EventRecorder events;
    nlohmann::json options = {{"mic", false}, {"system_audio", false}};
    const auto starting = std::chrono::steady_clock::now();
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Экран", "", calls::CaptureTarget::audio(), false, options));
    const auto path = active_path();
    std::this_thread::sleep_for(3500ms);
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    // The silence runs until the stop took effect, which a busy machine delays.
    const std::chrono::duration<double> whole = std::chrono::steady_clock::now() - starting;
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись: микрофон выключен — пишу тишину вместо него").size(), 1u);
    EXPECT_TRUE(events.payloads("call:mic_level").empty());
    EXPECT_EQ(events.payloads("call:started").at(0)["mic"], false);
    const auto duration = history::wav_duration(path);
    ASSERT_TRUE(duration);
    EXPECT_GE(*duration, 3.0);
    EXPECT_LE(*duration, whole.count() + 0.3);
}

}  // namespace

namespace {

// The loudest microphone level the recording told of since the `from`-th.
double loudest_mic_level(const testsupport::EventRecorder& events, std::size_t from) {
    const auto levels = events.payloads("call:mic_level");
    double loudest = 0.0;
    for (std::size_t i = from; i < levels.size(); ++i)
        if (levels[i]["level"].is_number()) loudest = std::max(loudest, levels[i]["level"].get<double>());
    return loudest;
}

// Waits until the recording tells of a microphone level above `level` from
// the `from`-th on; false after 5 s.
bool mic_level_rises(const testsupport::EventRecorder& events, std::size_t from, double level) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (loudest_mic_level(events, from) <= level) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The only microphone unplugged mid-call: the server's default source becomes
// the output's monitor, where the far side plays. The microphone track stays
// silent, the user is told once, and a microphone plugged in is heard and told of.
TEST_P(CallRecordingOnServers, LostMicrophoneIsSilenceNeverTheFarSide) {
    testsupport::EventRecorder events;
    server.play(server.tone(1000, 30, 0.4), SoundServer::kOutput, "roadcall");
    server.play(server.tone(660, 30, 0.4), SoundServer::kMicFeed, "speaker");
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Созвон", "roadcall", calls::CaptureTarget::audio(), true,
                                            std::nullopt));
    ASSERT_TRUE(mic_level_rises(events, 0, 0.3));
    server.remove_mic();
    std::this_thread::sleep_for(1500ms);
    const auto lost_at = events.payloads("call:mic_level").size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(loudest_mic_level(events, lost_at), 0.0);
    EXPECT_EQ(events.payloads("call:warning"),
              (std::vector<nlohmann::json>{
                      {{"kind", "mic_lost"}, {"text", "Микрофон пропал — пишется тишина, пока он не появится."}}}));
    const auto plugged_at = events.payloads("call:mic_level").size();
    server.add_mic("plugged_mic");
    server.play(server.tone(440, 30, 0.4), "plugged_mic_in", "speaker");
    EXPECT_TRUE(mic_level_rises(events, plugged_at, 0.3));
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(events.payloads("call:warning"),
              (std::vector<nlohmann::json>{
                      {{"kind", "mic_lost"}, {"text", "Микрофон пропал — пишется тишина, пока он не появится."}},
                      {{"kind", "mic_back"}, {"text", "Микрофон вернулся — снова пишется."}}}));
}

// A microphone chosen in the settings is the capture's own choice, not the
// call program's device: clearing it mid-call moves to the default one.
TEST_P(CallRecordingOnServers, ClearingTheChosenMicrophoneMidCallMovesToTheDefault) {
    testsupport::EventRecorder events;
    server.add_mic("chosen_mic");
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "audio.mic_device_id", "chosen_mic"); }));
    server.play(server.tone(660, 30, 0.4), SoundServer::kMicFeed, "speaker");
    ASSERT_TRUE(
            calls::start_call_recording(calls, app, "Созвон", "", calls::CaptureTarget::audio(), true, std::nullopt));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(loudest_mic_level(events, 0), 0.0) << "the chosen microphone hears nothing";
    const auto cleared_at = events.payloads("call:mic_level").size();
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "audio.mic_device_id", ""); }));
    EXPECT_TRUE(mic_level_rises(events, cleared_at, 0.3));
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(testsupport::log_entries_starting("INFO захват (микрофон): устройство по умолчанию сменилось").size(),
              1u);
    for (const auto& line : testsupport::log_entries_starting("INFO захват (микрофон): устройство «"))
        EXPECT_FALSE(line.ends_with("то же, что у программы созвона")) << line;
}

TEST_F(CallRecording, RefusingHistoryStoreFailsTheStartAndLeavesNothing) {
    // The store's folder is taken by a file, so no entry can be written.
    testsupport::write_text(env.data_dir() / "transcripts", "");
    const auto started =
            calls::start_call_recording(calls, app, "Zoom", "", calls::CaptureTarget::audio(), true, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().rfind("не удалось создать запись в истории: ", 0), 0u) << started.error();
    EXPECT_FALSE(calls.is_recording());
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(env.data_dir() / "Созвоны")) left.push_back(e.path());
    EXPECT_TRUE(left.empty());
    // The program goes on: the next start works once the store is back.
    fs::remove(env.data_dir() / "transcripts");
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Zoom", "", calls::CaptureTarget::audio(), true, std::nullopt));
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished());
}

}  // namespace

namespace {

// The extent of each click in the mix (samples above a tenth of full scale,
// grouped when less than 100 ms apart), in milliseconds.
std::vector<double> click_extents(const fs::path& wav) {
    auto reader = screenrec::WavSampleReader::open(wav);
    EXPECT_TRUE(reader);
    std::vector<double> extents;
    std::optional<std::uint64_t> first, last;
    for (std::uint64_t i = 0; !reader->at_end(); ++i) {
        if (std::abs(reader->next().value_or(0)) < 3277) continue;
        if (last && i - *last > 1600) {
            extents.push_back((*last - *first) / 16.0);
            first.reset();
        }
        if (!first) first = i;
        last = i;
    }
    if (first) extents.push_back((*last - *first) / 16.0);
    return extents;
}

// Both sides hear one click from one place: the microphone is a source
// remapped from the output's monitor, where the click plays (the monitor
// itself is never taken for a microphone). A new stream's reported timing wanders by
// hundreds of milliseconds at first, so the first click tells whether each
// side's first sound was held until its timing settled.
TEST_F(CallRecording, ClickOnBothSidesAtOnceLandsTogetherInTheMix) {
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "calls.clean_mic", 0); }));
    server.pactl({"load-module", "module-remap-source", "source_name=output_as_mic",
                  "master=" + std::string(SoundServer::kOutput) + ".monitor"});
    server.pactl({"set-default-source", "output_as_mic"});
    const auto clicks = env.root() / "clicks.wav";
    const auto made =
            testsupport::run_process({"/usr/bin/sox", "-n", "-r", "48000", "-c", "2", "-b", "16", clicks.string(),
                                      "synth", "0.004", "sine", "2000", "pad", "0.996", "0", "repeat", "4"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The whole computer's sound, and the same after one program's sound
    // would not open (a process that plays nothing).
    calls::CaptureTarget fallback;
    fallback.kind = calls::CaptureTarget::Kind::Window;
    fallback.pid = 0x7ffffff0;
    for (const auto& target : {calls::CaptureTarget::audio(), fallback}) {
        SCOPED_TRACE(calls::target_name(target.kind));
        ASSERT_TRUE(calls::start_call_recording(calls, app, "Zoom", "", target, true, std::nullopt));
        const auto path = active_path();
        std::this_thread::sleep_for(500ms);
        server.play(clicks, SoundServer::kOutput, "clicker");
        std::this_thread::sleep_for(6500ms);
        ASSERT_TRUE(calls::stop_call_recording(calls, app));
        ASSERT_TRUE(wait_finished());
        const auto extents = click_extents(path);
        ASSERT_GE(extents.size(), 4u);
        // A 4 ms click with the two sides at most 10 ms apart.
        for (const double ms : extents) EXPECT_LE(ms, 14.0);
    }
    EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: звук программы не открылся (").size(), 1u);
}

// The recording file as samples of -1..1.
std::vector<float> mixed_sound(const fs::path& wav) {
    auto reader = screenrec::WavSampleReader::open(wav);
    EXPECT_TRUE(reader);
    std::vector<float> out;
    while (reader && !reader->at_end()) out.push_back(static_cast<float>(reader->next().value_or(0)) / 32768.0f);
    return out;
}

// The pitch of each tenth of a second of a 16 kHz sound, 0 for silence.
std::vector<double> pitches(const std::vector<float>& sound) {
    std::vector<double> out;
    for (std::size_t at = 0; at + 1600 <= sound.size(); at += 1600)
        out.push_back(audio_in_test::frequency_of({sound.begin() + static_cast<std::ptrdiff_t>(at),
                                                   sound.begin() + static_cast<std::ptrdiff_t>(at + 1600)},
                                                  16000));
    return out;
}

// A window recording, and a call with its program's own sound asked for, hear
// the program alone from the moment the program's stream appears (the call
// program holds the microphone meanwhile); a window's program that never plays
// gives way after the bound to the whole computer's sound, with the pill's
// warning. Another program plays all along; the microphone is silent, so the
// recording file is the program's side.
// Real time: the last case waits out the bound.
TEST_P(CallRecordingOnServers, ProgramIsHeardFromItsFirstSoundElseTheWholeComputerAfterTheBound) {
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "calls.app_audio_only", 1); }));
    const double bound = audio_in::kProgramSoundBound.count();
    server.play(server.tone(1000, 60, 0.4), SoundServer::kOutput, "other-app");
    const auto tone = server.tone(440, 3, 0.4).string();
    const std::string later = "sleep 3; $PLAYER --playback --latency-msec=100 --file-format=wav " + tone;
    // The call program is one program of two processes: a copy of the shell
    // under its name, holding the microphone through a child, and a later child that plays.
    const std::string call_program =
            "D=$(dirname $PLAYER)/shell; mkdir -p $D; cp /bin/sh $D/callprog; exec "
            "$D/callprog -c \"$PLAYER --record >/dev/null & " +
            later + "; wait\"";
    const struct {
        const char* name;
        std::string script;
        bool call;
        double record_sec;
    } cases[] = {{"window-late", later, false, 7.0},
                 {"callprog", call_program, true, 7.0},
                 {"window-never", "sleep 60", false, bound + 3.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::EventRecorder events;
        const bool late = std::string(c.name) != "window-never";
        const auto looked = Clock::now();
        const auto before = server.playing_streams();
        const auto program = server.run_shell(c.script, c.name);
        calls::CaptureTarget target = calls::CaptureTarget::audio();
        if (c.call) {
            for (int i = 0; i < 250 && server.pactl({"list", "short", "source-outputs"}).empty(); ++i)
                std::this_thread::sleep_for(20ms);
        } else {
            target.kind = calls::CaptureTarget::Kind::Window;
            target.pid = static_cast<std::uint32_t>(program);
        }
        const auto starting = Clock::now();
        ASSERT_TRUE(
                calls::start_call_recording(calls, app, "Окно", c.call ? "callprog" : "", target, true, std::nullopt));
        const auto started_at = Clock::now();
        const auto path = active_path();
        std::optional<testsupport::SoundServer::Came> came;
        if (late) came = server.wait_new_stream(before, looked, 6s);
        std::this_thread::sleep_until(
                starting + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.record_sec)));
        ASSERT_TRUE(calls::stop_call_recording(calls, app));
        ASSERT_TRUE(wait_finished());
        server.stop_program(program);
        if (c.call)
            EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: пишем только звук callprog (процесс " +
                                                        std::to_string(program) + ")")
                              .size(),
                      1u);

        const auto heard = pitches(mixed_sound(path));
        ASSERT_GE(heard.size(), static_cast<std::size_t>((c.record_sec - 0.5) * 10));
        const auto is = [](double hz, double want) { return std::abs(hz - want) < 8.0; };
        const auto fallbacks = events.payloads("call:warning");
        if (late) {
            // Silence, then the program's tone from when its stream came
            // (seen from the recording's start, somewhere within the start call).
            const auto since = [](auto from, auto at) { return std::chrono::duration<double>(at - from).count(); };
            const double from = since(started_at, came->from), by = since(starting, came->by);
            std::size_t onset = 0;
            while (onset < heard.size() && !is(heard[onset], 440.0)) ++onset;
            EXPECT_GE(onset / 10.0, from - 0.1);
            EXPECT_LE(onset / 10.0, by + 0.1);
            for (std::size_t i = 0; i + 1 < onset; ++i) EXPECT_EQ(heard[i], 0.0) << i / 10.0 << " s";
            for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_FALSE(is(heard[i], 1000.0)) << i / 10.0 << " s";
            EXPECT_TRUE(fallbacks.empty());
            EXPECT_TRUE(testsupport::log_entries_starting("WARN созвон: звук программы не открылся").empty());
        } else {
            // Silence until the bound, the whole computer's sound after it.
            for (std::size_t i = 0; i < static_cast<std::size_t>((bound - 0.5) * 10); ++i)
                EXPECT_EQ(heard[i], 0.0) << i / 10.0 << " s";
            for (std::size_t i = static_cast<std::size_t>((bound + 2) * 10); i < heard.size(); ++i)
                EXPECT_TRUE(is(heard[i], 1000.0)) << i / 10.0 << " s: " << heard[i];
            ASSERT_EQ(fallbacks.size(), 1u);
            EXPECT_EQ(fallbacks[0],
                      (nlohmann::json{{"kind", "audio_fallback"},
                                      {"text", "Звук программы не взялся — пишется весь звук компьютера."}}));
            EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: звук программы не открылся (звук процесса " +
                                                        std::to_string(program) + " не открылся: процесс не вывел " +
                                                        "звука за 10 с) — пишем весь звук системы")
                              .size(),
                      1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CallRecordingOnServers, testsupport::kBothSoundServers,
                         testsupport::sound_server_name);

}  // namespace
